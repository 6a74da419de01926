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
  for (int k = lpcStart; k < lpcEnd && k < 64; ++k) {
    // x(-2), x(-1) from the history, then rows 0 to 37.
    double p01r = 0, p01i = 0, p02r = 0, p02i = 0, p11 = 0, p12r = 0, p12i = 0, p22 = 0;
    float x2r = state->lowHistoryRe[0][k], x1r = state->lowHistoryRe[1][k];
    float x2i = lowPower ? 0.0f : state->lowHistoryIm[0][k];
    float x1i = lowPower ? 0.0f : state->lowHistoryIm[1][k];
    for (int n = 0; n < kSbrRows; ++n) {
      const float xr = real[n][k];
      const float xi = lowPower ? 0.0f : imag[n][k];
      // phi(i, j) = sum x(n - i) conj(x(n - j)).
      p01r += xr * x1r + xi * x1i;
      p01i += xi * x1r - xr * x1i;
      p02r += xr * x2r + xi * x2i;
      p02i += xi * x2r - xr * x2i;
      p11 += x1r * x1r + x1i * x1i;
      p12r += x1r * x2r + x1i * x2i;
      p12i += x1i * x2r - x1r * x2i;
      p22 += x2r * x2r + x2i * x2i;
      x2r = x1r;
      x2i = x1i;
      x1r = xr;
      x1i = xi;
    }
    const float f01r = static_cast<float>(p01r), f01i = static_cast<float>(p01i);
    const float f02r = static_cast<float>(p02r), f02i = static_cast<float>(p02i);
    const float f11 = static_cast<float>(p11), f22 = static_cast<float>(p22);
    const float f12r = static_cast<float>(p12r), f12i = static_cast<float>(p12i);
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
    if (b0r * b0r + b0i * b0i >= 16.0f || b1r * b1r + b1i * b1i >= 16.0f) b0r = b0i = b1r = b1i = 0;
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

  for (int p = 0; p < patch.numPatches; ++p) {
    const SbrPatch& pt = patch.patches[p];
    for (int i = 0; i < pt.width; ++i) {
      const int src = pt.sourceStart + i;
      const int dst = pt.targetStart + i;
      if (dst >= 64 || src >= 64) continue;
      int q = 0;
      while (q < numNoise - 1 && dst >= patch.noiseBorders[q]) ++q;
      const float b = bw[q];
      const float c0r = b * a0r[src], c0i = b * a0i[src];
      const float c1r = b * b * a1r[src], c1i = b * b * a1i[src];
      for (int row = rowStart; row < rowEnd; ++row) {
        const float xr = real[row][src];
        const float x1r = row >= 1 ? real[row - 1][src] : state->lowHistoryRe[1][src];
        const float x2r =
            row >= 2 ? real[row - 2][src] : state->lowHistoryRe[row == 1 ? 1 : 0][src];
        if (lowPower) {
          real[row][dst] = xr + c0r * x1r + c1r * x2r;
        } else {
          const float xi = imag[row][src];
          const float x1i = row >= 1 ? imag[row - 1][src] : state->lowHistoryIm[1][src];
          const float x2i =
              row >= 2 ? imag[row - 2][src] : state->lowHistoryIm[row == 1 ? 1 : 0][src];
          real[row][dst] = xr + (c0r * x1r - c0i * x1i) + (c1r * x2r - c1i * x2i);
          imag[row][dst] = xi + (c0r * x1i + c0i * x1r) + (c1r * x2i + c1i * x2r);
        }
      }
      if (lowPower) degAlias[dst] = i == 0 ? 0.0f : lowDeg[src];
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
