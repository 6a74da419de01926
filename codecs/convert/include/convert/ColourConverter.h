// The colour converter's flat interface: one context per video decoder, one call per output
// picture.
#pragma once

#include <cstdint>

#include "convert/AlignedMemory.h"
#include "convert/PixelFormats.h"
#include "convert/VideoPictureDesc.h"
#include "cpu/CpuFeatures.h"

struct ColourConverter;
struct ConvertWorkerSlot;

// Conversion flags of colconv_convert.
enum ColconvFlag : uint32_t {
  kColconvFlagInterpolateField = 0x01,  // low byte 1: keep one field, interpolate the other
  kColconvFlagBlendLines = 0x02,        // low byte 2: each row blended with the row above
  kColconvFlagInterlaced = 0x100,
  kColconvFlagFilterChroma = 0x200,
  kColconvFlagSecondField = 0x400,  // with low byte 1: keep the second field
  kColconvFlagSwapFields = 0x800,
  kColconvFlagCallerThread = 0x1000,  // never split into bands
};

inline constexpr int kColconvMaxWorkers = 64;

// A new context whose large progressive RGB and v210 conversions may be split over up to
// `workerCount` bands (negative counts and counts above 64 give 64; 0 and 1 never split), or
// null when memory is exhausted. colconv_create_alt behaves exactly the same.
ColourConverter* colconv_create(int32_t workerCount);
ColourConverter* colconv_create_alt(int32_t workerCount);

// Frees the context and its scratch blocks; the context must not be null and no conversion
// may be running on it.
void colconv_destroy(ColourConverter* context);

// Converts the source picture into the destination picture. Returns 1 when converted, 0 when
// refused (unknown or unsupported format pair, a source narrower than 16 pixels, a source
// larger than the destination's width or height, a luma stride shorter than a row, a pair
// whose kernel is not available) or when memory ran out. `height` rows of `width` pixels of
// the source are written into the destination; the destination's width and height give the
// size of the caller's buffer. Context and descriptors must not be null.
int32_t colconv_convert(ColourConverter* context, const VideoPictureDesc* destination,
                        const VideoPictureDesc* source, uint32_t flags);

// The body of one band on a pool thread: runs the slot's kernel on the slot's job; returns 0.
int32_t colconv_run_job(ConvertWorkerSlot* slot);
