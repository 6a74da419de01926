// The downmix matrix for the edge cases and formulas of its rules, over every stream channel
// mode, output mode, stereo mode and dual mono mode; the gain words, dialogue normalisation
// and the output gain.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Ac3Decoder.h"
#include "Ac3Syntax.h"

namespace {

using namespace sentrava::ac3;

enum { L, C, R, Ls, Rs, Lfe };

struct Context {
  Ac3DecoderContext* ctx = ac3dec_create();
  ~Context() { ac3dec_destroy(ctx); }
  Ac3DecoderContext* operator->() { return ctx; }
};

// The matrix for a stream (acmod, lfeon, bsmod) into an output mode after the Lt/Rt or Lo/Ro
// choice, with parameter changes.
template <class Adjust>
void build(Context& c, int acmod, int mode, Adjust adjust, int bsmod = 0) {
  c->bsi = Ac3Bsi{};
  c->bsi.acmod = acmod;
  c->bsi.bsmod = bsmod;
  c->bsi.lfeon = 1;
  c->bsi.nfchans = kAc3ChannelCount[acmod];
  c->bsi.karaoke = acmod >= 2 && bsmod == 7;
  adjust(c);
  c->blockOutputMode = mode;
  buildDownmixMatrix(c.ctx);
}
void build(Context& c, int acmod, int mode) {
  build(c, acmod, mode, [](Context&) {});
}

constexpr double kCmix0 = 0.707106781, kSurmix0 = 0.707106781;

TEST(Ac3Downmix, ThreeTwoIntoLoRoWithoutAnnexD) {
  Context c;
  build(c, 7, 2);
  const auto& m = c->downmixMatrix;
  EXPECT_EQ(m[L][L], 1.0);
  EXPECT_EQ(m[L][C], kCmix0);
  EXPECT_EQ(m[L][Ls], kSurmix0);
  EXPECT_EQ(m[L][Rs], 0.0);
  EXPECT_EQ(m[R][R], 1.0);
  EXPECT_EQ(m[R][C], kCmix0);
  EXPECT_EQ(m[R][Rs], kSurmix0);
  for (int o = 0; o < 6; ++o) EXPECT_EQ(m[o][Lfe], 0.0) << "the LFE is dropped";
}

TEST(Ac3Downmix, ThreeTwoIntoLtRt) {
  Context c;
  build(c, 7, 0);
  const auto& m = c->downmixMatrix;
  EXPECT_EQ(m[L][L], 1.0);
  EXPECT_EQ(m[L][C], 0.707106781);
  EXPECT_EQ(m[L][Ls], -0.707106781);
  EXPECT_EQ(m[L][Rs], -0.707106781);
  EXPECT_EQ(m[R][Ls], 0.707106781);
  EXPECT_EQ(m[R][Rs], 0.707106781);
}

TEST(Ac3Downmix, AnnexDLevelsAndTheirNormalisation) {
  Context c;
  build(c, 7, 2, [](Context& x) {
    x->bsi.xbsi1e = 1;
    x->bsi.dmixmod = 2;
    x->bsi.lorocmixlev = 0;    // +3 dB: w = 0.5
    x->bsi.lorosurmixlev = 1;  // counts as code 3
  });
  const auto& m = c->downmixMatrix;
  EXPECT_EQ(m[L][L], 0.5);
  EXPECT_NEAR(m[L][C], 1.414213562 * 0.5, 1e-15);
  EXPECT_NEAR(m[L][Ls], 0.840896415 * 0.5, 1e-15);
  // Lt/Rt with its own codes.
  build(c, 7, 0, [](Context& x) {
    x->bsi.xbsi1e = 1;
    x->bsi.ltrtcmixlev = 4;    // -3 dB, w = 1
    x->bsi.ltrtsurmixlev = 6;  // -6 dB
  });
  EXPECT_NEAR(c->downmixMatrix[L][C], 0.707106781, 1e-15);
  EXPECT_NEAR(c->downmixMatrix[L][Ls], -0.5, 1e-15);
  EXPECT_NEAR(c->downmixMatrix[R][Rs], 0.5, 1e-15);
}

TEST(Ac3Downmix, DualMonoByDualMonoMode) {
  struct Case {
    int dual, mode;
    double ll, lr, rl, rr, cl, cr;
  } cases[] = {
      {0, 0, 1, 0, 0, 1, 0, 0},         {1, 0, 0.5, 0, 0.5, 0, 0, 0}, {2, 0, 0, 0.5, 0, 0.5, 0, 0},
      {3, 0, 0.5, 0.5, 0.5, 0.5, 0, 0}, {0, 1, 0, 0, 0, 0, 0.5, 0.5}, {1, 1, 0, 0, 0, 0, 1, 0},
      {2, 1, 0, 0, 0, 0, 0, 1},         {3, 1, 0, 0, 0, 0, 0.5, 0.5}, {0, 3, 1, 0, 0, 1, 0, 0},
      {1, 3, 0, 0, 0, 0, 1, 0},         {3, 7, 0, 0, 0, 0, 0.5, 0.5},
  };
  for (const Case& k : cases) {
    Context c;
    build(c, 0, k.mode, [&](Context& x) { x->params.setU8(kDualMonoMode, uint8_t(k.dual)); });
    const auto& m = c->downmixMatrix;
    EXPECT_EQ(m[L][L], k.ll) << k.dual << " " << k.mode;
    EXPECT_EQ(m[L][R], k.lr) << k.dual << " " << k.mode;
    EXPECT_EQ(m[R][L], k.rl) << k.dual << " " << k.mode;
    EXPECT_EQ(m[R][R], k.rr) << k.dual << " " << k.mode;
    EXPECT_EQ(m[C][L], k.cl) << k.dual << " " << k.mode;
    EXPECT_EQ(m[C][R], k.cr) << k.dual << " " << k.mode;
  }
}

TEST(Ac3Downmix, KaraokeWithDefaultPanPairs) {
  Context c;
  build(
      c, 7, 0, [](Context&) {}, 7);
  const auto& m = c->downmixMatrix;
  EXPECT_EQ(m[L][L], 1.0);
  EXPECT_EQ(m[R][R], 1.0);
  EXPECT_NEAR(m[L][Ls], 1.0, 1e-15);
  EXPECT_NEAR(m[R][Ls], 0.0, 1e-15);
  EXPECT_NEAR(m[R][Rs], 1.0, 1e-15);
  EXPECT_NEAR(m[L][Rs], 0.0, 1e-15);
  EXPECT_EQ(m[L][C], kCmix0);
  EXPECT_EQ(m[R][C], kCmix0);
  // Into one front channel.
  build(
      c, 7, 1, [](Context&) {}, 7);
  EXPECT_EQ(c->downmixMatrix[C][L], 0.707106781);
  EXPECT_EQ(c->downmixMatrix[C][C], 1.0);
  EXPECT_EQ(c->downmixMatrix[C][Ls], 0.707106781);
  // Into three: the centre guide at pan 0 goes to C only; surround outputs receive nothing.
  build(
      c, 7, 7, [](Context&) {}, 7);
  EXPECT_NEAR(c->downmixMatrix[C][C], 1.0, 1e-15);
  EXPECT_NEAR(c->downmixMatrix[L][Ls], 1.0, 1e-15);
  EXPECT_EQ(c->downmixMatrix[Ls][Ls], 0.0);
}

TEST(Ac3Downmix, MonoOutputFromThreeTwo) {
  Context c;
  build(c, 7, 1, [](Context& x) {
    x->bsi.cmixlev = 2;    // 0.5
    x->bsi.surmixlev = 1;  // 0.5
  });
  const auto& m = c->downmixMatrix;
  EXPECT_EQ(m[C][L], 0.5);
  EXPECT_EQ(m[C][R], 0.5);
  EXPECT_EQ(m[C][C], 0.25);
  EXPECT_EQ(m[C][Ls], 0.25);
  EXPECT_EQ(m[C][Rs], 0.25);
}

// Over every combination: outputs the mode lacks get nothing, inputs the stream lacks give
// nothing, LFE goes to LFE alone and only when asked for, and the stream's own layout maps
// each channel to itself.
TEST(Ac3Downmix, EveryModeCombinationKeepsToItsChannels) {
  static constexpr uint8_t kModeChannels[8] = {0b00101, 0b00010, 0b00101, 0b00111,
                                               0b01101, 0b01111, 0b11101, 0b11111};
  for (int acmod = 0; acmod < 8; ++acmod)
    for (int mode = 0; mode < 8; ++mode)
      for (int stereo = 0; stereo < 3; ++stereo)
        for (int dual = 0; dual < 4; ++dual)
          for (int lfe = 0; lfe < 2; ++lfe) {
            Context c;
            build(c, acmod, mode, [&](Context& x) {
              x->params.setU8(kStereoMode, uint8_t(stereo));
              x->params.setU8(kDualMonoMode, uint8_t(dual));
              x->params.setU8(kOutputLfe, uint8_t(lfe));
            });
            const auto& m = c->downmixMatrix;
            const int inMask = acmod == 0 ? 0b00101 : kModeChannels[acmod];
            for (int o = 0; o < 5; ++o)
              for (int i = 0; i < 5; ++i) {
                if (!(kModeChannels[mode] & (1 << o))) EXPECT_EQ(m[o][i], 0.0);
                if (!(inMask & (1 << i))) EXPECT_EQ(m[o][i], 0.0);
              }
            for (int k = 0; k < 5; ++k) EXPECT_EQ(m[k][Lfe], 0.0);
            EXPECT_EQ(m[Lfe][Lfe], lfe ? 1.0 : 0.0);
            if (acmod == mode && acmod >= 1) {
              for (int o = 0; o < 5; ++o)
                for (int i = 0; i < 5; ++i)
                  EXPECT_EQ(m[o][i], (o == i && (inMask & (1 << i))) ? 1.0 : 0.0)
                      << acmod << " " << o << " " << i;
            }
          }
}

TEST(Ac3Downmix, CustomMatrixIsTakenAsGiven) {
  Context c;
  build(c, 7, 2, [](Context& x) {
    x->params.setU8(kCustomMatrixEnabled, 1);
    x->params.setCustomMatrix(0, 4, 0.25);
  });
  EXPECT_EQ(c->downmixMatrix[0][4], 0.25);
  EXPECT_EQ(c->downmixMatrix[0][0], 0.0);
}

TEST(Ac3Gains, GainWordsDialnormAndPcmScale) {
  Context c;
  build(c, 2, 2);
  auto gainFor = [&](int dynrng, int dialnorm) {
    c->block.dynrng = dynrng;
    buildGainWords(c.ctx, 0);
    return channelGain(c.ctx, c->gainWord1, dialnorm);
  };
  EXPECT_EQ(gainFor(0, 31), 1.0);
  EXPECT_EQ(gainFor(0x20, 31), 2.0);
  EXPECT_EQ(gainFor(0x3F, 31), 2.0 * (1 + 31.0 / 32));
  EXPECT_EQ(gainFor(int8_t(0xE0), 31), 0.5);
  EXPECT_EQ(gainFor(0, 0), 1.0);
  EXPECT_NEAR(gainFor(0, 25), 0.5, 1e-15);
  EXPECT_NEAR(gainFor(0, 30), 0.890898718, 1e-15);
  // Line mode, a cut with cutScale 0: no cut for a plain matrix ...
  c->params.setF64(kCutScale, 0.0);
  EXPECT_EQ(gainFor(int8_t(0xE0), 31), 1.0);
  // ... but the full cut for a karaoke stream or an overloading matrix.
  build(
      c, 7, 2, [](Context&) {}, 7);
  EXPECT_EQ(gainFor(int8_t(0xE0), 31), 0.5);
  build(c, 7, 2);
  EXPECT_TRUE(matrixOverloads(c->downmixMatrix));
  EXPECT_EQ(gainFor(int8_t(0xE0), 31), 0.5);
  // Boost scale halves a boost's gain word.
  build(c, 2, 2);
  c->params.setF64(kBoostScale, 0.5);
  EXPECT_EQ(gainFor(0x20, 31), 1.5);
  // Custom modes do not apply dialogue normalisation; RF mode lifts by 11 dB.
  c->params.setU8(kCompressionMode, 0);
  EXPECT_EQ(gainFor(0, 25), 1.0);
  c->params.setU8(kCompressionMode, 3);
  const double rf = gainFor(0, 31);
  EXPECT_NEAR(rf, 1.0, 1e-15);  // plain, without compr: d itself
  c->bsi.compre = 1;
  c->bsi.compr = 0;
  EXPECT_NEAR(gainFor(0, 31), 2 * (8 * 7509.0 / 32768), 1e-12);  // (1 + f) 2^1
  // The output gain multiplies.
  c->params.setU8(kCompressionMode, 2);
  c->bsi.compre = 0;
  c->params.setF64(kPcmScale, 0.25);
  EXPECT_EQ(gainFor(0, 31), 0.25);
}

}  // namespace

