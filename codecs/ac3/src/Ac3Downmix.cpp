// The downmix matrix and the gain words of a block (ATSC A/52 clauses 7.6 to 7.8, Annex D).
#include <cmath>
#include <cstring>

#include "Ac3Decoder.h"

namespace sentrava::ac3 {

namespace {

enum Pos { L = 0, C = 1, R = 2, Ls = 3, Rs = 4, Lfe = 5 };

constexpr double kMinus3dB = 0.707106781;
// A/52 Tables 5.9 and 5.10 (the reserved code repeats a middle level).
constexpr double kCmix[4] = {0.707106781, 0.594603557, 0.5, 0.594603557};
constexpr double kSurmix[4] = {0.707106781, 0.5, 0.0, 0.5};
// Annex D mix levels and the normalisation of the centre codes.
constexpr double kAnnexDLevel[8] = {1.414213562, 1.189207115, 1.0, 0.840896415,
                                    0.707106781, 0.594603557, 0.5, 0.0};
constexpr double kAnnexDNorm[8] = {0.5, 0.594603557, 0.707106781, 0.840896415, 1, 1, 1, 1};
// 2^(-j/6), j = 0..5.
constexpr double kDialnormMantissa[6] = {1.0,         0.890898718, 0.793700526,
                                         0.707106781, 0.629960525, 0.561231024};
constexpr double kElevenDb = 7509.0 / 32768.0;

int frontCount(int mode) { return mode == 1 ? 1 : (mode == 3 || mode == 5 || mode == 7) ? 3 : 2; }
int surroundCount(int mode) { return mode < 4 ? 0 : mode < 6 ? 1 : 2; }

}  // namespace

bool matrixOverloads(const double (&m)[6][6]) {
  for (const auto& row : m) {
    double sum = 0;
    for (double v : row) sum += std::fabs(v);
    if (sum > 1.0) return true;
  }
  return false;
}

void buildDownmixMatrix(Ac3DecoderContext* ctx) {
  double(&m)[6][6] = ctx->downmixMatrix;
  const Ac3Params& p = ctx->params;
  if (p.u8(kCustomMatrixEnabled)) {
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 6; ++c) m[r][c] = p.customMatrix(r, c);
    return;
  }
  std::memset(m, 0, sizeof m);
  const Ac3Bsi& b = ctx->bsi;
  const int acmod = b.acmod;
  const int mode = ctx->blockOutputMode;
  const int inFront = frontCount(acmod == 0 ? 2 : acmod);
  const int inSur = surroundCount(acmod);
  const int outFront = frontCount(mode);
  const int outSur = surroundCount(mode);
  const double cmix = kCmix[b.cmixlev & 3];
  const double surmix = kSurmix[b.surmixlev & 3];

  if (p.u8(kOutputLfe) && b.lfeon) m[Lfe][Lfe] = 1.0;

  if (acmod == 0) {
    const int dual = p.u8(kDualMonoMode);
    auto mono = [&] {
      if (dual == 1) {
        m[C][L] = 1;
      } else if (dual == 2) {
        m[C][R] = 1;
      } else {
        m[C][L] = m[C][R] = 0.5;
      }
    };
    if (outFront == 2) {
      switch (dual) {
        case 0: m[L][L] = m[R][R] = 1; break;
        case 1: m[L][L] = m[R][L] = 0.5; break;
        case 2: m[L][R] = m[R][R] = 0.5; break;
        default: m[L][L] = m[L][R] = m[R][L] = m[R][R] = 0.5; break;
      }
    } else if (outFront == 1) {
      mono();
    } else if (dual == 0) {
      m[L][L] = m[R][R] = 1;
    } else {
      mono();
    }
    return;
  }

  if (b.karaoke) {
    const double(&pan)[3][2] = ctx->panPairs;
    // Sources: pair 0 the first vocal (Ls or S), pair 1 the second (Rs), pair 2 the guide (C).
    const int sources[3] = {Ls, Rs, C};
    if (outFront == 1) {
      m[C][L] = m[C][R] = kMinus3dB;
      m[C][C] = pan[2][0];
      m[C][Ls] = kMinus3dB * pan[0][0];
      m[C][Rs] = kMinus3dB * pan[1][0];
    } else if (outFront == 2) {
      m[L][L] = m[R][R] = 1;
      m[L][C] = m[R][C] = cmix;
      for (int s = 0; s < 2; ++s) {
        const double g = pan[s][0], q = pan[s][1];
        m[L][sources[s]] = g * std::cos((1 - q) * M_PI / 4);
        m[R][sources[s]] = g * std::cos((1 + q) * M_PI / 4);
      }
    } else {
      m[L][L] = m[R][R] = 1;
      for (int s = 0; s < 3; ++s) {
        const double g = pan[s][0], q = pan[s][1];
        if (q >= 0) {
          m[L][sources[s]] += g * std::cos((1 - q) * M_PI / 2);
          m[C][sources[s]] += g * std::cos(q * M_PI / 2);
        } else {
          m[C][sources[s]] += g * std::cos(q * M_PI / 2);
          m[R][sources[s]] += g * std::cos((1 + q) * M_PI / 2);
        }
      }
    }
    return;
  }

