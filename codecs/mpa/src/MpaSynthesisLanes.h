// The synthesis filter over W slots at a time, one slot per lane of a vector of W doubles (the
// compiler's vector extension, GCC and Clang). Included by each level's own file, which is
// compiled for its instruction set; W = 1 is the plain level. Every lane does the same
// operations in the same order, so each W gives the same bits. The files are compiled without
// contraction of a multiply and an add into one rounding (-ffp-contract=off).
#pragma once

#include <cstdint>
#include <cstring>

#include "MpaKernels.h"

#if defined(__AVX__)
#include <immintrin.h>
#endif

namespace sentrava::mpa::lanes {

// Each level's file has its own copy (internal linkage): the copies are compiled for
// different instruction sets.
namespace {

// W doubles and W 32-bit integers as values of the compiler's vector extension (spelled out
// per width: GCC drops the attribute when its size depends on a template parameter).
template <int W>
struct Vectors;
template <>
struct Vectors<1> {
  typedef double V __attribute__((vector_size(8)));
  typedef int32_t I __attribute__((vector_size(4)));
};
template <>
struct Vectors<2> {
  typedef double V __attribute__((vector_size(16)));
  typedef int32_t I __attribute__((vector_size(8)));
};
template <>
struct Vectors<4> {
  typedef double V __attribute__((vector_size(32)));
  typedef int32_t I __attribute__((vector_size(16)));
};
template <>
struct Vectors<8> {
  typedef double V __attribute__((vector_size(64)));
  typedef int32_t I __attribute__((vector_size(32)));
};

// The PCM of a full batch (W lanes of 32 values, each within the 16-bit range) one value at a
// time; a level may have its own writer. kNeedsRoomBehind: the writer touches (and leaves as
// they are) the 2 bytes behind the batch's last sample, so the frame's last batch is written
// one value at a time.
template <int W>
struct ScalarWriter {
  typedef typename Vectors<W>::I I;
  static constexpr bool kNeedsRoomBehind = false;
  static inline __attribute__((always_inline)) void write(const I* pcm, uint8_t* out,
                                                          int strideBytes) {
    for (int l = 0; l < W; ++l) {
      uint8_t* o = out + std::ptrdiff_t(32 * l) * strideBytes;
      for (int j = 0; j < 32; ++j) {
        const int16_t s = int16_t(pcm[j][l]);
        std::memcpy(o + j * strideBytes, &s, sizeof s);
      }
    }
  }
};

template <int W, class Writer = ScalarWriter<W>>
struct Lanes {
  typedef typename Vectors<W>::V V;
  typedef typename Vectors<W>::I I;

  static inline __attribute__((always_inline)) V load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static inline __attribute__((always_inline)) void store(double* p, V v) {
    std::memcpy(p, &v, sizeof v);
  }

  // The unnormalised DCT-II of N points, y[n] = sum_k x[k] cos(n (2k + 1) pi / 2N), by the
  // even/odd split: the sums x[k] + x[N-1-k] give the even outputs through an N/2-point
  // transform, the weighted differences (x[k] - x[N-1-k]) / (2 cos((2k + 1) pi / 2N)) the odd
  // ones as neighbouring sums of another. `factors` holds those weights for N, N/2, ..., 2.
  template <int N>
  static inline __attribute__((always_inline)) void dct(const V* x, V* y, const double* factors) {
    if constexpr (N == 1) {
      y[0] = x[0];
    } else {
      constexpr int H = N / 2;
      V a[H], b[H], ya[H], yb[H];
      for (int k = 0; k < H; ++k) {
        a[k] = x[k] + x[N - 1 - k];
        b[k] = (x[k] - x[N - 1 - k]) * factors[k];
      }
      dct<H>(a, ya, factors + H);
      dct<H>(b, yb, factors + H);
      for (int m = 0; m + 1 < H; ++m) {
        y[2 * m] = ya[m];
        y[2 * m + 1] = yb[m] + yb[m + 1];
      }
      y[N - 2] = ya[H - 1];
      y[N - 1] = yb[H - 1] + 0.0;
    }
  }

  // floor(32768 y + 0.5), clipped to the 16-bit range first, then truncated and moved one down
  // where truncation went up (negative fractions): the rounding of TspOs::floor. The wide
  // levels take the processor's floor of the clipped value instead: the same integers.
  static inline __attribute__((always_inline)) I round(V y) {
    V v = 32768.0 * y + 0.5;
    v = v >= 32767.0 ? V{} + 32767.0 : v;
    v = v < -32768.0 ? V{} - 32768.0 : v;
#if defined(__AVX512F__)
    if constexpr (W == 8)
      return __builtin_convertvector(
          V(_mm512_maskz_roundscale_pd(0xFF, __m512d(v),
                                       _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)),
          I);
#endif
#if defined(__AVX__)
    if constexpr (W == 4) return __builtin_convertvector(V(_mm256_floor_pd(__m256d(v))), I);
#endif
    I i = __builtin_convertvector(v, I);
    const V back = __builtin_convertvector(i, V);
    return i + __builtin_convertvector(back > v, I);  // true is -1
  }

