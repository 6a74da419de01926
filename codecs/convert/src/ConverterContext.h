// The inside of a converter context. Only the converter's own files (and its tests) see it.
#pragma once

#include <cstdint>

#include "ConvertJob.h"
#include "convert/ColourConverter.h"
#include "host/TspHandle.h"

// One band of a split conversion. A slot is idle (completion == kTspNoHandle) between calls.
struct ConvertWorkerSlot {
  TspHandle completion;  // the decoder host releases it when the band's kernel has returned
  uint32_t scratchSize;  // bytes of `scratch`; 0 when there is none
  uint8_t* scratch;      // the band's own scratch block, 16-byte aligned
  int32_t level;
  int32_t srcClass;
  int32_t dstIndex;
  int32_t mode;          // always 0 for a band
  ConvertKernel kernel;  // the table entry for the four numbers above
  ConvertJob job;        // the band's own job
};

struct ColourConverter {
  uint32_t cpuFeatures;          // processor word; decides the SIMD levels the entry may use
  int32_t workerCount;           // 0 to 64 bands; 0 and 1 never split
  uint32_t scratchSize;          // bytes of `scratch`; 0 when there is none
  uint8_t* scratch;              // the shared scratch block, 16-byte aligned
  const ConvertKernel* kernels;  // colconv_kernel_table; tests put probe tables here
  ConvertWorkerSlot slots[kColconvMaxWorkers];
};

// Scratch layout: three mix rows of S bytes, then thirteen temp rows of 4 * S bytes (S being
// the magnitude of the source luma stride). A band's block holds the first twelve temp rows.
inline constexpr uint32_t kSharedScratchRows = 55;
inline constexpr uint32_t kBandScratchRows = 51;
