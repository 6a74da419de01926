#include "SbrPs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "SbrConstMath.h"
#include "SbrHuffman.h"

namespace sentrava::aac {
namespace {

constexpr int kParamsPerMode[3] = {10, 20, 34};
constexpr int kFixedEnvelopes[4] = {0, 1, 2, 4};

// Stereo bands 0 to 9 are hybrid bands, in this order, with these parameter indexes.
constexpr int kStereoHybrid[10] = {4, 5, 0, 1, 2, 3, 7, 6, 8, 9};
constexpr int kStereoParam[22] = {1, 0,  0,  1,  2,  3,  4,  5,  6,  7,  8,
                                  9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
// Stereo bands 10 to 21: QMF band ranges [start, end).
constexpr int kStereoQmf[12][2] = {{3, 4},  {4, 5},   {5, 6},   {6, 7},   {7, 8},   {8, 9},
                                   {9, 11}, {11, 14}, {14, 18}, {18, 23}, {23, 35}, {35, 64}};

// IID scale factors sqrt(2 / (1 + 10^(q/10))) for the standard's quantisation steps in dB.
constexpr int kIidSteps[15] = {-25, -18, -14, -10, -7, -4, -2, 0, 2, 4, 7, 10, 14, 18, 25};
constexpr int kIidFineSteps[31] = {-50, -45, -40, -35, -30, -25, -22, -19, -16, -13, -10,
                                   -8,  -6,  -4,  -2,  0,   2,   4,   6,   8,   10,  13,
                                   16,  19,  22,  25,  30,  35,  40,  45,  50};
// ICC angles alpha = arccos(rho) / 2 for the standard's eight coherence values.
constexpr float kIccAngle[8] = {0.0f,      0.178428f, 0.285667f, 0.463072f,
                                0.597163f, 0.785398f, 1.100309f, 1.570796f};

constexpr float kAllpassCoeff[3] = {0.65143907f, 0.56471813f, 0.48954165f};
constexpr int kAllpassDelay[3] = {3, 4, 5};
constexpr double kAllpassQ[3] = {0.43, 0.75, 0.347};
constexpr double kFractQ = 0.39;
// Centre frequencies (in QMF bands) of the ten hybrid bands, by hybrid band index.
constexpr double kHybridCentre[10] = {1.0 / 8,  3.0 / 8,  5.0 / 8,  7.0 / 8,  -3.0 / 8,
                                      -1.0 / 8, 14.0 / 8, 10.0 / 8, 18.0 / 8, 22.0 / 8};
constexpr float kHybrid8[7] = {0.0074608293f, 0.02270421f, 0.04546866f, 0.07266114f,
                               0.098851085f,  0.1179371f,  0.125f};

// The stereo band of each of the 71 bands (hybrid bands 0 to 9, then QMF bands 3 to 63).
struct BandStereo {
  std::uint8_t of[71];
};
constexpr BandStereo makeBandStereo() {
  BandStereo t{};
  for (int sb = 0; sb < 10; ++sb) t.of[kStereoHybrid[sb]] = static_cast<std::uint8_t>(sb);
  for (int sb = 10; sb < kPsStereoBands; ++sb)
    for (int k = kStereoQmf[sb - 10][0]; k < kStereoQmf[sb - 10][1]; ++k)
      t.of[k + 7] = static_cast<std::uint8_t>(sb);
  return t;
}
constexpr BandStereo kBandStereo = makeBandStereo();
// The parameter band of each of the 71 bands.
constexpr BandStereo makeBandParam() {
  BandStereo t{};
  for (int b = 0; b < kPsBands; ++b)
    t.of[b] = static_cast<std::uint8_t>(kStereoParam[kBandStereo.of[b]]);
  return t;
}
constexpr BandStereo kBandParam = makeBandParam();

struct PsTables {
  float fractRe[71], fractIm[71];
  float qRe[3][kPsAllpassLanes], qIm[3][kPsAllpassLanes];  // zero in the two pad lanes
  float linkCoeff[3][kPsAllpassLanes];  // link coefficient times the band's decay slope
  float h8Re[8][13], h8Im[8][13];
  float scale[15], scaleFine[31];
};

constexpr double constPow10(double x) {
  // 10^x = e^(x ln 10)
  const double y = x * 2.30258509299404568402;
  double term = 1, sum = 1;
  for (int n = 1; n < 60; ++n) {
    term *= y / n;
    sum += term;
  }
  return sum;
}
constexpr double constSqrt(double x) {
  double r = x > 1 ? x : 1;
  for (int i = 0; i < 60; ++i) r = 0.5 * (r + x / r);
  return r;
}

constexpr PsTables makePsTables() {
  PsTables t{};
  for (int b = 0; b < 71; ++b) {
    const double f = b < 10 ? kHybridCentre[b] : (b - 10 + 3) + 0.5;
    t.fractRe[b] = static_cast<float>(constmath::cos(-kPi * kFractQ * f));
    t.fractIm[b] = static_cast<float>(constmath::sin(-kPi * kFractQ * f));
    if (b >= kPsAllpassBands) continue;
    const int k = b < 10 ? -1 : b - 7;  // QMF band, or -1 for a hybrid band
    float decay = k < 4 ? 1.0f : 1.15f - 0.05f * static_cast<float>(k);
    if (decay < 0.0f) decay = 0.0f;
    for (int m = 0; m < 3; ++m) {
      t.qRe[m][b] = static_cast<float>(constmath::cos(-kPi * kAllpassQ[m] * f));
      t.qIm[m][b] = static_cast<float>(constmath::sin(-kPi * kAllpassQ[m] * f));
      t.linkCoeff[m][b] = kAllpassCoeff[m] * decay;
    }
  }
  for (int k = 0; k < 8; ++k) {
    for (int n = 0; n < 13; ++n) {
      const float g = kHybrid8[n < 7 ? n : 12 - n];
      const double a = 2 * kPi / 8 * (k + 0.5) * (n - 6);
      t.h8Re[k][n] = static_cast<float>(g * constmath::cos(a));
      t.h8Im[k][n] = static_cast<float>(g * constmath::sin(a));
    }
  }
  for (int i = 0; i < 15; ++i)
    t.scale[i] = static_cast<float>(constSqrt(2.0 / (1.0 + constPow10(kIidSteps[i] / 10.0))));
  for (int i = 0; i < 31; ++i)
    t.scaleFine[i] =
        static_cast<float>(constSqrt(2.0 / (1.0 + constPow10(kIidFineSteps[i] / 10.0))));
  return t;
}

constexpr PsTables kPs = makePsTables();

int readEscapedCount(SbrBitReader* r) {
  int n = static_cast<int>(sbr_getbits(r, 4));
  if (n == 15) n += static_cast<int>(sbr_getbits(r, 8));
  return n;
}

}  // namespace

int ps_create(PsState* state, PsData* data, int numSlots) {
  std::memset(static_cast<void*>(data), 0, sizeof(*data));
  data->numSlots = numSlots;
  state->data = data;
  for (int b = 0; b < kPsBands; ++b) {
    state->h[0][b] = state->h[1][b] = 1.0f;
    state->h[2][b] = state->h[3][b] = 0.0f;
  }
  return 0;
}

int ps_read_data(PsData* d, SbrBitReader* r, int bitsAvailable) {
  const int start = sbr_reader_bits_used(r);
  if (sbr_getbits(r, 1)) {  // enable_ps_header
    d->headerSeen = true;
    d->enableIid = static_cast<int>(sbr_getbits(r, 1));
    if (d->enableIid) {
      int mode = static_cast<int>(sbr_getbits(r, 3));
      d->fineIid = mode >= 3 ? 1 : 0;
      if (mode >= 3) mode -= 3;
      d->iidMode = mode;
    }
    d->enableIcc = static_cast<int>(sbr_getbits(r, 1));
    if (d->enableIcc) {
      int mode = static_cast<int>(sbr_getbits(r, 3));
      if (mode > 2) mode -= 3;
      d->iccMode = mode;
    }
    d->enableExt = static_cast<int>(sbr_getbits(r, 1));
  }
  d->frameClass = static_cast<int>(sbr_getbits(r, 1));
  const int envIdx = static_cast<int>(sbr_getbits(r, 2));
  d->numEnv = d->frameClass ? envIdx + 1 : kFixedEnvelopes[envIdx];
  if (d->frameClass)
    for (int e = 1; e <= d->numEnv; ++e) d->border[e] = static_cast<int>(sbr_getbits(r, 5)) + 1;
  if (d->iidMode > 2 || d->iccMode > 2 || !d->headerSeen) {
    d->valid = 0;
    const int used = sbr_reader_bits_used(r) - start;
    if (bitsAvailable > used) sbr_skip_bits(r, bitsAvailable - used);
    return sbr_reader_bits_used(r) - start;
  }
  for (int e = 0; e < d->numEnv; ++e) {
    if (d->enableIid) {
      d->iidDt[e] = static_cast<int>(sbr_getbits(r, 1));
      const SbrBook book = d->fineIid
                               ? (d->iidDt[e] ? SbrBook::kPsIidDtFine : SbrBook::kPsIidDfFine)
                               : (d->iidDt[e] ? SbrBook::kPsIidDt : SbrBook::kPsIidDf);
      const std::int8_t* tree = sbrBookTree(book);
      for (int i = 0; i < kParamsPerMode[d->iidMode]; ++i)
        d->iid[e][i] = sbr_huffman_decode(tree, r);
    }
  }
  for (int e = 0; e < d->numEnv; ++e) {
    if (d->enableIcc) {
      d->iccDt[e] = static_cast<int>(sbr_getbits(r, 1));
      const std::int8_t* tree = sbrBookTree(d->iccDt[e] ? SbrBook::kPsIccDt : SbrBook::kPsIccDf);
      for (int i = 0; i < kParamsPerMode[d->iccMode]; ++i)
        d->icc[e][i] = sbr_huffman_decode(tree, r);
    }
  }
  if (d->enableExt) {
    const int bytes = readEscapedCount(r);
    sbr_skip_bits(r, 8 * bytes);
  }
  d->valid = 1;
  return sbr_reader_bits_used(r) - start;
}

namespace {

// Delta decoding of one parameter over the envelopes, limited after every addition.
void decodeParameter(std::int32_t (*values)[34], const std::int32_t* dt, std::int32_t* prev,
                     int numEnv, int mode, int lo, int hi) {
  const int n = kParamsPerMode[mode];
  const int stride = mode == 0 ? 2 : 1;
  for (int e = 0; e < numEnv; ++e) {
    const std::int32_t* ref = e == 0 ? prev : values[e - 1];
    std::int32_t decoded[34];
    for (int i = 0; i < n; ++i) {
      int v = values[e][i];
      if (dt[e]) {
        v += ref[i * stride];
      } else if (i > 0) {
        v += decoded[i - 1];
      }
      decoded[i] = std::clamp(v, lo, hi);
    }
    // Ten-parameter values are kept at 20-band resolution, each repeated for two bands.
    if (mode == 0) {
      for (int i = 0; i < 10; ++i) values[e][2 * i] = values[e][2 * i + 1] = decoded[i];
    } else {
      for (int i = 0; i < n; ++i) values[e][i] = decoded[i];
    }
  }
}

// The 34-band to 20-band mapping of the standard's baseline decoder, truncating toward zero.
void map34To20(std::int32_t* v) {
  std::int32_t o[20];
  o[0] = (2 * v[0] + v[1]) / 3;
  o[1] = (v[1] + 2 * v[2]) / 3;
  o[2] = (2 * v[3] + v[4]) / 3;
  o[3] = (v[4] + 2 * v[5]) / 3;
  o[4] = (v[6] + v[7]) / 2;
  o[5] = (v[8] + v[9]) / 2;
  o[6] = v[10];
  o[7] = v[11];
  o[8] = (v[12] + v[13]) / 2;
  o[9] = (v[14] + v[15]) / 2;
  o[10] = v[16];
  o[11] = v[17];
  o[12] = v[18];
  o[13] = v[19];
  o[14] = (v[20] + v[21]) / 2;
  o[15] = (v[22] + v[23]) / 2;
  o[16] = (v[24] + v[25]) / 2;
  o[17] = (v[26] + v[27]) / 2;
  o[18] = (v[28] + v[29] + v[30] + v[31]) / 4;
  o[19] = (v[32] + v[33]) / 2;
  std::memcpy(v, o, sizeof(o));
}

}  // namespace

void ps_decode_frame(PsData* d) {
  const int slots = d->numSlots;
  if (!d->valid) d->numEnv = 0;
  const int iidMax = d->fineIid ? 15 : 7;
  if (d->numEnv > 0) {
    if (d->enableIid) {
      decodeParameter(d->iid, d->iidDt, d->prevIid, d->numEnv, d->iidMode, -iidMax, iidMax);
    } else {
      for (int e = 0; e < d->numEnv; ++e) std::memset(d->iid[e], 0, sizeof(d->iid[e]));
    }
    if (d->enableIcc) {
      decodeParameter(d->icc, d->iccDt, d->prevIcc, d->numEnv, d->iccMode, 0, 7);
    } else {
      for (int e = 0; e < d->numEnv; ++e) std::memset(d->icc[e], 0, sizeof(d->icc[e]));
    }
  }
  if (d->numEnv == 0) {
    d->numEnv = 1;
    d->frameClass = 0;
    std::memcpy(d->iid[0], d->enableIid ? d->prevIid : d->iid[0], sizeof(d->iid[0]));
    std::memcpy(d->icc[0], d->enableIcc ? d->prevIcc : d->icc[0], sizeof(d->icc[0]));
    if (!d->enableIid) std::memset(d->iid[0], 0, sizeof(d->iid[0]));
    if (!d->enableIcc) std::memset(d->icc[0], 0, sizeof(d->icc[0]));
  }
  std::memcpy(d->prevIid, d->iid[d->numEnv - 1], sizeof(d->prevIid));
  std::memcpy(d->prevIcc, d->icc[d->numEnv - 1], sizeof(d->prevIcc));
  d->border[0] = 0;
  if (d->frameClass == 0) {
    for (int e = 1; e <= d->numEnv; ++e) d->border[e] = e * slots / d->numEnv;
  } else {
    if (d->border[d->numEnv] < slots && d->numEnv < 5) {
      std::memcpy(d->iid[d->numEnv], d->iid[d->numEnv - 1], sizeof(d->iid[0]));
      std::memcpy(d->icc[d->numEnv], d->icc[d->numEnv - 1], sizeof(d->icc[0]));
      ++d->numEnv;
      d->border[d->numEnv] = slots;
    }
    d->border[d->numEnv] = slots;
    for (int e = 1; e < d->numEnv; ++e) {
      d->border[e] = std::min(d->border[e], slots - d->numEnv + e);
      d->border[e] = std::max(d->border[e], d->border[e - 1] + 1);
    }
  }
  for (int e = 0; e < d->numEnv; ++e) {
    if (d->iidMode == 2) map34To20(d->iid[e]);
    if (d->iccMode == 2) map34To20(d->icc[e]);
  }
}

void ps_start_envelope(PsState* s, int env) {
  const PsData& d = *s->data;
  const int length = std::max(1, d.border[env + 1] - d.border[env]);
  const int centre = d.fineIid ? 15 : 7;
  const float* scale = d.fineIid ? kPs.scaleFine : kPs.scale;
  float target[4][kPsStereoBands];
  for (int b = 0; b < kPsStereoBands; ++b) {
    const int p = kStereoParam[b];
    const int i = std::clamp(d.iid[env][p], -centre, centre);
    const int c = std::clamp(d.icc[env][p], 0, 7);
    const float c1 = scale[centre + i];
    const float c2 = scale[centre - i];
    const float alpha = kIccAngle[c];
    const float beta = alpha * (c1 - c2) / 1.4142135f;
    target[0][b] = c2 * std::cos(alpha + beta);
    target[1][b] = c1 * std::cos(beta - alpha);
    target[2][b] = c2 * std::sin(alpha + beta);
    target[3][b] = c1 * std::sin(beta - alpha);
  }
  for (int m = 0; m < 4; ++m)
    for (int b = 0; b < kPsBands; ++b)
      s->hStep[m][b] = (target[m][kBandStereo.of[b]] - s->h[m][b]) / static_cast<float>(length);
}

namespace {

// Clears the decorrelator histories of QMF bands [from, to), which were inactive until now.
void clearDecorrelatorBands(PsState* s, int from, int to) {
  for (int k = std::max(from, 3); k < to && k < 64; ++k) {
    const int b = k + 7;
    if (b < kPsAllpassBands) {
      for (int t = 0; t < 2; ++t) s->preDelayRe[t][b] = s->preDelayIm[t][b] = 0.0f;
      for (int m = 0; m < 3; ++m)
        for (int t = 0; t < 5; ++t) s->allpassRe[m][t][b] = s->allpassIm[m][t][b] = 0.0f;
    } else if (k < 35) {
      for (int t = 0; t < 14; ++t) s->longDelayRe[t][k - 23] = s->longDelayIm[t][k - 23] = 0.0f;
    } else {
      s->slotDelayRe[k - 35] = s->slotDelayIm[k - 35] = 0.0f;
    }
  }
}

// Bit masks of the bands: kKeepMask + kPsBands + 1 - from keeps bands below `from`.
struct KeepMask {
  std::uint32_t bits[2 * (kPsBands + 1)];
};
constexpr KeepMask makeKeepMask() {
  KeepMask t{};
  for (int i = 0; i < kPsBands + 1; ++i) t.bits[i] = 0xffffffffu;
  return t;
}
alignas(16) constexpr KeepMask kKeepMask = makeKeepMask();

// The transient gains of the 20 parameter bands from their powers, the detector's state
// renewed; the quotient is formed for every band and used where the smoothed peak difference
// exceeds the smoothed power. Three loops without a branch (with the quotient and the choice in
// one loop the compiler branches around the division), in a function of their own: inlined,
// the compiler carries values from one loop into the next and vectorises none of them.
[[gnu::noinline]] void transientGains(const float* __restrict power, float* __restrict peakDecay,
                                      float* __restrict smoothPeakDiff,
                                      float* __restrict smoothPower, float* __restrict gain) {
  alignas(16) float smooth[20], limit[20], ratio[20];
  for (int p = 0; p < 20; ++p) {
    const float decayed = 0.765928328f * peakDecay[p];
    const float peak = sbrPickBits(power[p] < decayed, decayed, power[p]);  // std::max
    const float peakDiff = smoothPeakDiff[p] + ((peak - power[p]) - smoothPeakDiff[p]) * 0.25f;
    smooth[p] = smoothPower[p] + (power[p] - smoothPower[p]) * 0.25f;
    peakDecay[p] = peak;
    smoothPeakDiff[p] = peakDiff;
    smoothPower[p] = smooth[p];
    limit[p] = 1.5f * peakDiff;
  }
  for (int p = 0; p < 20; ++p) ratio[p] = smooth[p] / limit[p];
  for (int p = 0; p < 20; ++p) gain[p] = sbrPickBits(limit[p] <= smooth[p], 1.0f, ratio[p]);
}

}  // namespace

void PsState::slot(int index, float* real, float* imag) {
  PsData& d = *data;
  const int active = std::clamp(activeBands, 3, 64);
  if (index == 0) {
    if (active > prevActiveBands) clearDecorrelatorBands(this, prevActiveBands, active);
    prevActiveBands = active;
  }
  if (nextEnv < d.numEnv && index == d.border[nextEnv]) ps_start_envelope(this, nextEnv++);
  if (index == d.numSlots - 1) nextEnv = 0;

  // Hybrid analysis of QMF bands 0 to 2.
  float hyRe[10] = {}, hyIm[10] = {};
  float taps[3][13][2];
  for (int q = 0; q < 3; ++q) {
    for (int n = 0; n < 12; ++n) {
      taps[q][n][0] = hybridHistRe[q][n];
      taps[q][n][1] = hybridHistIm[q][n];
    }
    const float newRe = rowsRe[index + 6][q], newIm = rowsIm[index + 6][q];
    taps[q][12][0] = newRe;
    taps[q][12][1] = newIm;
    std::memmove(hybridHistRe[q], hybridHistRe[q] + 1, 11 * sizeof(float));
    std::memmove(hybridHistIm[q], hybridHistIm[q] + 1, 11 * sizeof(float));
    hybridHistRe[q][11] = newRe;
    hybridHistIm[q][11] = newIm;
  }
  // y = sum_n G(n) x(t - n), tap n the sample n slots before the newest. G(12 - n) is the
  // conjugate of G(n) (a symmetric prototype, a phase odd about the centre), so the taps pair
  // up into sums and differences; the centre tap is real.
  float sumRe[6], sumIm[6], diffRe[6], diffIm[6];
  for (int n = 0; n < 6; ++n) {
    const float* newer = taps[0][12 - n];  // x(t - n)
    const float* older = taps[0][n];       // x(t - 12 + n)
    sumRe[n] = newer[0] + older[0];
    sumIm[n] = newer[1] + older[1];
    diffRe[n] = newer[0] - older[0];
    diffIm[n] = newer[1] - older[1];
  }
  float out8Re[8], out8Im[8];
  for (int k = 0; k < 8; ++k) {
    float re = kPs.h8Re[k][6] * taps[0][6][0], im = kPs.h8Re[k][6] * taps[0][6][1];
    for (int n = 0; n < 6; ++n) {
      re += kPs.h8Re[k][n] * sumRe[n] - kPs.h8Im[k][n] * diffIm[n];
      im += kPs.h8Re[k][n] * sumIm[n] + kPs.h8Im[k][n] * diffRe[n];
    }
    out8Re[k] = re;
    out8Im[k] = im;
  }
  hyRe[0] = out8Re[0], hyIm[0] = out8Im[0];
  hyRe[1] = out8Re[1], hyIm[1] = out8Im[1];
  hyRe[2] = out8Re[2] + out8Re[5], hyIm[2] = out8Im[2] + out8Im[5];
  hyRe[3] = out8Re[3] + out8Re[4], hyIm[3] = out8Im[3] + out8Im[4];
  hyRe[4] = out8Re[6], hyIm[4] = out8Im[6];
  hyRe[5] = out8Re[7], hyIm[5] = out8Im[7];
  for (int q = 1; q < 3; ++q) {
    for (int part = 0; part < 2; ++part) {
      const float* x = &taps[q][0][part];
      const float a = 0.30596632f * (x[2 * 5] + x[2 * 7]) + 0.018994875f * (x[2 * 1] + x[2 * 11]) -
                      0.072931394f * (x[2 * 3] + x[2 * 9]);
      const float b = 0.5f * x[2 * 6];
      float* dst0 = part ? hyIm : hyRe;
      dst0[6 + 2 * (q - 1)] = b + a;
      dst0[7 + 2 * (q - 1)] = b - a;
    }
  }

  // Bands of the decorrelator: 0-9 hybrid, 10+ QMF band (index - 10 + 3).
  alignas(16) float monoRe[kPsBands + 1], monoIm[kPsBands + 1];
  for (int b = 0; b < 10; ++b) monoRe[b] = hyRe[b], monoIm[b] = hyIm[b];
  // Every loop below runs over a fixed number of bands (inactive ones are computed on zeros and
  // their results cleared), which the compiler turns into vector code.
  // The QMF bands copied with the active ones' mask (bands from active + 7 on cleared).
  const std::uint32_t* keep = kKeepMask.bits + (kPsBands + 1 - std::min(active + 7, kPsBands + 1));
  for (int b = 10; b < kPsBands; ++b) {
    monoRe[b] = sbrKeepBits(real[b - 7], keep[b]);
    monoIm[b] = sbrKeepBits(imag[b - 7], keep[b]);
  }
  monoRe[kPsBands] = monoIm[kPsBands] = 0.0f;
  // Transient gains per parameter band.
  alignas(16) float bandPower[kPsBands + 1];
  for (int b = 0; b < kPsBands + 1; ++b)
    bandPower[b] = monoRe[b] * monoRe[b] + monoIm[b] * monoIm[b];
  // Each parameter band's power, summed in the order of its bands (stereo bands 0 to 21 map to
  // parameters 1, 0, 0, 1, 2, 3, ... 19). A first addition to zero is left out: the powers are
  // sums of squares, never -0, so 0 + x is x.
  float power[20];
  power[0] = bandPower[kStereoHybrid[1]] + bandPower[kStereoHybrid[2]];
  power[1] = bandPower[kStereoHybrid[0]] + bandPower[kStereoHybrid[3]];
  for (int sb = 4; sb < 10; ++sb) power[sb - 2] = bandPower[kStereoHybrid[sb]];
  for (int sb = 10; sb < kPsStereoBands; ++sb) {
    const int lo = kStereoQmf[sb - 10][0] + 7, hi = kStereoQmf[sb - 10][1] + 7;
    float sum = bandPower[lo];
    for (int b = lo + 1; b < hi; ++b) sum += bandPower[b];
    power[sb - 2] = sum;
  }
  float gain[20];
  transientGains(power, peakDecay, smoothPeakDiff, smoothPower, gain);
  // Decorrelation. Inactive bands run on zeros; what their histories hold does not matter, as
  // they are cleared when the band becomes active again, and their outputs are dropped.
  alignas(16) float decRe[kPsBands + 1], decIm[kPsBands + 1];
  const int allpassBands = kPsAllpassLanes;
  // All-pass bands: two slots of delay and the fractional-delay phase, then three all-pass
  // links, each over every band.
  {
    float* delayRe = preDelayRe[preDelayPos];
    float* delayIm = preDelayIm[preDelayPos];
    for (int b = 0; b < allpassBands; ++b) {
      const float dr = delayRe[b], di = delayIm[b];
      delayRe[b] = monoRe[b];
      delayIm[b] = monoIm[b];
      decRe[b] = dr * kPs.fractRe[b] - di * kPs.fractIm[b];
      decIm[b] = dr * kPs.fractIm[b] + di * kPs.fractRe[b];
    }
  }
  for (int m = 0; m < 3; ++m) {
    float* ringRe = allpassRe[m][allpassPos[m]];  // w(n - d) in, w(n) out
    float* ringIm = allpassIm[m][allpassPos[m]];
    const float* qRe = kPs.qRe[m];
    const float* qIm = kPs.qIm[m];
    const float* coeff = kPs.linkCoeff[m];
    for (int b = 0; b < allpassBands; ++b) {
      const float wr = ringRe[b], wi = ringIm[b];
      const float qwr = qRe[b] * wr - qIm[b] * wi, qwi = qRe[b] * wi + qIm[b] * wr;
      const float a = coeff[b];
      const float nr = decRe[b] + a * qwr, ni = decIm[b] + a * qwi;
      ringRe[b] = nr;
      ringIm[b] = ni;
      decRe[b] = qwr - a * nr;
      decIm[b] = qwi - a * ni;
    }
  }
  // QMF bands 23 to 34: 14 slots of delay; 35 to 63: one slot.
  {
    float* ringRe = longDelayRe[longDelayPos];
    float* ringIm = longDelayIm[longDelayPos];
    for (int b = kPsAllpassBands; b < kPsAllpassBands + 12; ++b) {
      const int i = b - kPsAllpassBands;
      decRe[b] = ringRe[i];
      decIm[b] = ringIm[i];
      ringRe[i] = monoRe[b];
      ringIm[i] = monoIm[b];
    }
    for (int b = kPsAllpassBands + 12; b < kPsBands; ++b) {
      const int i = b - kPsAllpassBands - 12;
      decRe[b] = slotDelayRe[i];
      decIm[b] = slotDelayIm[i];
      slotDelayRe[i] = monoRe[b];
      slotDelayIm[i] = monoIm[b];
    }
  }
  decRe[kPsBands] = decIm[kPsBands] = 0.0f;
  preDelayPos = (preDelayPos + 1) & 1;
  for (int m = 0; m < 3; ++m) allpassPos[m] = (allpassPos[m] + 1) % kAllpassDelay[m];
  longDelayPos = (longDelayPos + 1) % 14;
  // The mixing matrices take their step, then the transient gain on the decorrelated signal
  // and the mixing, over all bands at once.
  alignas(16) float bandGain[kPsBands + 1];
  for (int b = 0; b < kPsBands; ++b) bandGain[b] = gain[kBandParam.of[b]];
  bandGain[kPsBands] = 0.0f;
  // Bands from active + 7 on are cleared by the input's mask as they are written.
  alignas(16) float leftRe[kPsBands + 1], leftIm[kPsBands + 1], rightR[kPsBands + 1],
      rightI[kPsBands + 1];
  for (int b = 0; b < kPsBands + 1; ++b) {
    const float g = bandGain[b];
    const float dr = decRe[b] * g, di = decIm[b] * g;
    const float h11 = h[0][b] + hStep[0][b], h12 = h[1][b] + hStep[1][b];
    const float h21 = h[2][b] + hStep[2][b], h22 = h[3][b] + hStep[3][b];
    h[0][b] = h11, h[1][b] = h12, h[2][b] = h21, h[3][b] = h22;
    leftRe[b] = sbrKeepBits(h11 * monoRe[b] + h21 * dr, keep[b]);
    leftIm[b] = sbrKeepBits(h11 * monoIm[b] + h21 * di, keep[b]);
    rightR[b] = sbrKeepBits(h12 * monoRe[b] + h22 * dr, keep[b]);
    rightI[b] = sbrKeepBits(h12 * monoIm[b] + h22 * di, keep[b]);
  }
  float* rRe = rightRe[index];
  float* rIm = rightIm[index];
  // Hybrid synthesis.
  real[0] = leftRe[0] + leftRe[1] + leftRe[2] + leftRe[3] + leftRe[4] + leftRe[5];
  imag[0] = leftIm[0] + leftIm[1] + leftIm[2] + leftIm[3] + leftIm[4] + leftIm[5];
  rRe[0] = rightR[0] + rightR[1] + rightR[2] + rightR[3] + rightR[4] + rightR[5];
  rIm[0] = rightI[0] + rightI[1] + rightI[2] + rightI[3] + rightI[4] + rightI[5];
  for (int q = 1; q < 3; ++q) {
    const int h0 = 6 + 2 * (q - 1);
    real[q] = leftRe[h0] + leftRe[h0 + 1];
    imag[q] = leftIm[h0] + leftIm[h0 + 1];
    rRe[q] = rightR[h0] + rightR[h0 + 1];
    rIm[q] = rightI[h0] + rightI[h0 + 1];
  }
  std::memcpy(real + 3, leftRe + 10, 61 * sizeof(float));
  std::memcpy(imag + 3, leftIm + 10, 61 * sizeof(float));
  std::memcpy(rRe + 3, rightR + 10, 61 * sizeof(float));
  std::memcpy(rIm + 3, rightI + 10, 61 * sizeof(float));
}

}  // namespace sentrava::aac
