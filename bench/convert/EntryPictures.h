// Whole pictures through the converter's entry: 1080p I420 and I422 to BGR4 and to YUY2 by the
// 4:2:0 and 4:2:2 kernels of each SIMD level (one thread), against libyuv's I420ToARGB,
// I420ToYUY2, I422ToARGB and I422ToYUY2; and mode 0 split into bands on 2 and 4 workers.
#pragma once

#include <memory>
#include <vector>

#include "BenchPicture.h"
#include "Pairings.h"

struct ColourConverter;

namespace convert_bench {

// A converter of `workers` bands held to SIMD level 0 (plain) .. 3 (SSE2), or 4 (the SSE2 level
// with its AVX2 forms): the processor mask is read when a converter is made.
std::shared_ptr<ColourConverter> levelContext(int level, int workers);

// The processor mask while our side `side` converts: the SSE2 level's rows read it on every call,
// so side 3 (the SSE2 form) clears AVX2 for its calls; the others leave it as it is.
uint32_t sideCallMask(int side);

// Our whole-picture conversion through the entry (mode 0 unless `flags` say otherwise), under
// `callMask` while it runs.
Convert entry(std::shared_ptr<ColourConverter> context, const char* fourcc, uint32_t flags = 0,
              uint32_t callMask = 0xFFFFFFFFu);

// "entry-BGR4" and "entry-YUY2" (4:2:0), "entry422-BGR4" and "entry422-YUY2" (4:2:2): the
// kernels of each level on one thread.
std::vector<Pairing> entryPairings();

// BGR4 and YUY2 at the best level on 1, 2 and 4 workers, timed in alternating rounds with
// libyuv (one thread, as built and held to SSE4.2). YUY2 is never split (the entry bands only
// RGB and v210 destinations), so its worker counts time the same one-thread conversion. Returns
// false when the banded pictures differ from the one-thread picture.
bool runEntryBands(const SourcePicture& picture, int rounds);

// "deinterlace": 1080i I420 to BGR4 and YUY2 at the best level in modes 2 (both fields) and 3,
// alternating with mode 0 of the same picture: ms per frame, the factor over mode 0 and the
// margin against the 40 ms of a 25 fps frame.
void runDeinterlace(const SourcePicture& picture, int rounds);

}  // namespace convert_bench
