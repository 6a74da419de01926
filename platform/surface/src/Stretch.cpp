#include "platform/Stretch.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sentrava::platform {
namespace {

// The destination pixels inside the target: columns x0 .. x1 - 1, rows y0 .. y1 - 1.
struct Visible {
  int64_t x0, x1, y0, y1;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

Visible visibleArea(const PixelView& target, const PixelRect& destRect) {
  return {std::max<int64_t>(destRect.left, 0), std::min<int64_t>(destRect.right, target.width),
          std::max<int64_t>(destRect.top, 0), std::min<int64_t>(destRect.bottom, target.height)};
}

// The destination offset whose sample row `y` shows: its own, or its mirror image.
inline int64_t sampledRow(const PixelRect& destRect, int64_t y, bool flip) {
  return flip ? int64_t{destRect.bottom} - 1 - y : y - destRect.top;
}

inline uint32_t* rowOf(const PixelView& view, int64_t y) {
  return view.pixels + static_cast<size_t>(y) * static_cast<size_t>(view.stride);
}
inline const uint32_t* rowOf(const ConstPixelView& view, int64_t y) {
  return view.pixels + static_cast<size_t>(y) * static_cast<size_t>(view.stride);
}

// Nearest-neighbour positions as libyuv's point sampling computes them. Destination offset i
// samples the source offset (start + i × step) >> 16; wider arithmetic keeps this exact for
// rectangles of any 32-bit extent.
struct PointSampling {
  int64_t step = 0, start = 0;
  PointSampling(int64_t source, int64_t dest) {
    // libyuv's guard against overflow of the step for a one-pixel destination.
    if (dest == 1 && source >= 32768) dest = source;
    step = (source << 16) / dest;
    start = step >> 1;
  }
  int64_t at(int64_t i) const {
    return static_cast<int64_t>((static_cast<__int128>(i) * step + start) >> 16);
  }
};

// Bilinear positions: the centre of destination offset i, (i + 0.5) × source / dest − 0.5
// source pixels from the source rectangle's edge, in 16.16, clamped to [low, high] (whole
// pixels). Gives the pixel left of (or above) the position, its neighbour and the 8-bit weight
// of the neighbour.
struct LinearSampling {
  int64_t source, dest, origin, low, high;
  struct Tap {
    int32_t first, second;
    uint32_t weight;
  };
  Tap at(int64_t i) const {
    const __int128 centre = static_cast<__int128>(2 * i + 1) * source * 65536 / (2 * dest);
    int64_t p = static_cast<int64_t>(centre) - 32768 + (origin << 16);
    p = std::clamp<int64_t>(p, low << 16, high << 16);
    const int64_t whole = p >> 16;
    if (whole >= high) return {static_cast<int32_t>(high), static_cast<int32_t>(high), 0};
    return {static_cast<int32_t>(whole), static_cast<int32_t>(whole + 1),
            static_cast<uint32_t>((p >> 8) & 0xFF)};
  }
};

// a × (256 − f) / 256 + b × f / 256 for each byte, rounded to nearest; two bytes at a time in
// the 16-bit halves of a word (each sum stays below 65536).
inline uint32_t mix(uint32_t a, uint32_t b, uint32_t f) {
  const uint32_t g = 256 - f;
  const uint32_t redBlue =
      (((a & 0x00FF00FFu) * g + (b & 0x00FF00FFu) * f + 0x00800080u) >> 8) & 0x00FF00FFu;
  const uint32_t alphaGreen =
      (((a >> 8) & 0x00FF00FFu) * g + ((b >> 8) & 0x00FF00FFu) * f + 0x00800080u) & 0xFF00FF00u;
  return redBlue | alphaGreen;
}

// `count` words of two rows mixed with weight f into `out`; SSE2 four pixels at a time where
// the machine has it, giving the same words as mix().
void mixRows(uint32_t* out, const uint32_t* a, const uint32_t* b, size_t count, uint32_t f) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i weightB = _mm_set1_epi16(static_cast<int16_t>(f));
  const __m128i weightA = _mm_set1_epi16(static_cast<int16_t>(256 - f));
  const __m128i half = _mm_set1_epi16(0x80);
  auto blend = [&](__m128i x, __m128i y) {
    __m128i sum = _mm_add_epi16(_mm_mullo_epi16(x, weightA), _mm_mullo_epi16(y, weightB));
    return _mm_srli_epi16(_mm_add_epi16(sum, half), 8);
  };
  for (; i + 4 <= count; i += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i low = blend(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero));
    const __m128i high = blend(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
  }
#endif
  for (; i < count; ++i) out[i] = mix(a[i], b[i], f);
}

// One filtered row: out[i] = mix(line[first[i]], line[second[i]], weight[i]) | setBits, SSE2
// four pixels at a time where the machine has it (the same words as mix()). `weights16`
// holds each weight four times, as 16-bit lanes.
void mixColumns(uint32_t* out, const uint32_t* line, const std::vector<LinearSampling::Tap>& taps,
                const std::vector<uint16_t>& weights16, int32_t first, uint32_t setBits) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_set1_epi16(256);
  const __m128i half = _mm_set1_epi16(0x80);
  const __m128i bits = _mm_set1_epi32(static_cast<int>(setBits));
  auto blend = [&](__m128i x, __m128i y, __m128i weight) {
    const __m128i sum =
        _mm_add_epi16(_mm_mullo_epi16(x, _mm_sub_epi16(full, weight)), _mm_mullo_epi16(y, weight));
    return _mm_srli_epi16(_mm_add_epi16(sum, half), 8);
  };
  for (; i + 4 <= taps.size(); i += 4) {
    const LinearSampling::Tap* t = &taps[i];
    const __m128i a = _mm_set_epi32(
        static_cast<int>(line[t[3].first - first]), static_cast<int>(line[t[2].first - first]),
        static_cast<int>(line[t[1].first - first]), static_cast<int>(line[t[0].first - first]));
    const __m128i b = _mm_set_epi32(
        static_cast<int>(line[t[3].second - first]), static_cast<int>(line[t[2].second - first]),
        static_cast<int>(line[t[1].second - first]), static_cast<int>(line[t[0].second - first]));
    const __m128i weightLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&weights16[4 * i]));
    const __m128i weightHigh =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(&weights16[4 * i + 8]));
    const __m128i low = blend(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), weightLow);
    const __m128i high = blend(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), weightHigh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_or_si128(_mm_packus_epi16(low, high), bits));
  }
