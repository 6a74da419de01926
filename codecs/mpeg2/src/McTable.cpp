// `mpv_mc_table`: six levels of sixteen prediction kernels, and the diagonal approximations.
//
// Every diagonal cell holds an exact kernel (the bit-sliced form at level 1, form E elsewhere):
// the approximations R and C give different pictures on different processors and drift by one
// per prediction until the next intra picture, against clauses 7.6.4 and 7.6.7.
#include <emmintrin.h>
#include <pmmintrin.h>

#include "McPlain.h"
#include "McSimd.h"
#include "mpeg2/Mpeg2Kernels.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse3"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse3")
#endif
#include "McSse3.h"
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace {

using mpv::mcPlain;
using mpv::simd::BitSlicedAverage;
using mpv::simd::ByteAverage;
using mpv::simd::Lane16;
using mpv::simd::Lane8;
using mpv::simd::mc;

// Four positions (full, half horizontal, half vertical, half diagonal) of one kind.
#define MPV_POSITIONS(kernel, ...)                                          \
  &kernel<__VA_ARGS__, 0, 0, MPV_AVG>, &kernel<__VA_ARGS__, 1, 0, MPV_AVG>, \
      &kernel<__VA_ARGS__, 0, 1, MPV_AVG>, &kernel<__VA_ARGS__, 1, 1, MPV_AVG>

// The chroma puts of levels 2 to 5: the level's full-position copy, then the byte-average
// kernels of 8-byte lanes.
#define MPV_CHROMA_PUTS(copy)                                                               \
  copy, &mc<Lane8, ByteAverage, 8, 1, 0, false>, &mc<Lane8, ByteAverage, 8, 0, 1, false>, \
      &mc<Lane8, ByteAverage, 8, 1, 1, false>

#define MPV_LUMA_SSE3                                                   \
  &mpv::sse3::mcLuma<0, 0, MPV_AVG>, &mpv::sse3::mcLuma<1, 0, MPV_AVG>, \
      &mpv::sse3::mcLuma<0, 1, MPV_AVG>, &mpv::sse3::mcLuma<1, 1, MPV_AVG>

}  // namespace

// clang-format off
const MpvMcKernel mpv_mc_table[kMpvMcLevels][kMpvMcKernelsPerLevel] = {
    // 0 plain
    {
#define MPV_AVG false
        MPV_POSITIONS(mcPlain, 16), MPV_POSITIONS(mcPlain, 8),
#undef MPV_AVG
#define MPV_AVG true
        MPV_POSITIONS(mcPlain, 16), MPV_POSITIONS(mcPlain, 8),
#undef MPV_AVG
    },
    // 1 mmx: 8-byte lanes, bit-sliced averages
    {
#define MPV_AVG false
        MPV_POSITIONS(mc, Lane8, BitSlicedAverage, 16), MPV_POSITIONS(mc, Lane8, BitSlicedAverage, 8),
#undef MPV_AVG
#define MPV_AVG true
        MPV_POSITIONS(mc, Lane8, BitSlicedAverage, 16), MPV_POSITIONS(mc, Lane8, BitSlicedAverage, 8),
#undef MPV_AVG
    },
    // 2 mmxext: byte average; luma copy with a 16-byte move, chroma copy with streaming stores
    {
        &mc<Lane16, ByteAverage, 16, 0, 0, false>, &mc<Lane8, ByteAverage, 16, 1, 0, false>,
        &mc<Lane8, ByteAverage, 16, 0, 1, false>, &mc<Lane8, ByteAverage, 16, 1, 1, false>,
        MPV_CHROMA_PUTS(&mpv::simd::copy8Streaming),
#define MPV_AVG true
        MPV_POSITIONS(mc, Lane8, ByteAverage, 16), MPV_POSITIONS(mc, Lane8, ByteAverage, 8),
#undef MPV_AVG
    },
    // 3 mmxext64: as level 2 with 8-byte moves only
    {
#define MPV_AVG false
        MPV_POSITIONS(mc, Lane8, ByteAverage, 16),
#undef MPV_AVG
        MPV_CHROMA_PUTS(&mpv::simd::copy8Streaming),
#define MPV_AVG true
        MPV_POSITIONS(mc, Lane8, ByteAverage, 16), MPV_POSITIONS(mc, Lane8, ByteAverage, 8),
#undef MPV_AVG
    },
    // 4 sse2: 16-byte luma lanes; chroma as level 2 but the copy four rows per step
    {
#define MPV_AVG false
        MPV_POSITIONS(mc, Lane16, ByteAverage, 16),
        MPV_CHROMA_PUTS(&mpv::simd::copy8FourRows),
#undef MPV_AVG
#define MPV_AVG true
        MPV_POSITIONS(mc, Lane16, ByteAverage, 16), MPV_POSITIONS(mc, Lane8, ByteAverage, 8),
#undef MPV_AVG
    },
    // 5 sse3: level 4 with luma loads by lddqu
    {
#define MPV_AVG false
        MPV_LUMA_SSE3,
        MPV_CHROMA_PUTS(&mpv::simd::copy8FourRows),
#undef MPV_AVG
#define MPV_AVG true
        MPV_LUMA_SSE3, MPV_POSITIONS(mc, Lane8, ByteAverage, 8),
#undef MPV_AVG
    },
};
// clang-format on

const MpvMcKernel mpv_mc_diagonal_form_c[4] = {
    &mpv::simd::diagonalFormC<16, false>, &mpv::simd::diagonalFormC<8, false>,
    &mpv::simd::diagonalFormC<16, true>, &mpv::simd::diagonalFormC<8, true>};
const MpvMcKernel mpv_mc_diagonal_form_r[4] = {
    &mpv::simd::diagonalFormR<16, false>, &mpv::simd::diagonalFormR<8, false>,
    &mpv::simd::diagonalFormR<16, true>, &mpv::simd::diagonalFormR<8, true>};
