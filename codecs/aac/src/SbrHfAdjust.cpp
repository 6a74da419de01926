#include "SbrHfAdjust.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "SbrFreqTables.h"
#include "SbrQmf.h"

namespace sentrava::aac {
namespace {

constexpr float kLimiterGain[4] = {0.50119323f, 1.0f, 1.9952693f, 1e20f};
constexpr float kSmoothing[4] = {0.6666667f, 0.36516383f, 0.14699434f, 0.031830501f};
constexpr float kMaxBoost = 2.5118864f;

int bandOf(const std::uint8_t* table, int count, int k) {
  int b = 0;
  while (b < count - 1 && k >= table[b + 1]) ++b;
  return b;
}

// Low-power aliasing reduction (ISO/IEC 14496-3, the low-power HF adjustment): the real-valued
// bank aliases between neighbouring bands where the low band's spectrum slopes (degree of
// aliasing `deg`, by band relative to kx). Runs of bands whose upper neighbour aliases, in
// frequency bands without a sinusoid, form groups; in a group each energy gain moves toward
// the group's energy-weighted mean by the larger degree of aliasing of the band and its upper
// neighbour, and the group is rescaled to keep its energy.
void reduceAliasing(float* gain, const float* eCurr, const float* deg, const bool* bandHasSine,
                    int m) {
  int groups[64][2];
  int count = 0;
  bool open = false;
  for (int i = 0; i + 1 < m; ++i) {
    if (deg[i + 1] != 0.0f && !bandHasSine[i]) {
      if (!open) {
        groups[count][0] = i;
        open = true;
      }
    } else if (open) {
      groups[count++][1] = bandHasSine[i] ? i : i + 1;
      open = false;
    }
  }
  if (open) groups[count++][1] = m;
  for (int g = 0; g < count; ++g) {
    const int lo = groups[g][0], hi = groups[g][1];
    float energy = 0.0f, target = 0.0f;
    for (int i = lo; i < hi; ++i) {
      energy += eCurr[i];
      target += eCurr[i] * gain[i];
    }
    const float mean = target / (energy + 1e-12f);
    float kept = 0.0f;
    for (int i = lo; i < hi; ++i) {
      const float alpha = i + 1 < m ? std::max(deg[i], deg[i + 1]) : deg[i];
      gain[i] = alpha * mean + (1.0f - alpha) * gain[i];
      kept += gain[i] * eCurr[i];
    }
    const float scale = target / (kept + 1e-12f);
    for (int i = lo; i < hi; ++i) gain[i] *= scale;
  }
}

// What a high-quality row adds: noise where a band has no sinusoid (and the envelope no
// transient), else the sinusoid on the real axis (phases 0 and 2, sign sineRe) or on the
// imaginary axis (phases 1 and 3, sign sineIm times the band's alternating sign).
struct RowAdds {
  bool noise;
  bool realAxis;
  float noiseScale;
  float sineRe;
  float sineIm;
};

// `count` bands of one row, noise table entries from `table` on. Each band's value is the
// same as with the per-band branches (an addition is made or not, never an addition of 0).
void addNoiseAndSines(int count, float* __restrict re, float* __restrict im,
                      const float (*__restrict table)[2], const float* __restrict qf,
                      const float* __restrict sm, const float* __restrict sineSign,
                      const RowAdds& adds) {
  const bool noiseOn = adds.noise, realAxis = adds.realAxis;
  const float noiseScale = adds.noiseScale, sineRe = adds.sineRe, sineIm = adds.sineIm;
  for (int i = 0; i < count; ++i) {
    const bool sine = sm[i] != 0.0f;
    const bool noise = !sine && noiseOn;
    const float r = re[i], m = im[i];
    const float noisyRe = r + table[i][0] * qf[i] * noiseScale;
    const float noisyIm = m + table[i][1] * qf[i];
    const float sineR = r + sineRe * sm[i];
    const float sineI = m + (sineIm * sineSign[i]) * sm[i];
    re[i] = sbrPickBits(noise, noisyRe, sbrPickBits(sine && realAxis, sineR, r));
    im[i] = sbrPickBits(noise, noisyIm, sbrPickBits(sine && !realAxis, sineI, m));
  }
}

}  // namespace

void sbr_hf_adjust(SbrHfAdjState* state, const SbrHeader& header, const SbrFrameData& frame,
                   float (*real)[64], float (*imag)[64], const float* degAlias, bool lowPower) {
  const SbrFreqTables& t = *header.tables;
  const SbrGrid& g = frame.grid;
  const int kx = t.kx;
  const int m = t.k2 - kx;  // bands of the SBR range
  if (m <= 0) return;

  // Sinusoid map: the envelope from which each QMF band (relative to kx) carries a sinusoid.
  int sineStart[64];
  for (int i = 0; i < 64; ++i) sineStart[i] = 5;
  std::uint32_t newMask[3] = {};
  for (int i = 0; i < t.numHigh; ++i) {
    if (!frame.addHarmonic[i]) continue;
    const int mid = (t.highTable[i] + t.highTable[i + 1] - 2 * kx) / 2;
    const bool before = (state->sineMask[i >> 4] >> (i & 15)) & 1;
    if (mid >= 0 && mid < 64) sineStart[mid] = before ? 0 : g.transientEnv;
    newMask[i >> 4] |= 1u << (i & 15);
  }
  std::memcpy(state->sineMask, newMask, sizeof(newMask));

  int envOffset = 0;
  int noiseEnv = 0;
  for (int j = 0; j < g.numEnv; ++j) {
    const int rowStart = 2 * g.envBorder[j], rowEnd = 2 * g.envBorder[j + 1];
    if (g.numNoiseEnv > 1 && g.envBorder[j] >= g.noiseBorder[1]) noiseEnv = 1;
    const bool transient = j == g.transientEnv || j == state->transientCarry;
    const int smoothLength = (header.smoothingMode == 0 && !transient) ? 4 : 0;
    const std::uint8_t* table = t.table(g.freqRes[j]);
    const int bands = t.bandCount(g.freqRes[j]);
    const float* envelope = frame.envelope + envOffset;
    const float* noise = frame.noise + noiseEnv * t.numNoise;
    const float rows = static_cast<float>(rowEnd - rowStart);
    const float invRows = rows > 0 ? 1.0f / rows : 0.0f;

    float eCurr[64], eOrig[64], qOrig[64], gain[64], qm[64], sm[64];
    bool bandHasSine[64];
    // Energies of all bands row by row (each band's sum in the order of its rows).
    float energy[64] = {};
    for (int r = rowStart; r < rowEnd; ++r) {
      const float* re = real[r] + kx;
      if (lowPower) {
        for (int i = 0; i < m; ++i) energy[i] += 2.0f * re[i] * re[i];
      } else {
        const float* im = imag[r] + kx;
        for (int i = 0; i < m; ++i) energy[i] += re[i] * re[i] + im[i] * im[i];
      }
    }
    for (int i = 0; i < m; ++i) eCurr[i] = energy[i] * invRows;
    if (!header.interpolFreq) {
      for (int b = 0; b < bands; ++b) {
        const int lo = table[b] - kx, hi = table[b + 1] - kx;
        float sum = 0.0f;
        for (int i = lo; i < hi; ++i) sum += eCurr[i];
        const float mean = hi > lo ? sum / static_cast<float>(hi - lo) : 0.0f;
        for (int i = lo; i < hi; ++i) eCurr[i] = mean;
      }
    }
    for (int b = 0; b < bands; ++b) {
      const int lo = table[b] - kx, hi = table[b + 1] - kx;
      bool sine = false;
      for (int i = lo; i < hi; ++i) sine = sine || (sineStart[i] != 5 && j >= sineStart[i]);
      for (int i = lo; i < hi; ++i) {
        bandHasSine[i] = sine;
        eOrig[i] = envelope[b];
      }
    }
    for (int i = 0; i < m; ++i) {
      const int q = bandOf(t.noiseTable, t.numNoise, kx + i);
      const float e = eOrig[i], nq = noise[q];
      qOrig[i] = nq;
      qm[i] = e * nq / (1.0f + nq);
      const bool ownSine = sineStart[i] != 5 && j >= sineStart[i];
      sm[i] = ownSine ? e / (1.0f + nq) : 0.0f;
      if (bandHasSine[i]) {
        gain[i] = e * nq / ((1.0f + nq) * (1.0f + eCurr[i]));
      } else if (transient) {
        gain[i] = e / (1.0f + eCurr[i]);
      } else {
        gain[i] = e / ((1.0f + nq) * (1.0f + eCurr[i]));
      }
    }
    // Limiter and boost per limiter band.
    for (int l = 0; l < t.numLimiter; ++l) {
      const int lo = t.limiterTable[l], hi = std::min<int>(t.limiterTable[l + 1], m);
      float a = 1.0f, c = 1.0f;
      for (int i = lo; i < hi; ++i) {
        a += eOrig[i];
        c += eCurr[i];
      }
      float gMax = a / c * kLimiterGain[header.limiterGains & 3];
      if (gMax > 1e10f) gMax = 1e10f;
      for (int i = lo; i < hi; ++i) {
        if (gain[i] > gMax) {
          qm[i] *= gMax / gain[i];
          gain[i] = gMax;
        }
      }
      float d = 0.0f;
      for (int i = lo; i < hi; ++i) {
        d += eCurr[i] * gain[i] + sm[i];
        if (sm[i] == 0.0f && !transient) d += qm[i];
      }
      if (d == 0.0f) d = 1e-12f;
      float boost = a / d;
      if (boost > kMaxBoost) boost = kMaxBoost;
      for (int i = lo; i < hi; ++i) {
        gain[i] *= boost;
        qm[i] *= boost;
        sm[i] *= boost;
      }
    }
    (void)qOrig;
    if (lowPower) reduceAliasing(gain, eCurr, degAlias + kx, bandHasSine, m);
    for (int i = 0; i < m; ++i) {
      gain[i] = std::sqrt(gain[i]);
      qm[i] = std::sqrt(qm[i]);
      sm[i] = std::sqrt(sm[i]);
    }
    if (state->resetPending) {
      std::memcpy(state->prevGain, gain, m * sizeof(float));
      std::memcpy(state->prevNoise, qm, m * sizeof(float));
      state->resetPending = 0;
    }
    // The real-valued bank gives a real subband sample twice the output energy that the
    // complex bank gives a complex sample of the same energy whose parts are independent (an
    // analysed signal's real part holds half its energy, and the bank is scaled for that): so
    // that the noise floor keeps the level of the high-quality mode, the real parts of the
    // noise table are scaled by the square root of 1/2. The patched signal needs nothing (its
    // current energy is measured as 2 re^2), nor do the sinusoids (every other slot only).
    const float noiseScale = lowPower ? 0.70710678f : 1.0f;
    if (!lowPower) {
      // High quality: the row's smoothed gains over all bands first, then the noise or the
      // sinusoid of each band (the same arithmetic as the general loop below).
      for (int r = rowStart, n = 0; r < rowEnd; ++r, ++n) {
        const float cw = n < smoothLength ? kSmoothing[n] : 0.0f;
        float gf[64], qf[64];
        for (int i = 0; i < m; ++i) {
          gf[i] = cw * state->prevGain[i] + (1.0f - cw) * gain[i];
          qf[i] = cw * state->prevNoise[i] + (1.0f - cw) * qm[i];
        }
        float* re = real[r] + kx;
        float* im = imag[r] + kx;
        for (int i = 0; i < m; ++i) {
          re[i] *= gf[i];
          im[i] *= gf[i];
        }
        // Band i takes noise table entry (noiseIndex + 1 + i) mod 512: two contiguous runs.
        const int phase = state->phaseIndex;
        const int index = state->noiseIndex;
        const int firstRun = std::min(m, 511 - index);
        const float sineRe = phase == 0 ? 1.0f : -1.0f;  // used in phases 0 and 2
        const float sineIm = phase == 1 ? 1.0f : -1.0f;  // used in phases 1 and 3
        const float* sineSign = kSbrAlternatingSign.of + (kx & 1);
        const RowAdds adds{!transient, (phase & 1) == 0, noiseScale, sineRe, sineIm};
        addNoiseAndSines(firstRun, re, im, kSbrNoiseTable + index + 1, qf, sm, sineSign, adds);
        addNoiseAndSines(m - firstRun, re + firstRun, im + firstRun, kSbrNoiseTable, qf + firstRun,
                         sm + firstRun, sineSign + firstRun, adds);
        const int next = (index + m) & 511;
        state->noiseIndex = static_cast<decltype(state->noiseIndex)>(next);
        state->phaseIndex = static_cast<std::uint8_t>((state->phaseIndex + 1) & 3);
      }
    }
    for (int r = rowStart, n = 0; r < rowEnd && lowPower; ++r, ++n) {
      const float cw = n < smoothLength ? kSmoothing[n] : 0.0f;
      const int phase = state->phaseIndex;
      int sinesInRow = 0;
      for (int i = 0; i < m; ++i) {
        const int k = kx + i;
        const float gf = cw * state->prevGain[i] + (1.0f - cw) * gain[i];
        const float qf = cw * state->prevNoise[i] + (1.0f - cw) * qm[i];
        state->noiseIndex = (state->noiseIndex + 1) & 511;
        float re = real[r][k] * gf;
        float im = lowPower ? 0.0f : imag[r][k] * gf;
        if (sm[i] == 0.0f) {
          if (!transient) {
            re += kSbrNoiseTable[state->noiseIndex][0] * qf * noiseScale;
            im += kSbrNoiseTable[state->noiseIndex][1] * qf;
          }
        } else {
          const float sign = (k & 1) ? -1.0f : 1.0f;
          switch (phase) {
            case 0: re += sm[i]; break;
            case 1: im += sign * sm[i]; break;
            case 2: re -= sm[i]; break;
            default: im -= sign * sm[i]; break;
          }
        }
        if (lowPower && (phase & 1)) {
          // Phases 1 and 3 leak into the real parts of the neighbours.
          const float sign = ((phase == 1) == ((k & 1) == 0)) ? 1.0f : -1.0f;
          if (sm[i] != 0.0f) ++sinesInRow;
          if (sinesInRow <= 16) {
            const float below = i > 0 ? sm[i - 1] : 0.0f;
            const float above = i + 1 < m ? sm[i + 1] : 0.0f;
            re += sign * 0.00815f * (below - above);
            if (i == 0 && kx > 0) real[r][kx - 1] -= sign * 0.00815f * sm[0];
          }
        }
        real[r][k] = re;
        if (!lowPower) imag[r][k] = im;
      }
      state->phaseIndex = static_cast<std::uint8_t>((state->phaseIndex + 1) & 3);
    }
    std::memcpy(state->prevGain, gain, m * sizeof(float));
    std::memcpy(state->prevNoise, qm, m * sizeof(float));
    envOffset += bands;
  }
  state->transientCarry = g.transientEnv == g.numEnv ? 0 : -1;
}

}  // namespace sentrava::aac
