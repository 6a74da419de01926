// Per-channel records of the raw data block: what the syntax leaves for the spectral tools and
// the filter bank, and the state each channel carries from frame to frame.
#pragma once

#include <cstdint>

#include "AacRecords.h"
#include "AacTables.h"

namespace sentrava::aac {

class AacDecoder;

enum WindowSequence : int {
  kOnlyLong = 0,
  kLongStart = 1,
  kEightShort = 2,
  kLongStop = 3,
};

enum ElementKind : int {
  kPairFirst = 1,
  kPairSecond = 2,
  kSingle = 3,
  kLfe = 4,
};

// Codebook numbers with a meaning of their own.
enum : int {
  kZeroCodebook = 0,
  kEscapeCodebook = 11,
  kNoiseCodebook = 13,
  kIntensityOutOfPhase = 14,
  kIntensityInPhase = 15,
};

constexpr int kMaxGroups = 8;
constexpr int kMaxBands = 64;  // per group; long windows use up to 51, short up to 15
constexpr int kPredictors = 672;

struct PredictorState {
  float r0, r1, cor0, cor1, energy0, energy1;
};

struct LtpInfo {
  int present;
  int lag;
  int coefficient;
  int bandCount;
  std::uint8_t used[40];
};

struct MsInfo {
  int maskPresent;  // 0 none, 1 per band, 2 all bands
  std::uint8_t used[kMaxGroups][kMaxBands];
};

struct PredictionInfo {
  int present;
  int initialised;
  int reset;
  int resetGroup;
  std::uint8_t used[41];
  int limit;  // min(max_sfb, PRED_SFB_MAX)
  PredictorState state[kPredictors];
};

struct TnsFilter {
  int length;
  int order;
  int direction;
  int compress;
  std::uint8_t coef[32];  // sign-extended index + 50
};

struct TnsInfo {
  int present;
  int nFilt[8];
  int coefRes[8];
  TnsFilter filter[8][4];
  int maxOrder;
  int maxBand;
};

struct AacChannel {
  AacDecoder* decoder = nullptr;
  float* block = nullptr;  // 3 x 1024 floats: timeOut, spectrum, overlap
  float* timeOut = nullptr;
  float* spectrum = nullptr;
  float* overlap = nullptr;
  int windowShape = 0;
  int windowSequence = 0;
  int prevWindowShape = -1;
  int elementKind = 0;
  LtpInfo ltp{};
  MsInfo ms{};
  PredictionInfo prediction{};
  TnsInfo tns{};
  int numSwb = 0;
  int maxSfb = 0;
  int numGroups = 1;
  int groupLength[kMaxGroups + 1] = {1};  // zero-terminated
  const BandTable* bands = nullptr;
  std::uint8_t codebook[kMaxGroups][kMaxBands]{};
  std::uint32_t codebooksUsed = 0;              // bit cb: a section of the frame uses codebook cb
  std::int16_t value[kMaxGroups][kMaxBands]{};  // scale factor, intensity position or noise energy
  SbrPayload sbrPayload{-1, -1, 0, {}};
};

struct AacChannelSlot {
  AacChannel* channel = nullptr;
  int globalGain = 0;
  int pulseDataPresent = 0;
  int numberPulse = 0;
  int pulseStartSfb = 0;
  int pulseOffset[4] = {};
  int pulseAmp[4] = {};
  int gainControlDataPresent = 0;
  std::int32_t quant[1024] = {};
};

}  // namespace sentrava::aac
