// The YUV to RGB rows of the SSE2 level in their AVX2 form: the arithmetic of RgbChannels.h and
// the layouts of RgbPackers.h on 256-bit registers, two 16-pixel steps at once (one per 128-bit
// lane, so every lane computes what the SSE2 step computes and the bytes are the SSE2 rows'),
// 32 pixels a loop iteration; the rest of a row is left to the SSE2 row. The SSE2 rows call
// these where the processor word has kColconvCpuAvx2 (RgbRowsSimd.cpp).
//
// This file is built with AVX2 code generation. Everything it instantiates takes the vector type
// `Ymm` (VecOpsAvx2.h), which lies in an unnamed namespace, so no function built here with AVX2
// instructions is shared with (or can stand in for) a function of the other files; it calls no
// inline function of theirs.
#include <immintrin.h>

#include <cstddef>

#include "rows/RgbPackers.h"
#include "rows/VecOpsAvx2.h"
#include "rows/RowPrimitives.h"

namespace {

using colconv_rows::Ymm;

// Three bytes a pixel with byte shuffles (which AVX2 has): each of the three output vectors of a
// lane is one shuffle of each channel, ORed. In a channel's vector (per lane) pixel p of the 16 is
// byte p / 2 for even p and 8 + p / 2 for odd p (RgbChannels.h); output byte o is channel o % 3
// (B, G, R) of pixel o / 3.
struct alignas(32) ShuffleMask {
  int8_t byte[32];
};

// The shuffle of channel c for output vector j, the same in both lanes: the source byte, or 0x80
// (a zero byte) where the output byte is another channel's.
constexpr ShuffleMask pack3Mask(int j, int c) {
  ShuffleMask m{};
  for (int t = 0; t < 16; ++t) {
    const int o = 16 * j + t, p = o / 3;
    m.byte[t] = m.byte[16 + t] = static_cast<int8_t>(o % 3 == c ? (p >> 1) + 8 * (p & 1) : -128);
  }
  return m;
}
constexpr ShuffleMask kPack3Masks[3][3] = {{pack3Mask(0, 0), pack3Mask(0, 1), pack3Mask(0, 2)},
                                           {pack3Mask(1, 0), pack3Mask(1, 1), pack3Mask(1, 2)},
                                           {pack3Mask(2, 0), pack3Mask(2, 1), pack3Mask(2, 2)}};

struct Pack3Shuffle {
  static constexpr int kBytes = 3;
  static __m256i shuffle(__m256i channel, int j, int c) {
    return _mm256_shuffle_epi8(
        channel, _mm256_load_si256(reinterpret_cast<const __m256i*>(&kPack3Masks[j][c])));
  }
  template <class V>
  static void pack(const colconv_rows::PairBytesOf<V>& p, __m256i* out) {
#pragma GCC unroll 3
    for (int j = 0; j < 3; ++j)
      out[j] = _mm256_or_si256(_mm256_or_si256(shuffle(p.b, j, 0), shuffle(p.g, j, 1)),
                               shuffle(p.r, j, 2));
  }
};

// The destinations: the channels of RgbChannels.h with the packers of RgbPackers.h, BGR3 and R24C
// with the shuffles.
template <class Channels, class Packer>
struct Format {
  using ChannelSet = Channels;
  using PixelPacker = Packer;
  static constexpr int kBytesPerPixel = Packer::kBytes;
};
using Bgr4 = colconv_rows::Bgr4;
using Argb = colconv_rows::Argb;
using Bgr3 = Format<colconv_rows::Set1Channels, Pack3Shuffle>;
using R565 = colconv_rows::R565;
using R555 = colconv_rows::R555;
using R32c = colconv_rows::R32c;
using R24c = Format<colconv_rows::Set2Channels, Pack3Shuffle>;

using Row = void (*)(const ColconvRowArgs*);

__m256i loadLuma(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
// 16 chroma samples widened to 16 bits: pairs 0 to 7 in lane 0, 8 to 15 in lane 1.
__m256i loadChroma(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The 32 pixels of one step to their bytes at d: lane 0 holds the first 16 pixels, lane 1 the
// next 16.
template <class Format>
void putStep(const colconv_rows::PairBytesOf<Ymm>& pixels, uint8_t* d) {
  constexpr int kBpp = Format::kBytesPerPixel;
  __m256i out[kBpp];
  Format::PixelPacker::template pack<Ymm>(pixels, out);
#pragma GCC unroll 4
  for (int i = 0; i < kBpp; ++i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * i), _mm256_castsi256_si128(out[i]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * kBpp + 16 * i),
                     _mm256_extracti128_si256(out[i], 1));
  }
}

// The pixel pairs of a row in whole steps of 32 pixels (16 pairs: luma 2k, chroma k).
constexpr std::ptrdiff_t wholeSteps(int32_t count) { return (count >> 1) & ~std::ptrdiff_t(15); }

// The rest of a row from pair `whole` on, by the SSE2 row. The SSE2 level's rows start 16-byte
// aligned and its widths are multiples of 32, so the SSE2 row starts where it may load aligned;
// any other width ends there too.
template <class Format>
void restOfRow(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t count,
               std::ptrdiff_t whole, Row rest) {
  if (2 * whole >= count) return;
  const ColconvRowArgs tail{luma + 2 * whole, u + whole, v + whole,
                            dst + 2 * whole * Format::kBytesPerPixel,
                            static_cast<int32_t>(count - 2 * whole)};
  rest(&tail);
}

template <class Format>
void packRow(const ColconvRowArgs* args, Row rest) {
  using Channels = typename Format::ChannelSet;
  constexpr std::ptrdiff_t kBpp = Format::kBytesPerPixel;
  const uint8_t* const luma = args->luma;
  const uint8_t* const u = args->u;
  const uint8_t* const v = args->v;
  uint8_t* const dst = args->dst;
  const std::ptrdiff_t whole = wholeSteps(args->count);
  for (std::ptrdiff_t k = 0; k < whole; k += 16)
    putStep<Format>(
        Channels::template of<Ymm>(loadLuma(luma + 2 * k), loadChroma(u + k), loadChroma(v + k)),
        dst + 2 * k * kBpp);
  restOfRow<Format>(luma, u, v, dst, args->count, whole, rest);
}

// Two luma rows on one chroma row: the chroma terms of each step once, for both rows.
template <class Format>
void packRowPair(const ColconvRowPairArgs* args, Row rest) {
  using Channels = typename Format::ChannelSet;
  constexpr std::ptrdiff_t kBpp = Format::kBytesPerPixel;
  const uint8_t* const luma0 = args->luma[0];
  const uint8_t* const luma1 = args->luma[1];
  const uint8_t* const u = args->u;
  const uint8_t* const v = args->v;
  uint8_t* const dst0 = args->dst[0];
  uint8_t* const dst1 = args->dst[1];
  const std::ptrdiff_t whole = wholeSteps(args->count);
  for (std::ptrdiff_t k = 0; k < whole; k += 16) {
    const auto chroma = Channels::template chroma<Ymm>(loadChroma(u + k), loadChroma(v + k));
    putStep<Format>(Channels::template pixels<Ymm>(loadLuma(luma0 + 2 * k), chroma),
                    dst0 + 2 * k * kBpp);
    putStep<Format>(Channels::template pixels<Ymm>(loadLuma(luma1 + 2 * k), chroma),
                    dst1 + 2 * k * kBpp);
  }
  restOfRow<Format>(luma0, u, v, dst0, args->count, whole, rest);
  restOfRow<Format>(luma1, u, v, dst1, args->count, whole, rest);
}

}  // namespace

#define COLCONV_RGB_ROWS_AVX2(name, Format)                                  \
  void colconv_row_to_##name##_sse2_avx2(const ColconvRowArgs* a) {          \
    packRow<Format>(a, colconv_row_to_##name##_sse2_xmm);                    \
  }                                                                          \
  void colconv_row_pair_to_##name##_sse2_avx2(const ColconvRowPairArgs* a) { \
    packRowPair<Format>(a, colconv_row_to_##name##_sse2_xmm);                \
  }

COLCONV_RGB_ROWS_AVX2(bgr4, Bgr4)
COLCONV_RGB_ROWS_AVX2(argb, Argb)
COLCONV_RGB_ROWS_AVX2(bgr3, Bgr3)
COLCONV_RGB_ROWS_AVX2(r565, R565)
COLCONV_RGB_ROWS_AVX2(r555, R555)
COLCONV_RGB_ROWS_AVX2(r32c, R32c)
COLCONV_RGB_ROWS_AVX2(r24c, R24c)
