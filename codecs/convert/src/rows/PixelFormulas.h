// Per-pixel arithmetic shared by the plain rows and the scalar ends of the SIMD rows.
#pragma once

#include <cstdint>

namespace colconv_rows {

constexpr uint8_t clamp255(int32_t v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

struct Rgb8 {
  uint8_t r, g, b;
};

// Coefficient set 1: BT.601 limited-range YUV to full-range RGB.
struct Set1 {
  static constexpr Rgb8 convert(int32_t Y, int32_t U, int32_t V) {
    const int32_t y = Y - 16, u = U - 128, v = V - 128;
    return Rgb8{clamp255((19077 * y + 26149 * v + 8192) >> 14),
                clamp255((19077 * y - 13320 * v - 6419 * u + 8192) >> 14),
                clamp255((9539 * y + 16525 * u + 4096) >> 13)};
  }
};

// Coefficient set 2: the luma range kept; only the chroma term is rounded. The plain level
// rounds the green term before subtracting it, the SIMD levels round the negated term.
struct Set2Plain {
  static constexpr Rgb8 convert(int32_t Y, int32_t U, int32_t V) {
    const int32_t u = U - 128, v = V - 128;
    return Rgb8{clamp255(Y + ((22463 * v + 8192) >> 14)),
                clamp255(Y - ((11437 * v + 5506 * u + 8192) >> 14)),
                clamp255(Y + ((28378 * u + 8192) >> 14))};
  }
};

struct Set2Simd {
  static constexpr Rgb8 convert(int32_t Y, int32_t U, int32_t V) {
    const int32_t u = U - 128, v = V - 128;
    return Rgb8{clamp255(Y + ((22463 * v + 8192) >> 14)),
                clamp255(Y + ((8192 - 11437 * v - 5506 * u) >> 14)),
                clamp255(Y + ((28378 * u + 8192) >> 14))};
  }
};

// Pixel layouts of the RGB destinations.
struct LayoutBgrx {  // BGR4, R32C
  static constexpr int kBytes = 4;
  static void put(uint8_t* p, Rgb8 c) { p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255; }
};
struct LayoutXrgb {  // ARGB
  static constexpr int kBytes = 4;
  static void put(uint8_t* p, Rgb8 c) { p[0] = 255, p[1] = c.r, p[2] = c.g, p[3] = c.b; }
};
struct LayoutBgr {  // BGR3, R24C
  static constexpr int kBytes = 3;
  static void put(uint8_t* p, Rgb8 c) { p[0] = c.b, p[1] = c.g, p[2] = c.r; }
};
struct Layout565 {
  static constexpr int kBytes = 2;
  static void put(uint8_t* p, Rgb8 c) {
    const unsigned w = (c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3);
    p[0] = static_cast<uint8_t>(w), p[1] = static_cast<uint8_t>(w >> 8);
  }
};
struct Layout555 {
  static constexpr int kBytes = 2;
  static void put(uint8_t* p, Rgb8 c) {
    const unsigned w = (c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3);
    p[0] = static_cast<uint8_t>(w), p[1] = static_cast<uint8_t>(w >> 8);
  }
};

// A pixel pair of an RGB destination: both pixels share the pair's chroma.
template <class Set, class Layout>
struct RgbPair {
  static constexpr int kBytes = 2 * Layout::kBytes;
  static void put(uint8_t* p, uint8_t y0, uint8_t y1, uint8_t u, uint8_t v) {
    Layout::put(p, Set::convert(y0, u, v));
    Layout::put(p + Layout::kBytes, Set::convert(y1, u, v));
  }
};

// The legal ranges of 8-bit video.
constexpr uint8_t legalLuma(uint8_t x) { return x < 16 ? 16 : (x > 235 ? 235 : x); }
constexpr uint8_t legalChroma(uint8_t x) { return x < 16 ? 16 : (x > 240 ? 240 : x); }

// Pixel pairs of the packed YUV destinations.
struct PairYuy2 {
  static constexpr int kBytes = 4;
  static void put(uint8_t* p, uint8_t y0, uint8_t y1, uint8_t u, uint8_t v) {
    p[0] = y0, p[1] = u, p[2] = y1, p[3] = v;
  }
};
struct PairUyvy {
  static constexpr int kBytes = 4;
  static void put(uint8_t* p, uint8_t y0, uint8_t y1, uint8_t u, uint8_t v) {
    p[0] = u, p[1] = y0, p[2] = v, p[3] = y1;
  }
};
template <class Pair>
struct PairLegal {
  static constexpr int kBytes = Pair::kBytes;
  static void put(uint8_t* p, uint8_t y0, uint8_t y1, uint8_t u, uint8_t v) {
    Pair::put(p, legalLuma(y0), legalLuma(y1), legalChroma(u), legalChroma(v));
  }
};
struct PairAyuv {
  static constexpr int kBytes = 8;
  static void put(uint8_t* p, uint8_t y0, uint8_t y1, uint8_t u, uint8_t v) {
    p[0] = 255, p[1] = y0, p[2] = u, p[3] = v, p[4] = 255, p[5] = y1, p[6] = u, p[7] = v;
  }
};
struct PairVuya {
  static constexpr int kBytes = 8;
  static void put(uint8_t* p, uint8_t y0, uint8_t y1, uint8_t u, uint8_t v) {
    p[0] = v, p[1] = u, p[2] = y0, p[3] = 255, p[4] = v, p[5] = u, p[6] = y1, p[7] = 255;
  }
};

// Writes pixel pairs [firstPair, pairs) of a row.
template <class Pair>
void putPairs(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint8_t* dst,
              int32_t firstPair, int32_t pairs) {
  for (int32_t k = firstPair; k < pairs; ++k)
    Pair::put(dst + k * Pair::kBytes, luma[2 * k], luma[2 * k + 1], u[k], v[k]);
}

// Line filter arithmetic on one sample.
constexpr uint8_t average2(uint8_t a, uint8_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

constexpr uint8_t interpolate4(uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3) {
  const int32_t s = 5 * (r1 + r2) - (r0 + r3) + 4;
  return s < 0 ? 0 : clamp255(s >> 3);
}

// Six-tap upsampling with unsigned 16-bit saturating steps, each group clamped on its own.
constexpr uint8_t upsample6(const uint8_t (&r)[6], const uint16_t (&w)[6]) {
  auto product = [&](int k) { return static_cast<uint16_t>(r[k] * w[k]); };
  auto add = [](int32_t a, int32_t b) { return a + b > 65535 ? 65535 : a + b; };
  auto sub = [](int32_t a, int32_t b) { return a - b < 0 ? 0 : a - b; };
  const int32_t a = sub(add(product(0), product(2)), product(1));
  const int32_t b = sub(add(product(3), product(5)), product(4));
  return static_cast<uint8_t>(add(add(a, b), 128) >> 8);
}

// Depth reduction of one low-aligned sample of 9 to 16 bits.
constexpr uint8_t reduceDepth(uint16_t x, int32_t depth) {
  const int32_t sum = x + (1 << (depth - 9));
  return clamp255((sum > 65535 ? 65535 : sum) >> (depth - 8));
}

// Alignment of a low-aligned d-bit sample for a 10- or 16-bit output.
constexpr uint16_t alignSample(uint16_t x, int32_t srcDepth, int32_t dstDepth) {
  const auto shifted = static_cast<uint16_t>(x << (16 - srcDepth));
  return dstDepth == 10 ? static_cast<uint16_t>(shifted & 0xFFC0) : shifted;
}

}  // namespace colconv_rows