#else
  (void)weights16;
#endif
  for (; i < taps.size(); ++i) {
    const LinearSampling::Tap& t = taps[i];
    out[i] = mix(line[t.first - first], line[t.second - first], t.weight) | setBits;
  }
}

}  // namespace

void stretchNearest(const PixelView& target, const PixelRect& destRect,
                    const ConstPixelView& source, const PixelRect& sourceRect,
                    const StretchOptions& options) {
  const int64_t sw = sourceRect.width(), sh = sourceRect.height();
  const int64_t dw = destRect.width(), dh = destRect.height();
  if (target.empty() || source.empty() || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  const Visible v = visibleArea(target, destRect);
  if (v.empty()) return;
  const PointSampling columns(sw, dw), rows(sh, dh);
  // Source columns of the destination columns, once; -1 where they fall outside the source.
  std::vector<int32_t> sourceColumn(static_cast<size_t>(v.x1 - v.x0));
  bool contiguous = options.setBits == 0;
  for (int64_t x = v.x0; x < v.x1; ++x) {
    const int64_t sx = sourceRect.left + columns.at(x - destRect.left);
    const int32_t column = sx >= 0 && sx < source.width ? static_cast<int32_t>(sx) : -1;
    sourceColumn[static_cast<size_t>(x - v.x0)] = column;
    contiguous = contiguous && column >= 0 && column == sourceColumn[0] + (x - v.x0);
  }
  for (int64_t y = v.y0; y < v.y1; ++y) {
    const int64_t sy = sourceRect.top + rows.at(sampledRow(destRect, y, options.flipRows));
    if (sy < 0 || sy >= source.height) continue;
    const uint32_t* from = rowOf(source, sy);
    uint32_t* to = rowOf(target, y);
    if (contiguous) {  // one to one: the row as it is
      std::memcpy(to + v.x0, from + sourceColumn[0], sourceColumn.size() * 4);
      continue;
    }
    for (int64_t x = v.x0; x < v.x1; ++x) {
      const int32_t sx = sourceColumn[static_cast<size_t>(x - v.x0)];
      if (sx >= 0) to[x] = from[sx] | options.setBits;
    }
  }
}

void stretchBilinear(const PixelView& target, const PixelRect& destRect,
                     const ConstPixelView& source, const PixelRect& sourceRect,
                     const StretchOptions& options) {
  const int64_t sw = sourceRect.width(), sh = sourceRect.height();
  const int64_t dw = destRect.width(), dh = destRect.height();
  if (target.empty() || source.empty() || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  const Visible v = visibleArea(target, destRect);
  if (v.empty()) return;
  // The source pixels that may be sampled.
  const int64_t left = std::max<int64_t>(sourceRect.left, 0);
  const int64_t right = std::min<int64_t>(sourceRect.right, source.width) - 1;
  const int64_t top = std::max<int64_t>(sourceRect.top, 0);
  const int64_t bottom = std::min<int64_t>(sourceRect.bottom, source.height) - 1;
  if (right < left || bottom < top) return;
  const LinearSampling columns{sw, dw, sourceRect.left, left, right};
  const LinearSampling rows{sh, dh, sourceRect.top, top, bottom};

  std::vector<LinearSampling::Tap> taps(static_cast<size_t>(v.x1 - v.x0));
  bool unfiltered = true;  // every column on a source pixel, one after another
  for (int64_t x = v.x0; x < v.x1; ++x) {
    LinearSampling::Tap& tap = taps[static_cast<size_t>(x - v.x0)];
    tap = columns.at(x - destRect.left);
    unfiltered = unfiltered && tap.weight == 0 && tap.first == taps[0].first + (x - v.x0);
  }
  // Columns first .. last of the source are read; a mixed row holds just those.
  const int32_t first = std::min(taps.front().first, taps.back().first);
  const int32_t last = std::max(taps.front().second, taps.back().second);
  std::vector<uint16_t> weights16(taps.size() * 4);
  for (size_t i = 0; i < taps.size(); ++i)
    std::fill_n(weights16.begin() + static_cast<std::ptrdiff_t>(4 * i), 4,
                static_cast<uint16_t>(taps[i].weight));
  std::vector<uint32_t> mixed(static_cast<size_t>(last - first + 1));
  int64_t mixedRow = -1;
  uint32_t mixedWeight = 0;

  for (int64_t y = v.y0; y < v.y1; ++y) {
    const LinearSampling::Tap tap = rows.at(sampledRow(destRect, y, options.flipRows));
    // The vertically filtered source row, indexed from column `first`.
    const uint32_t* line;
    if (tap.weight == 0) {
      line = rowOf(source, tap.first) + first;
    } else {
      if (mixedRow != tap.first || mixedWeight != tap.weight) {
        mixRows(mixed.data(), rowOf(source, tap.first) + first, rowOf(source, tap.second) + first,
                mixed.size(), tap.weight);
        mixedRow = tap.first;
        mixedWeight = tap.weight;
      }
      line = mixed.data();
    }
    uint32_t* to = rowOf(target, y);
    if (unfiltered) {
      const uint32_t* from = line + (taps[0].first - first);
      if (options.setBits == 0) {
        std::memcpy(to + v.x0, from, taps.size() * 4);
      } else {
        for (size_t i = 0; i < taps.size(); ++i) to[v.x0 + i] = from[i] | options.setBits;
      }
      continue;
    }
    mixColumns(to + v.x0, line, taps, weights16, first, options.setBits);
  }
}

void fillPixels(const PixelView& target, const PixelRect& rect, uint32_t word) {
  if (target.empty() || rect.empty()) return;
  const Visible v = visibleArea(target, rect);
  if (v.empty()) return;
  for (int64_t y = v.y0; y < v.y1; ++y)
    std::fill(rowOf(target, y) + v.x0, rowOf(target, y) + v.x1, word);
}

}  // namespace sentrava::platform
