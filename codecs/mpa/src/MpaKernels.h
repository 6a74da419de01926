// The synthesis filter's kernels by level: level 0 is plain C++ on any processor, level 1 the
// same arithmetic two slots at a time in SSE2 (every x86-64 processor), level 2 four at a time
// in AVX2, level 3 eight at a time in AVX-512F (each where the processor and the system have
// it). Every level gives the same bits: the lanes are slots,
// so each lane does the plain level's operations in its order, and no level fuses a multiply
// with an add. tests/MpaKernelLevelsTest.cpp checks each member against the plain one with the
// kernel-check harness. The decoder uses the best level the machine has.
#pragma once

#include <cstdint>

namespace sentrava::mpa {

enum class MpaKernelLevel : int { kPlain = 0, kSse2 = 1, kAvx2 = 2, kAvx512 = 3 };
constexpr int kMpaKernelLevels = 4;

// The layouts the kernels share. Subband samples of one channel: 32 rows (subbands) of
// kMpaSlotStride slots. The transform history of one channel: 32 rows (the 32 values X[n] of a
// slot's cosine transform) of kMpaHistoryStride columns, one per slot: columns 0 to 15 hold the
// last 16 slots before the frame (column 15 the latest), the columns behind them the frame's.
inline constexpr int kMpaSlotStride = 40;  // 36 slots, and room for eight-slot batches
inline constexpr int kMpaHistorySlots = 16;
inline constexpr int kMpaHistoryStride = kMpaHistorySlots + kMpaSlotStride;

struct MpaKernels {
  // Synthesises `slots` (1 to 36) slots of one channel: the cosine transform of each slot's 32
  // subband samples into the history (with `factors`, the split factors of MpaSynthesis), the
  // window D (`window`, 512 values in the standard's order) over the history, and the 32 outputs
  // of slot s as signed 16-bit values in machine byte order (floor(32768 y + 0.5), clipped) at
  // out + (32 s + j) * strideBytes. Samples of the columns from `slots` up to kMpaSlotStride may
  // be read; they change nothing. On return columns 0 to 15 of the history hold the frame's last
  // 16 slots; the columns behind them are left as scratch.
  void (*synthesize)(double* history, const double* samples, int slots, const double* factors,
                     const double* window, uint8_t* out, int strideBytes);
  // The same with the window's sums y of slot s at y[32 s + j] instead of PCM: the same
  // arithmetic up to the rounding, for the tests to compare to the last bit.
  void (*synthesizeUnrounded)(double* history, const double* samples, int slots,
                              const double* factors, const double* window, double* y);
};

// The members of a level; a level the build or the machine lacks gives the plain members.
const MpaKernels& mpaKernels(MpaKernelLevel level);
// Whether the build and the machine have the level's own members.
bool mpaKernelLevelAvailable(MpaKernelLevel level);
// The best level the build and the machine have.
MpaKernelLevel mpaBestKernelLevel();
// The mask of the processor word (colconv_set_cpu_feature_mask) under which the best level is
// at most `level`: for tests and benchmarks that run one level.
uint32_t mpaKernelLevelCap(MpaKernelLevel level);

}  // namespace sentrava::mpa
