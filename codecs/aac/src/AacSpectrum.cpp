#include "AacSpectrum.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace sentrava::aac {
namespace {

constexpr int kPowEntries = 8192;

struct Tables {
  float sfGain[256];
  float pow43[kPowEntries];
  float smallSigned[33];  // sign(v) |v|^(4/3), v -16 to 16
  float intensity[201];   // 0.5^(p / 4), p -100 to 100
  float noiseGain[256];   // 2^(e / 4)
  float tns[2][101];
};

const Tables& tables() {
  static Tables* t = [] {
    auto* t = new Tables;
    for (int i = 0; i < 256; ++i) t->sfGain[i] = static_cast<float>(std::pow(2.0, (i - 100) / 4.0));
    for (int i = 0; i < kPowEntries; ++i)
      t->pow43[i] = static_cast<float>(std::cbrt(static_cast<double>(i)) * i);
    for (int v = -16; v <= 16; ++v) t->smallSigned[v + 16] = v < 0 ? -t->pow43[-v] : t->pow43[v];
    for (int p = -100; p <= 100; ++p)
      t->intensity[p + 100] = static_cast<float>(std::pow(0.5, p / 4.0));
    for (int e = 0; e < 256; ++e) t->noiseGain[e] = static_cast<float>(std::pow(2.0, e / 4.0));
    // Dequantisation of tns_decode_coef (ISO/IEC 13818-7 clause 14.3).
    const double halfPi = std::acos(-1.0) / 2.0;
    for (int res = 0; res < 2; ++res) {
      const int bits = res + 3;
      const double iqfacPos = ((1 << (bits - 1)) - 0.5) / halfPi;
      const double iqfacNeg = ((1 << (bits - 1)) + 0.5) / halfPi;
      for (int i = 0; i <= 100; ++i) {
        int q = i - 50;
        t->tns[res][i] = static_cast<float>(std::sin(q / (q >= 0 ? iqfacPos : iqfacNeg)));
      }
    }
    return t;
  }();
  return *t;
}

inline std::uint32_t bitsOf(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
inline float floatOf(std::uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
inline float truncate16(float x) { return floatOf(bitsOf(x) & 0xFFFF0000u); }

// Window start of every window of a short frame in group order, and per-window iteration.
template <typename F>
void forEachBandWindow(const AacChannel& ch, F&& f) {
  const bool shortWindow = ch.windowSequence == kEightShort;
  const int windowLength = shortWindow ? 128 : 1024;
  int window = 0;
  for (int g = 0; g < ch.numGroups; ++g) {
    for (int w = 0; w < ch.groupLength[g]; ++w) {
      for (int sfb = 0; sfb < ch.maxSfb; ++sfb) {
        f(g, sfb, (window + w) * windowLength + ch.bands->offset[sfb], ch.bands->width[sfb]);
      }
    }
    window += ch.groupLength[g];
  }
}

bool msSignalled(const AacChannel& first, int g, int sfb) {
  return first.ms.maskPresent == 2 || (first.ms.maskPresent == 1 && first.ms.used[g][sfb]);
}

}  // namespace

const float* smallDequantised() { return tables().smallSigned; }
const float* scaleFactorGains() { return tables().sfGain; }
const float* dequantisedMagnitudes() { return tables().pow43; }
float scaleFactorGain(int sf) { return tables().sfGain[std::clamp(sf, 0, 255)]; }
float dequantisedMagnitude(int q) {
  if (q < kPowEntries) return tables().pow43[q];
  return static_cast<float>(std::cbrt(static_cast<double>(q)) * q);
}
float tnsCoefficient(int coefRes, int index) {
  return tables().tns[coefRes & 1][std::clamp(index, 0, 100)];
}
float noiseNormaliser(int width) {
  return static_cast<float>(0.99967277 * std::sqrt(3.0 / (width / 4.0)));
}

std::uint32_t noiseStep(std::uint32_t s) {
  s = ((s >> 1) & 0x3FFFFFu) | (s & 0xFF800000u);
  return s ^ ((s & 0x800u) ? 0x50B779u : 0x2CA2B6u);
}

float round16(float x) { return floatOf((bitsOf(x) + 0x8000u) & 0xFFFF0000u); }

void inverseQuantise(const AacChannelSlot& slot) {
  AacChannel& ch = *slot.channel;
  const Tables& t = tables();
  float* coefficients = ch.spectrum;
  std::memset(coefficients, 0, 1024 * sizeof(float));
  if (!ch.bands) return;
  forEachBandWindow(ch, [&](int g, int sfb, int start, int width) {
    int cb = ch.codebook[g][sfb];
    if (cb < 1 || cb > 11) return;
    const float gain = t.sfGain[std::clamp<int>(ch.value[g][sfb], 0, 255)];
    const std::int32_t* q = slot.quant + start;
    float* x = coefficients + start;
    for (int k = 0; k < width; ++k) {
      std::int32_t v = q[k];
      if (v == 0) continue;
      int m = v < 0 ? -v : v;
      float mag = m < kPowEntries ? t.pow43[m] : dequantisedMagnitude(m);
      x[k] = (v < 0 ? -mag : mag) * gain;
    }
  });
}

void applyMidSide(AacChannel& first, AacChannel& second) {
  if (first.ms.maskPresent == 0) return;
  forEachBandWindow(first, [&](int g, int sfb, int start, int width) {
    if (!msSignalled(first, g, sfb)) return;
    int cb0 = first.codebook[g][sfb];
    int cb1 = second.codebook[g][sfb];
    if (cb1 == kIntensityOutOfPhase || cb1 == kIntensityInPhase) return;
    if (cb0 == kNoiseCodebook || cb1 == kNoiseCodebook) return;
    float* __restrict l = first.spectrum + start;  // the two channels never overlap
    float* __restrict r = second.spectrum + start;
    for (int k = 0; k < width; ++k) {
      const float a = l[k], b = r[k];
      l[k] = a + b;
      r[k] = a - b;
    }
  });
}

void applyIntensity(AacChannel& first, AacChannel& second) {
  const Tables& t = tables();
  forEachBandWindow(second, [&](int g, int sfb, int start, int width) {
    int cb = second.codebook[g][sfb];
    if (cb != kIntensityOutOfPhase && cb != kIntensityInPhase) return;
    int p = std::clamp<int>(second.value[g][sfb], -100, 100);
    float scale = t.intensity[p + 100];
    if (cb == kIntensityOutOfPhase) scale = -scale;
    // invert_intensity: only per-band M/S flags invert (not ms_mask_present 2).
    if (first.ms.maskPresent == 1 && first.ms.used[g][sfb]) scale = -scale;
    const float* l = first.spectrum + start;
    float* r = second.spectrum + start;
    for (int k = 0; k < width; ++k) r[k] = scale * l[k];
  });
}

void applyNoise(AacChannel& first, AacChannel* second, std::uint32_t* noiseState) {
  const Tables& t = tables();
  // Generator state before each noise band of the first channel, by window and band.
  std::uint32_t remembered[8][kMaxBands];
  auto fill = [&](AacChannel& ch, bool isSecond) {
    int windowIndex = 0;
    const bool shortWindow = ch.windowSequence == kEightShort;
    const int windowLength = shortWindow ? 128 : 1024;
    for (int g = 0; g < ch.numGroups; ++g) {
      for (int w = 0; w < ch.groupLength[g]; ++w, ++windowIndex) {
        for (int sfb = 0; sfb < ch.maxSfb; ++sfb) {
          if (ch.codebook[g][sfb] != kNoiseCodebook) continue;
          if (!isSecond && second) remembered[windowIndex][sfb] = *noiseState;
          // Correlated noise: the second channel repeats the first channel's sequence for this
          // band, and then carries on with its own.
          const bool repeat =
              isSecond && first.codebook[g][sfb] == kNoiseCodebook && msSignalled(first, g, sfb);
          const std::uint32_t own = *noiseState;
          if (repeat) *noiseState = remembered[windowIndex][sfb];
          const int width = ch.bands->width[sfb];
          const int e = std::clamp<int>(ch.value[g][sfb], 0, 255);
          const float scale = noiseNormaliser(width) * t.noiseGain[e];
          float* x = ch.spectrum + windowIndex * windowLength + ch.bands->offset[sfb];
          std::uint32_t s = *noiseState;
          for (int k = 0; k < width; ++k) {
            s = noiseStep(s);
            x[k] = scale * (floatOf(s) - 1.4998753f);
          }
          *noiseState = repeat ? own : s;
        }
      }
    }
  };
  fill(first, false);
  if (second) fill(*second, true);
}

void applyPrediction(AacChannel& ch) {
  PredictionInfo& p = ch.prediction;
  auto resetAll = [&] {
    for (PredictorState& s : p.state) s = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f};
  };
  if (ch.windowSequence == kEightShort || !p.initialised) {
    resetAll();
    p.initialised = 1;
    if (ch.windowSequence == kEightShort) return;
  }
  const BandTable& bands = *ch.bands;
  const float a = 0.953125f;
  const float alpha = 0.90625f;
  for (int sfb = 0; sfb < p.limit; ++sfb) {
    const bool predicted = p.present && p.used[sfb];
    const int start = bands.offset[sfb];
    const int end = std::min<int>(bands.offset[sfb + 1], kPredictors);
    for (int k = start; k < end; ++k) {
      PredictorState& s = p.state[k];
      // A predictor whose energy has decayed to (near) silence predicts nothing; this also keeps
      // a zero energy from turning the spectrum into NaN.
      const float k1 = s.energy0 > 1.0f ? round16(a / s.energy0) * s.cor0 : 0.0f;
      if (predicted) {
        const float k2 = s.energy1 > 1.0f ? round16(a / s.energy1) * s.cor1 : 0.0f;
        ch.spectrum[k] += round16(k1 * s.r0 + k2 * s.r1);
      }
      const float x = ch.spectrum[k];
      const float e1 = x - k1 * s.r0;
      s.energy0 = truncate16(alpha * s.energy0 + 0.5f * (s.r0 * s.r0 + x * x));
      s.cor0 = truncate16(alpha * s.cor0 + s.r0 * x);
      s.energy1 = truncate16(alpha * s.energy1 + 0.5f * (s.r1 * s.r1 + e1 * e1));
      s.cor1 = truncate16(alpha * s.cor1 + s.r1 * e1);
      s.r1 = truncate16(a * (s.r0 - k1 * x));
      s.r0 = truncate16(a * x);
    }
  }
  if (p.present && p.reset && p.resetGroup > 0) {
    for (int k = p.resetGroup - 1; k < kPredictors; k += 30)
      p.state[k] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f};
  }
}