  if (mode == 1) {
    if (inFront == 1) {
      m[C][C] = 1;
    } else {
      m[C][L] = m[C][R] = 0.5;
      if (inFront == 3) m[C][C] = 0.5 * cmix;
    }
    if (inSur == 1) m[C][Ls] = 0.5 * surmix;
    if (inSur == 2) m[C][Ls] = m[C][Rs] = 0.5 * surmix;
    return;
  }

  if (mode == 0 || mode == 2) {
    const bool loro = mode == 2;
    const bool xbsi1 = b.xbsi1e != 0;
    auto surCode = [](int code) { return code < 3 ? 3 : code; };
    double centre = loro ? cmix : kMinus3dB;
    double norm = 1.0;
    if (xbsi1 && inFront == 3) {
      const int code = loro ? b.lorocmixlev : b.ltrtcmixlev;
      centre = kAnnexDLevel[code & 7];
      norm = kAnnexDNorm[code & 7];
    }
    if (inFront == 1) {
      m[L][C] = m[R][C] = kMinus3dB;
    } else {
      m[L][L] = m[R][R] = norm;
      if (inFront == 3) m[L][C] = m[R][C] = centre * norm;
    }
    if (loro) {
      const double sur = xbsi1 ? kAnnexDLevel[surCode(b.lorosurmixlev) & 7] : surmix;
      if (inSur == 1) m[L][Ls] = m[R][Ls] = kMinus3dB * sur * norm;
      if (inSur == 2) {
        m[L][Ls] = sur * norm;
        m[R][Rs] = sur * norm;
      }
    } else {
      const double sur = xbsi1 ? kAnnexDLevel[surCode(b.ltrtsurmixlev) & 7] : kMinus3dB;
      if (inSur == 1) {
        m[L][Ls] = -sur * norm;
        m[R][Ls] = sur * norm;
      }
      if (inSur == 2) {
        m[L][Ls] = m[L][Rs] = -sur * norm;
        m[R][Ls] = m[R][Rs] = sur * norm;
      }
    }
    return;
  }

  // Output modes 3 to 7.
  if (outFront == 2) {
    if (inFront == 1) {
      m[L][C] = m[R][C] = kMinus3dB;
    } else {
      m[L][L] = m[R][R] = 1;
      if (inFront == 3) m[L][C] = m[R][C] = cmix;
    }
  } else {
    if (inFront == 1) {
      m[C][C] = 1;
    } else {
      m[L][L] = m[R][R] = 1;
      if (inFront == 3) m[C][C] = 1;
    }
  }
  if (outSur == 0) {
    if (inSur == 2) {
      m[L][Ls] = surmix;
      m[R][Rs] = surmix;
    }
    if (inSur == 1) m[L][Ls] = m[R][Ls] = kMinus3dB * surmix;
  } else if (outSur == 1) {
    if (inSur == 1) m[Ls][Ls] = 1;
    if (inSur == 2) m[Ls][Ls] = m[Ls][Rs] = surmix;
  } else {
    if (inSur == 2) m[Ls][Ls] = m[Rs][Rs] = 1;
    if (inSur == 1) m[Ls][Ls] = m[Rs][Ls] = kMinus3dB;
  }
}

namespace {

double gainWordOf(const Ac3DecoderContext* ctx, int32_t dynrng, int32_t compre, int32_t compr) {
  const Ac3Params& p = ctx->params;
  const double d = dynrng / 256.0;
  const bool plain = !ctx->bsi.karaoke && !matrixOverloads(ctx->downmixMatrix);
  switch (p.u8(kCompressionMode)) {
    case 3:
      if (compre) return (compr != 0 ? compr / 128.0 : d) + kElevenDb;
      return plain ? d : d - kElevenDb;
    case 2:
      if (d > 0) return d * p.f64(kBoostScale);
      return plain ? d * p.f64(kCutScale) : d;
    default:
      return (d <= 0 ? d * p.f64(kCutScale) : d * p.f64(kBoostScale)) - (plain ? 0.0 : kElevenDb);
  }
}

}  // namespace

void buildGainWords(Ac3DecoderContext* ctx, int) {
  const Ac3Bsi& b = ctx->bsi;
  ctx->gainWord1 = gainWordOf(ctx, ctx->block.dynrng, b.compre, b.compr);
  ctx->gainWord2 = gainWordOf(ctx, ctx->block.dynrng2, b.compr2e, b.compr2);
}

double channelGain(const Ac3DecoderContext* ctx, double gainWord, int32_t dialnorm) {
  const double scaled = 8 * gainWord;
  const double k = std::floor(scaled);
  double factor = (1 + (scaled - k)) * std::ldexp(1.0, int(k));
  if (ctx->params.u8(kCompressionMode) != 0 && dialnorm != 0) {
    const int e = 31 - dialnorm;
    factor *= std::ldexp(kDialnormMantissa[e % 6], -(e / 6));
  }
  return factor * ctx->params.f64(kPcmScale);
}

}  // namespace sentrava::ac3
