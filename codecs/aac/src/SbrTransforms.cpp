#include "SbrTransforms.h"

#include <utility>

#include "AacVector.h"
#include "SbrConstMath.h"
#include "SbrQmfKernels.h"

namespace sentrava::aac {
namespace {

#if SENTRAVA_AAC_SSE2
using SbrDct4Vec = Sse2Vec;
#else
using SbrDct4Vec = PlainVec;
#endif

constexpr SbrTransformTables makeTransformTables() {
  SbrTransformTables t{};
  for (int level = 1; level <= 6; ++level) {
    const int n = 1 << level;
    for (int m = 0; m < n / 2; ++m) {
      // DCT-IV through an n/2-point FFT: pre-rotation e^(-i pi m/n), post-rotation
      // e^(-i pi (4k + 1)/(4n)).
      t.preCos[level][m] = static_cast<float>(constmath::cos(kPi * m / n));
      t.preSin[level][m] = static_cast<float>(-constmath::sin(kPi * m / n));
      t.postCos[level][m] = static_cast<float>(constmath::cos(kPi * (4 * m + 1) / (4.0 * n)));
      t.postSin[level][m] = static_cast<float>(-constmath::sin(kPi * (4 * m + 1) / (4.0 * n)));
    }
  }
  for (int k = 0; k < 16; ++k) {
    t.fftCos[k] = static_cast<float>(constmath::cos(2 * kPi * k / 32));
    t.fftSin[k] = static_cast<float>(-constmath::sin(2 * kPi * k / 32));
  }
  return t;
}

constexpr SbrTransformTables kTables = makeTransformTables();

template <int N>
void fftFixed(float* d) {
  // Bit-reversed reordering, then radix-2 butterflies; N is a compile-time constant so the
  // compiler unrolls every stage.
  constexpr int bits = N == 4 ? 2 : N == 8 ? 3 : N == 16 ? 4 : 5;
  for (int i = 0; i < N; ++i) {
    int r = 0;
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    if (r > i) {
      std::swap(d[2 * i], d[2 * r]);
      std::swap(d[2 * i + 1], d[2 * r + 1]);
    }
  }
  for (int half = 1; half < N; half *= 2) {
    const int step = 32 / (2 * half);
    for (int start = 0; start < N; start += 2 * half) {
      for (int j = 0; j < half; ++j) {
        const float wr = kTables.fftCos[j * step];
        const float wi = kTables.fftSin[j * step];
        float* a = d + 2 * (start + j);
        float* b = d + 2 * (start + j + half);
        const float tr = b[0] * wr - b[1] * wi;
        const float ti = b[0] * wi + b[1] * wr;
        b[0] = a[0] - tr;
        b[1] = a[1] - ti;
        a[0] += tr;
        a[1] += ti;
      }
    }
  }
}

int levelOf(int n) {
  switch (n) {
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    case 32: return 5;
    case 64: return 6;
    default: return 0;
  }
}

}  // namespace

const SbrTransformTables& sbrTransformTables() { return kTables; }

void fft_pow2(float* data, int n) {
  switch (n) {
    case 4: fftFixed<4>(data); break;
    case 8: fftFixed<8>(data); break;
    case 16: fftFixed<16>(data); break;
    case 32: fftFixed<32>(data); break;
    default: break;
  }
}

void dct4(int n, float* data, const SbrTransformTables& tables) {
  const int level = levelOf(n);
  if (level == 0) return;
  if (n == 2) {
    const float x0 = data[0], x1 = data[1];
    data[0] = 0.9238795f * x0 + 0.38268343f * x1;
    data[1] = 0.38268343f * x0 - 0.9238795f * x1;
    return;
  }
  const int half = n / 2;
  // 16 to 64 points: the synthesis bank's DCT-IV at four lanes (its even and odd inputs
  // gathered, the rotations vectorised around the AAC core's FFT).
  if (n == 16) return sbrDct4Fixed<SbrDct4Vec, 16>(data, tables);
  if (n == 32) return sbrDct4Fixed<SbrDct4Vec, 32>(data, tables);
  if (n == 64) return sbrDct4Fixed<SbrDct4Vec, 64>(data, tables);
  float z[64];
  for (int m = 0; m < half; ++m) {
    const float re = data[2 * m], im = data[n - 1 - 2 * m];
    const float c = tables.preCos[level][m], s = tables.preSin[level][m];
    z[2 * m] = re * c - im * s;
    z[2 * m + 1] = re * s + im * c;
  }
  if (half == 2) {
    const float r0 = z[0], i0 = z[1];
    z[0] = r0 + z[2];
    z[1] = i0 + z[3];
    z[2] = r0 - z[2];
    z[3] = i0 - z[3];
  } else {
    fft_pow2(z, half);
  }
  for (int k = 0; k < half; ++k) {
    const float c = tables.postCos[level][k], s = tables.postSin[level][k];
    const float re = z[2 * k] * c - z[2 * k + 1] * s;
    const float im = z[2 * k] * s + z[2 * k + 1] * c;
    data[2 * k] = re;
    data[n - 1 - 2 * k] = -im;
  }
}

void dct2(float* data, int n, const SbrTransformTables& tables) {
  if (levelOf(n) == 0) return;
  if (n == 2) {
    const float x0 = data[0], x1 = data[1];
    data[0] = x0 + x1;
    data[1] = (x0 - x1) * 0.70710677f;
    return;
  }
  const int half = n / 2;
  float a[32], b[32];
  for (int k = 0; k < half; ++k) {
    a[k] = data[k] + data[n - 1 - k];
    b[k] = data[k] - data[n - 1 - k];
  }
  dct2(a, half, tables);
  dct4(half, b, tables);
  for (int k = 0; k < half; ++k) {
    data[2 * k] = a[k];
    data[2 * k + 1] = b[k];
  }
}

void dct3(float* data, int n, const SbrTransformTables& tables) {
  if (levelOf(n) == 0) return;
  if (n == 2) {
    const float x0 = data[0], x1 = data[1];
    data[0] = x0 + 0.70710677f * x1;
    data[1] = x0 - 0.70710677f * x1;
    return;
  }
  const int half = n / 2;
  float even[32], odd[32];
  for (int k = 0; k < half; ++k) {
    even[k] = data[2 * k];
    odd[k] = data[2 * k + 1];
  }
  dct3(even, half, tables);
  dct4(half, odd, tables);
  for (int k = 0; k < half; ++k) {
    data[k] = even[k] + odd[k];
    data[n - 1 - k] = even[k] - odd[k];
  }
}

}  // namespace sentrava::aac