namespace {

// The coupling level correction of the skip field extension: 2^((round(v T(hint)) -
// round(v T(out))) / 12), exactly 1 without the extension.
TEST(Ac3CouplingLevels, CorrectionFollowsTheTable) {
  Context c;
  c->bsi.acmod = 7;
  c->bsi.nfchans = 5;
  double f = 0;
  c->downmixModeHint = 7;
  c->blockOutputMode = 2;
  ASSERT_TRUE(ac3CouplingLevelFactor(c.ctx, 0, 0, &f));
  EXPECT_EQ(f, 1.0);
  ASSERT_TRUE(ac3CouplingLevelFactor(c.ctx, 0, 15, &f));  // round(15 * 0.670906) = 10
  EXPECT_DOUBLE_EQ(f, std::exp2(-10 / 12.0));
  c->downmixModeHint = 1;                                 // 1.0 for every channel
  c->blockOutputMode = 6;                                 // L C R only: 0.410774
  ASSERT_TRUE(ac3CouplingLevelFactor(c.ctx, 3, 15, &f));  // Ls is not listed for mode 6
  EXPECT_DOUBLE_EQ(f, std::exp2(15 / 12.0));
  ASSERT_TRUE(ac3CouplingLevelFactor(c.ctx, 1, 15, &f));  // C: 15 - round(6.16) = 9
  EXPECT_DOUBLE_EQ(f, std::exp2(9 / 12.0));
  // surmixlev code 2 takes the second value of a cell.
  c->bsi.surmixlev = 2;
  ASSERT_TRUE(ac3CouplingLevelFactor(c.ctx, 1, 15, &f));  // 15 - round(8.67) = 6
  EXPECT_DOUBLE_EQ(f, std::exp2(6 / 12.0));
}

}  // namespace
