#include "platform/Pixels.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sentrava::platform {
namespace {

// The part of a source of (w, h) placed at (x, y) that lies inside a target of (tw, th).
struct Clip {
  int targetX, targetY, sourceX, sourceY, width, height;
  bool empty() const { return width <= 0 || height <= 0; }
};

Clip clip(int tw, int th, int x, int y, int w, int h) {
  Clip c{};
  int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  int64_t right = std::min<int64_t>(static_cast<int64_t>(x) + w, tw);
  int64_t bottom = std::min<int64_t>(static_cast<int64_t>(y) + h, th);
  if (right <= left || bottom <= top) return c;
  c.targetX = static_cast<int>(left);
  c.targetY = static_cast<int>(top);
  c.sourceX = static_cast<int>(left - x);
  c.sourceY = static_cast<int>(top - y);
  c.width = static_cast<int>(right - left);
  c.height = static_cast<int>(bottom - top);
  return c;
}

// Two channels at once, one in each 16-bit half of a word: each times `keep` / 255 rounded
// to nearest ((x + 128 + ((x + 128) >> 8)) >> 8 is exactly (x + 127) / 255 for x up to
// 255 × 255), then added to the source's with saturation at 255.
inline uint32_t saturated(uint32_t pairs) {
  uint32_t overflow = pairs & 0x01000100u;
  return (pairs | (overflow - (overflow >> 8))) & 0x00FF00FFu;
}

inline uint32_t scaledPairs(uint32_t pairs, uint32_t keep) {
  uint32_t x = pairs * keep + 0x00800080u;
  return ((x + ((x >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

inline uint32_t over(uint32_t s, uint32_t d) {
  uint32_t keep = 255 - (s >> 24);
  uint32_t redBlue = saturated((s & 0x00FF00FFu) + scaledPairs(d & 0x00FF00FFu, keep));
  uint32_t alphaGreen =
      saturated(((s >> 8) & 0x00FF00FFu) + scaledPairs((d >> 8) & 0x00FF00FFu, keep));
  return alphaGreen << 8 | redBlue;
}

// One row: four pixels at a time with SSE2 where the machine has it (always on x86-64),
// the rest one by one; both give the same words.
void blendRow(uint32_t* d, const uint32_t* s, int count) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_set1_epi32(255);
  const __m128i half = _mm_set1_epi16(0x80);
  auto scale = [&](__m128i channels, __m128i keep) {  // 16-bit lanes: (c × keep + 127) / 255
    __m128i x = _mm_add_epi16(_mm_mullo_epi16(channels, keep), half);
    return _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
  };
  for (; i + 4 <= count; i += 4) {
    __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // Four transparent source pixels leave the target as it is (sparse pictures, text).
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(src, zero)) == 0xFFFF) continue;
    __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    __m128i keep = _mm_sub_epi32(full, _mm_srli_epi32(src, 24));
    keep = _mm_or_si128(keep, _mm_slli_epi32(keep, 16));  // in both halves of each pixel's word
    __m128i low =
        _mm_adds_epu16(_mm_unpacklo_epi8(src, zero),
                       scale(_mm_unpacklo_epi8(dst, zero), _mm_unpacklo_epi32(keep, keep)));
    __m128i high =
        _mm_adds_epu16(_mm_unpackhi_epi8(src, zero),
                       scale(_mm_unpackhi_epi8(dst, zero), _mm_unpackhi_epi32(keep, keep)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                     _mm_packus_epi16(low, high));  // saturates at 255
  }
#endif
  for (; i < count; ++i) d[i] = over(s[i], d[i]);
}

}  // namespace

void blendOver(const PixelView& target, int x, int y, const ConstPixelView& source) {
  if (target.empty() || source.empty()) return;
  Clip c = clip(target.width, target.height, x, y, source.width, source.height);
  if (c.empty()) return;
  for (int row = 0; row < c.height; ++row) {
    uint32_t* d = target.pixels + static_cast<size_t>(c.targetY + row) * target.stride + c.targetX;
    const uint32_t* s =
        source.pixels + static_cast<size_t>(c.sourceY + row) * source.stride + c.sourceX;
    blendRow(d, s, c.width);
  }
}

void copyPixels(const PixelView& target, int x, int y, const ConstPixelView& source) {
  if (target.empty() || source.empty()) return;
  Clip c = clip(target.width, target.height, x, y, source.width, source.height);
  if (c.empty()) return;
  auto rowOf = [&](int row) {
    return std::pair{
        target.pixels + static_cast<size_t>(c.targetY + row) * target.stride + c.targetX,
        source.pixels + static_cast<size_t>(c.sourceY + row) * source.stride + c.sourceX};
  };
  // Overlapping rows of one picture moved down are copied from the bottom up.
  bool bottomUp = source.pixels == target.pixels && c.targetY > c.sourceY;
  for (int i = 0; i < c.height; ++i) {
    auto [d, s] = rowOf(bottomUp ? c.height - 1 - i : i);
    std::memmove(d, s, static_cast<size_t>(c.width) * 4);
  }
}

}  // namespace sentrava::platform
