// Parametric stereo's per-slot stage: the decorrelator over the active QMF bands.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "SbrPs.h"

namespace sentrava::aac {
namespace {

struct PsFixture {
  std::unique_ptr<PsData> data = std::make_unique<PsData>();
  std::unique_ptr<PsState> state = std::make_unique<PsState>();
  float re[38][64] = {};
  float im[38][64] = {};

  // One envelope over the frame with the given ICC index for every band and IID 0.
  explicit PsFixture(int icc) {
    ps_create(state.get(), data.get(), 32);
    data->numEnv = 1;
    data->border[0] = 0;
    data->border[1] = 32;
    for (int& v : data->icc[0]) v = icc;
  }

  // Runs one frame of 32 slots with `active` bands; input is random below `filled`, zero above.
  void frame(int active, int filled, std::mt19937& rng) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int r = 0; r < 38; ++r) {
      for (int k = 0; k < 64; ++k) {
        re[r][k] = k < filled ? u(rng) : 0.0f;
        im[r][k] = k < filled ? u(rng) : 0.0f;
      }
    }
    state->activeBands = active;
    state->rowsRe = re;
    state->rowsIm = im;
    for (int slot = 0; slot < 32; ++slot) state->slot(slot, re[slot], im[slot]);
  }

  // The largest magnitude of the left and right outputs at QMF bands [from, 64).
  float peakAbove(int from) const {
    float peak = 0;
    for (int slot = 0; slot < 32; ++slot) {
      for (int k = from; k < 64; ++k) {
        peak = std::max({peak, std::abs(re[slot][k]), std::abs(im[slot][k]),
                         std::abs(state->rightRe[slot][k]), std::abs(state->rightIm[slot][k])});
      }
    }
    return peak;
  }
};

// ICC index 7 makes left the decorrelated signal and right its negation, so whatever the
// decorrelator still holds for a band shows in both outputs.
TEST(SbrPs, InactiveBandsStaySilentAndGrowingBandsStartFromClearedHistories) {
  std::mt19937 rng(11);
  PsFixture f(7);
  f.frame(64, 64, rng);
  EXPECT_GT(f.peakAbove(20), 0.01f);
  // The SBR range shrinks to 20 bands: nothing of the earlier frame leaks above it.
  f.frame(20, 20, rng);
  EXPECT_EQ(f.peakAbove(20), 0.0f);
  // It grows back with silence above band 20: the decorrelator starts from zero there.
  f.frame(64, 20, rng);
  EXPECT_EQ(f.peakAbove(20), 0.0f);
  // And with signal the bands decorrelate again.
  f.frame(64, 64, rng);
  EXPECT_GT(f.peakAbove(20), 0.01f);
}

}  // namespace
}  // namespace sentrava::aac