  // One batch: the slots first .. first + W - 1 of the frame. Rounded: the PCM at out +
  // (32 s + j) * strideBytes; otherwise the window's sums y themselves, as doubles at
  // out + 8 (32 s + j) (the test's view of the same arithmetic).
  template <bool Rounded>
  static inline __attribute__((always_inline)) void batch(double* history, const double* samples,
                                                          int first, int slots,
                                                          const double* factors,
                                                          const double* d, uint8_t* out,
                                                          int strideBytes) {
    constexpr int S = kMpaHistoryStride;
    V x[32], X[32];
    for (int k = 0; k < 32; ++k) x[k] = load(samples + k * kMpaSlotStride + first);
    dct<32>(x, X, factors);
    const int col = kMpaHistorySlots + first;
    for (int n = 0; n < 32; ++n) store(history + n * S + col, X[n]);
    // H(n, m): value n of the transforms m slots before each lane's slot.
    auto h = [&](int n, int m) { return load(history + n * S + col - m); };
    // The window of the standard's synthesis over the ring R of the last 16 transforms (R at
    // the ring's offset + 32 m + n is X[n] of m slots before): for each t = 0..7,
    //   out[j] += R[16 + j + 64t] D[j + 64t] - R[48 - j + 64t] D[j + 32 + 64t]   j = 0..15,
    //   out[16] -= R[32 + 64t] D[48 + 64t],
    //   out[j] -= R[48 - j + 64t] D[j + 64t] + R[16 + j + 64t] D[j + 32 + 64t]   j = 17..31.
    // Outputs j and 32 - j read the same two values of the history for each t.
    V y[32];
    {
      V acc = V{};
      for (int t = 0; t < 8; ++t)
        acc += h(16, 2 * t) * d[64 * t] - h(16, 2 * t + 1) * d[32 + 64 * t];
      y[0] = acc;
    }
    for (int j = 1; j < 16; ++j) {
      V low = V{}, high = V{};
      for (int t = 0; t < 8; ++t) {
        const V a = h(16 + j, 2 * t), b = h(16 - j, 2 * t + 1);
        low += a * d[j + 64 * t] - b * d[j + 32 + 64 * t];
        high -= a * d[32 - j + 64 * t] + b * d[64 - j + 64 * t];
      }
      y[j] = low;
      y[32 - j] = high;
    }
    {
      V acc = V{};
      for (int t = 0; t < 8; ++t) acc -= h(0, 2 * t + 1) * d[48 + 64 * t];
      y[16] = acc;
    }
    const int lanes = slots - first < W ? slots - first : W;
    if constexpr (!Rounded) {
      for (int l = 0; l < lanes; ++l)
        for (int j = 0; j < 32; ++j) {
          const double v = y[j][l];
          std::memcpy(out + sizeof(double) * (32 * (first + l) + j), &v, sizeof v);
        }
      return;
    }
    I pcm[32];
    for (int j = 0; j < 32; ++j) pcm[j] = round(y[j]);
    uint8_t* o = out + std::ptrdiff_t(32 * first) * strideBytes;
    if (lanes == W && !(first + W == slots && Writer::kNeedsRoomBehind)) {
      Writer::write(pcm, o, strideBytes);
    } else {
      writeLanes(pcm, lanes, o, strideBytes);
    }
  }

  // Sample j of lane l as a 16-bit value at out + (32 l + j) * strideBytes, one at a time.
  static inline __attribute__((always_inline)) void writeLanes(const I* pcm, int lanes,
                                                               uint8_t* out, int strideBytes) {
    for (int l = 0; l < lanes; ++l) {
      uint8_t* o = out + std::ptrdiff_t(32 * l) * strideBytes;
      for (int j = 0; j < 32; ++j) {
        const int16_t s = int16_t(pcm[j][l]);
        std::memcpy(o + j * strideBytes, &s, sizeof s);
      }
    }
  }

  template <bool Rounded>
  static inline __attribute__((always_inline)) void frame(double* history, const double* samples,
                                                          int slots, const double* factors,
                                                          const double* window, uint8_t* out,
                                                          int strideBytes) {
    for (int first = 0; first < slots; first += W)
      batch<Rounded>(history, samples, first, slots, factors, window, out, strideBytes);
    for (int n = 0; n < 32; ++n) {
      double* row = history + n * kMpaHistoryStride;
      std::memmove(row, row + slots, kMpaHistorySlots * sizeof(double));
    }
  }

  static void synthesize(double* history, const double* samples, int slots, const double* factors,
                         const double* window, uint8_t* out, int strideBytes) {
    frame<true>(history, samples, slots, factors, window, out, strideBytes);
  }
  static void synthesizeUnrounded(double* history, const double* samples, int slots,
                                  const double* factors, const double* window, double* y) {
    frame<false>(history, samples, slots, factors, window, reinterpret_cast<uint8_t*>(y), 0);
  }

  static constexpr MpaKernels kKernels = {synthesize, synthesizeUnrounded};
};

}  // namespace

}  // namespace sentrava::mpa::lanes
