// The decisions of the conversion entry, apart from memory and threads: formats, refusals,
// SIMD level, mode, source class, the job and the band layout.
#pragma once

#include <cstdint>

#include "ConvertJob.h"
#include "convert/VideoPictureDesc.h"

struct ConvertPlan {
  int32_t srcIndex;
  int32_t dstIndex;
  int32_t srcClass;  // 0 planar 4:2:0, 1 planar 4:2:2
  int32_t level;
  int32_t mode;
  bool banded;     // split into bands on the worker pool
  ConvertJob job;  // everything but the scratch rows, which stay null
};

// Fills *plan and returns true, or returns false when the conversion is refused.
bool colconv_plan_conversion(const VideoPictureDesc& destination, const VideoPictureDesc& source,
                             uint32_t flags, uint32_t cpuFeatures, int32_t workerCount,
                             ConvertPlan* plan);

// The widest SIMD level that the processor word and both pictures allow for the source width.
int32_t colconv_choose_level(uint32_t cpuFeatures, const VideoPictureDesc& destination,
                             const VideoPictureDesc& source);

// The conversion mode of a flags word; *fieldParity receives the mode-2 field choice.
int32_t colconv_mode_from_flags(uint32_t flags, uint32_t* fieldParity);

struct ColconvBandLayout {
  int32_t count;       // bands, one per worker slot
  int32_t bandHeight;  // rows per band, a multiple of 4
  int32_t remainder;   // rows left for the caller's thread, after the last band
};

// How `height` rows are cut over `workerCount` slots (both above 0; height at least 4).
ColconvBandLayout colconv_band_layout(int32_t workerCount, int32_t height);

// The magnitude of a stride, for every 32-bit value.
constexpr uint64_t colconv_stride_span(int32_t stride) {
  return stride < 0 ? uint64_t{0} - static_cast<uint64_t>(int64_t{stride})
                    : static_cast<uint64_t>(stride);
}
