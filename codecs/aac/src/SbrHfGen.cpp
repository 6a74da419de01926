#include "SbrHfGen.h"

#include <algorithm>
#include <cstring>

namespace sentrava::aac {

void sbr_chirp_factors(float* bw, const float* prevBw, const std::int32_t* invfMode,
                       const std::int32_t* prevInvfMode, int numNoise) {
  for (int q = 0; q < numNoise; ++q) {
    float temp;
    switch (invfMode[q]) {
      case 0: temp = prevInvfMode[q] == 1 ? 0.6f : 0.0f; break;
      case 1: temp = prevInvfMode[q] == 0 ? 0.6f : 0.75f; break;
      case 2: temp = 0.9f; break;
      default: temp = 0.98f; break;
    }
    float b = temp < prevBw[q] ? 0.75f * temp + 0.25f * prevBw[q]
                               : 0.90625f * temp + 0.09375f * prevBw[q];
    if (b < 0.015625f) b = 0.0f;
    if (b > 0.99609375f) b = 0.99609375f;
    bw[q] = b;
  }
}

namespace {

// One row of a patch: y = x + c0 x(-1) + c1 x(-2) over `width` bands. The target bands lie at
// kx and up, the source bands below kx, so no output overlaps an input (the compiler may
// vectorise without checking).
void patchRowReal(int width, const float* __restrict xr, const float* __restrict x1r,
                  const float* __restrict x2r, const float* __restrict c0r,
                  const float* __restrict c1r, float* __restrict yr) {
  for (int i = 0; i < width; ++i) yr[i] = xr[i] + c0r[i] * x1r[i] + c1r[i] * x2r[i];
}

void patchRowComplex(int width, const float* __restrict xr, const float* __restrict xi,
                     const float* __restrict x1r, const float* __restrict x1i,
                     const float* __restrict x2r, const float* __restrict x2i,
                     const float* __restrict c0r, const float* __restrict c0i,
                     const float* __restrict c1r, const float* __restrict c1i,
                     float* __restrict yr, float* __restrict yi) {
  for (int i = 0; i < width; ++i) {
    const float r =
        xr[i] + (c0r[i] * x1r[i] - c0i[i] * x1i[i]) + (c1r[i] * x2r[i] - c1i[i] * x2i[i]);
    const float m =
        xi[i] + (c0r[i] * x1i[i] + c0i[i] * x1r[i]) + (c1r[i] * x2i[i] + c1i[i] * x2r[i]);
    yr[i] = r;
    yi[i] = m;
  }
}

}  // namespace

void sbr_hf_generate(SbrHfGenState* state, const SbrFreqTables& tables, float (*real)[64],
                     float (*imag)[64], float* degAlias, int firstBorder, int lastBorder,
                     const std::int32_t* invfMode, const std::int32_t* prevInvfMode,
                     bool lowPower) {
  const SbrPatchInfo& patch = *state->patchInfo;
  const int kx = tables.kx;
  const int numNoise = tables.numNoise;
  float bw[5] = {};
  sbr_chirp_factors(bw, state->prevBw, invfMode, prevInvfMode, numNoise);

  const int rowStart = 2 * firstBorder;
  const int rowEnd = 2 * lastBorder;  // exclusive
  int patchEnd = kx;
  for (int p = 0; p < patch.numPatches; ++p)
    patchEnd = std::max(patchEnd, patch.patches[p].targetStart + patch.patches[p].width);
  for (int row = rowStart; row < rowEnd; ++row) {
    for (int k = patchEnd; k < 64; ++k) {
      real[row][k] = 0.0f;
      if (!lowPower) imag[row][k] = 0.0f;
    }
  }

  // Prediction coefficients per low band.
  float a0r[64] = {}, a0i[64] = {}, a1r[64] = {}, a1i[64] = {};
  float refl[64] = {};
  const int lpcStart = lowPower ? std::max(1, patch.lpcStart - 2) : patch.lpcStart;
  const int lpcEnd = lowPower ? kx : patch.lpcEnd;
  // The covariances of all bands at once, row by row (each band's sums in the same order as a
  // walk down its rows): rows -2 and -1 come from the history, the imaginary parts are zero in
  // low-power mode.
  static constexpr float kZeroRow[64] = {};
  const int kEnd = std::min(lpcEnd, 64);
  float p01r[64] = {}, p01i[64] = {}, p02r[64] = {}, p02i[64] = {}, p11[64] = {}, p12r[64] = {},
        p12i[64] = {}, p22[64] = {};
  for (int n = 0; n < kSbrRows; ++n) {
    const float* xr = real[n];
    const float* xi = lowPower ? kZeroRow : imag[n];
    const float* x1r = n >= 1 ? real[n - 1] : state->lowHistoryRe[1];
    const float* x2r = n >= 2 ? real[n - 2] : state->lowHistoryRe[n];
    const float* x1i = lowPower ? kZeroRow : n >= 1 ? imag[n - 1] : state->lowHistoryIm[1];
    const float* x2i = lowPower ? kZeroRow : n >= 2 ? imag[n - 2] : state->lowHistoryIm[n];
    for (int k = lpcStart; k < kEnd; ++k) {
      // phi(i, j) = sum x(n - i) conj(x(n - j)).
      p01r[k] += xr[k] * x1r[k] + xi[k] * x1i[k];
      p01i[k] += xi[k] * x1r[k] - xr[k] * x1i[k];
      p02r[k] += xr[k] * x2r[k] + xi[k] * x2i[k];
      p02i[k] += xi[k] * x2r[k] - xr[k] * x2i[k];
      p11[k] += x1r[k] * x1r[k] + x1i[k] * x1i[k];
      p12r[k] += x1r[k] * x2r[k] + x1i[k] * x2i[k];
      p12i[k] += x1i[k] * x2r[k] - x1r[k] * x2i[k];
      p22[k] += x2r[k] * x2r[k] + x2i[k] * x2i[k];
    }
  }
  for (int k = lpcStart; k < kEnd; ++k) {
    const float f01r = static_cast<float>(p01r[k]), f01i = static_cast<float>(p01i[k]);
    const float f02r = static_cast<float>(p02r[k]), f02i = static_cast<float>(p02i[k]);
    const float f11 = static_cast<float>(p11[k]), f22 = static_cast<float>(p22[k]);
    const float f12r = static_cast<float>(p12r[k]), f12i = static_cast<float>(p12i[k]);
    const float det = f11 * f22 - (f12r * f12r + f12i * f12i);
    float b1r = 0, b1i = 0, b0r = 0, b0i = 0;
    if (det != 0.0f) {
      // alpha1 = (phi01 phi12 - phi02 phi11) / det
      b1r = ((f01r * f12r - f01i * f12i) - f02r * f11) / det;
      b1i = ((f01r * f12i + f01i * f12r) - f02i * f11) / det;
    }
    if (f11 != 0.0f) {
      // alpha0 = -(phi01 + alpha1 conj(phi12)) / phi11
      b0r = -(f01r + (b1r * f12r + b1i * f12i)) / f11;
      b0i = -(f01i + (b1i * f12r - b1r * f12i)) / f11;
    }
    // Coefficients of magnitude 4 or more are dropped; so are those that are not numbers (the
    // covariances of a band that overflowed give inf / inf), which compare false both ways.
    if (!(b0r * b0r + b0i * b0i < 16.0f) || !(b1r * b1r + b1i * b1i < 16.0f))
      b0r = b0i = b1r = b1i = 0;
    a0r[k] = b0r;
    a0i[k] = b0i;
    a1r[k] = b1r;
    a1i[k] = b1i;
    if (lowPower) {
      float r = f11 != 0.0f ? -f01r / f11 : 0.0f;
      refl[k] = std::min(1.0f, std::max(-1.0f, r));
    }
  }
  float lowDeg[64] = {};
  if (lowPower) {
    for (int k = 2; k < kx && k < 64; ++k) {
      const float c = 1.0f - refl[k - 1] * refl[k - 1];
      if ((k & 1) == 0 && refl[k] < 0.0f) {
        if (refl[k - 1] < 0.0f) {
          lowDeg[k] = 1.0f;
          if (refl[k - 2] > 0.0f) lowDeg[k - 1] = c;
        } else if (refl[k - 2] > 0.0f) {
          lowDeg[k] = c;
        }
      } else if ((k & 1) == 1 && refl[k] > 0.0f) {
        if (refl[k - 1] > 0.0f) {
          lowDeg[k] = 1.0f;
          if (refl[k - 2] < 0.0f) lowDeg[k - 1] = c;
        } else if (refl[k - 2] < 0.0f) {
          lowDeg[k] = c;
        }
      }
    }
    for (int k = 0; k < 64; ++k) degAlias[k] = 0.0f;
  }

  // Each patch row by row over its bands (source bands lie below kx, targets at kx and up, so
  // no band is read after it is written).
  for (int p = 0; p < patch.numPatches; ++p) {
    const SbrPatch& pt = patch.patches[p];
    const int s0 = pt.sourceStart, d0 = pt.targetStart;
    const int width = std::max(0, std::min({static_cast<int>(pt.width), 64 - s0, 64 - d0}));
    if (width == 0) continue;
    float c0r[64], c0i[64], c1r[64], c1i[64];
    for (int i = 0; i < width; ++i) {
      const int src = pt.sourceStart + i;
      const int dst = pt.targetStart + i;
      int q = 0;
      while (q < numNoise - 1 && dst >= patch.noiseBorders[q]) ++q;
      const float b = bw[q];
      c0r[i] = b * a0r[src], c0i[i] = b * a0i[src];
      c1r[i] = b * b * a1r[src], c1i[i] = b * b * a1i[src];
      if (lowPower) degAlias[dst] = i == 0 ? 0.0f : lowDeg[src];
    }
    for (int row = rowStart; row < rowEnd; ++row) {
      const float* xr = real[row] + s0;
      const float* x1r = (row >= 1 ? real[row - 1] : state->lowHistoryRe[1]) + s0;
      const float* x2r =
          (row >= 2 ? real[row - 2] : state->lowHistoryRe[row == 1 ? 1 : 0]) + s0;
      float* yr = real[row] + d0;
      if (lowPower) {
        patchRowReal(width, xr, x1r, x2r, c0r, c1r, yr);
        continue;
      }
      const float* xi = imag[row] + s0;
      const float* x1i = (row >= 1 ? imag[row - 1] : state->lowHistoryIm[1]) + s0;
      const float* x2i =
          (row >= 2 ? imag[row - 2] : state->lowHistoryIm[row == 1 ? 1 : 0]) + s0;
      patchRowComplex(width, xr, xi, x1r, x1i, x2r, x2i, c0r, c0i, c1r, c1i, yr,
                      imag[row] + d0);
    }
  }
  std::memcpy(state->prevBw, bw, sizeof(bw));
  sbrKeepLowHistory(state, real, imag, kx, lowPower);
}

void sbrKeepLowHistory(SbrHfGenState* state, float (*real)[64], float (*imag)[64], int kx,
                       bool lowPower) {
  for (int s = 0; s < 2; ++s) {
    for (int k = 0; k < 64; ++k) {
      state->lowHistoryRe[s][k] = k < kx ? real[30 + s][k] : 0.0f;
      state->lowHistoryIm[s][k] = (k < kx && !lowPower) ? imag[30 + s][k] : 0.0f;
    }
  }
}

}  // namespace sentrava::aac