void applyTns(AacChannel& ch) {
  const TnsInfo& t = ch.tns;
  if (!t.present || !ch.bands) return;
  const bool shortWindow = ch.windowSequence == kEightShort;
  const int windows = shortWindow ? 8 : 1;
  const int windowLength = shortWindow ? 128 : 1024;
  const int limit = std::min(ch.maxSfb, t.maxBand);
  const BandTable& bands = *ch.bands;
  for (int w = 0; w < windows; ++w) {
    int top = ch.numSwb;
    for (int f = 0; f < t.nFilt[w]; ++f) {
      const TnsFilter& filter = t.filter[w][f];
      const int bottom = std::max(top - filter.length, 0);
      const int order = std::min(filter.order, t.maxOrder);
      const int startBand = std::min(bottom, limit);
      const int endBand = std::min(top, limit);
      top = bottom;
      if (order == 0) continue;
      const int start = bands.offset[startBand];
      const int end = bands.offset[endBand];
      if (end <= start) continue;
      // Reflection to direct form (step-up recursion of tns_decode_coef).
      float lpc[33] = {1.0f};
      float tmp[33];
      for (int m = 1; m <= order; ++m) {
        const float k = tnsCoefficient(t.coefRes[w], filter.coef[m - 1]);
        for (int i = 1; i < m; ++i) tmp[i] = lpc[i] + k * lpc[m - i];
        for (int i = 1; i < m; ++i) lpc[i] = tmp[i];
        lpc[m] = k;
      }
      // The all-pole filter's state is its own last outputs, which stand in x behind the
      // position (the filter works in place): y[i] = x[i] - sum_j lpc[j] y[i - j], with a zero
      // state before the first output.
      float* x = ch.spectrum + w * windowLength;
      const int count = end - start;
      const int stepDir = filter.direction ? -1 : 1;
      float* at = x + (filter.direction ? end - 1 : start);
      const int warm = std::min(order, count);
      for (int i = 0; i < warm; ++i, at += stepDir) {
        float y = *at;
        for (int j = 0; j < order; ++j) y -= lpc[j + 1] * (j < i ? at[-(j + 1) * stepDir] : 0.0f);
        *at = y;
      }
      for (int i = warm; i < count; ++i, at += stepDir) {
        float y = *at;
        for (int j = 0; j < order; ++j) y -= lpc[j + 1] * at[-(j + 1) * stepDir];
        *at = y;
      }
    }
  }
}

}  // namespace sentrava::aac
