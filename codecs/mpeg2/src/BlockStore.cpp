// Clearing a coefficient block, and storing a transformed block into the picture: put (intra,
// clamped to 0..255) and add (non-intra, prediction + residual clamped to 0..255). ISO/IEC
// 13818-2 7.6.8.
#include <emmintrin.h>

#include <cstddef>

#include "BlockKernels.h"

namespace {

inline __m128i loadRow(const int16_t* block, int r, bool aligned) {
  const auto* p = reinterpret_cast<const __m128i*>(block + 8 * r);
  return aligned ? _mm_load_si128(p) : _mm_loadu_si128(p);
}

inline uint8_t* rowOf(uint8_t* destination, int r, int32_t stride) {
  return destination + static_cast<ptrdiff_t>(r) * stride;
}

template <bool Aligned>
void putSimd(const int16_t* block, uint8_t* destination, int32_t stride) {
  for (int r = 0; r < 8; ++r) {
    const __m128i v = loadRow(block, r, Aligned);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rowOf(destination, r, stride)),
                     _mm_packus_epi16(v, v));
  }
}

template <bool Aligned>
void addSimd(const int16_t* block, uint8_t* destination, int32_t stride) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    auto* d = reinterpret_cast<__m128i*>(rowOf(destination, r, stride));
    const __m128i prediction = _mm_unpacklo_epi8(_mm_loadl_epi64(d), zero);
    const __m128i sum = _mm_adds_epi16(prediction, loadRow(block, r, Aligned));
    _mm_storel_epi64(d, _mm_packus_epi16(sum, sum));
  }
}

// 0 below 0, 255 above 255, without a branch.
inline uint8_t clampByte(int32_t v) {
  v &= ~(v >> 31);
  v |= (255 - v) >> 31;
  return static_cast<uint8_t>(v);
}

}  // namespace

void mpv_clear_block_plain(int16_t* block) {
  auto* words = reinterpret_cast<uint32_t*>(block);
  for (int i = 0; i < 32; ++i) words[i] = 0;
}

void mpv_clear_block_mmx(int16_t* block) {
  for (int i = 0; i < 16; ++i)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(block + 4 * i), _mm_setzero_si128());
}

void mpv_clear_block_mmxext(int16_t* block) {
  auto* p = reinterpret_cast<__m128i*>(block);
  for (int i = 0; i < 8; ++i) _mm_store_si128(p + i, _mm_setzero_si128());
}

void mpv_clear_block_sse2(int16_t* block) {
  auto* p = reinterpret_cast<__m128i*>(block);
  const __m128i zero = _mm_setzero_si128();
  _mm_store_si128(p + 0, zero);
  _mm_store_si128(p + 1, zero);
  _mm_store_si128(p + 2, zero);
  _mm_store_si128(p + 3, zero);
  _mm_store_si128(p + 4, zero);
  _mm_store_si128(p + 5, zero);
  _mm_store_si128(p + 6, zero);
  _mm_store_si128(p + 7, zero);
}

void mpv_put_block_plain(const int16_t* block, uint8_t* destination, int32_t stride) {
  for (int r = 0; r < 8; ++r) {
    uint8_t* d = rowOf(destination, r, stride);
    for (int c = 0; c < 8; ++c) d[c] = clampByte(block[8 * r + c]);
  }
}
void mpv_put_block_mmx(const int16_t* block, uint8_t* destination, int32_t stride) {
  putSimd<false>(block, destination, stride);
}
void mpv_put_block_sse2(const int16_t* block, uint8_t* destination, int32_t stride) {
  putSimd<true>(block, destination, stride);
}

void mpv_add_block_plain(const int16_t* block, uint8_t* destination, int32_t stride) {
  for (int r = 0; r < 8; ++r) {
    uint8_t* d = rowOf(destination, r, stride);
    for (int c = 0; c < 8; ++c) d[c] = clampByte(d[c] + block[8 * r + c]);
  }
}
void mpv_add_block_mmx(const int16_t* block, uint8_t* destination, int32_t stride) {
  addSimd<false>(block, destination, stride);
}
void mpv_add_block_sse2(const int16_t* block, uint8_t* destination, int32_t stride) {
  addSimd<true>(block, destination, stride);
}
