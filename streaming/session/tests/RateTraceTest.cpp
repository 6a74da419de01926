// The rate controller driven by scripted traces in virtual time: the start-up sequences and
// their reserves, the channel change, the switch cost of a variant not yet handed out, the
// abandon of a transfer that slows down; and over random traces, that the walk's choice stays
// within its budget except at the lowest variant and that the phase moves only as allowed.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "enginetest/RateTraceSimulator.h"

namespace {

using enginetest::FragmentRecord;
using enginetest::RateTraceSimulator;
using enginetest::TraceStep;
using orbel::abr::DownloadPhase;
using P = DownloadPhase;

RateTraceSimulator::Options ladderOptions(int32_t maxTuning = 0, int32_t modeD = 2) {
  RateTraceSimulator::Options o;
  o.settings.modeD = modeD;
  o.settings.maxTuningTime = maxTuning;
  o.variants = {250000, 800000, 2000000, 5000000};
  return o;
}

std::vector<TraceStep> steady(size_t n, int64_t bps, int32_t latency = 40) {
  return std::vector<TraceStep>(n, TraceStep{bps, latency, false});
}

TEST(RateTrace, AnInitialTuneTakesThreeFragmentsToNormalPlaybackWithGrowingReserves) {
  RateTraceSimulator sim(ladderOptions());
  const auto r = sim.run(steady(4, 8000000));
  EXPECT_EQ(r[0].phaseChosen, P::INITIAL_TUNE);
  EXPECT_EQ(r[0].variant, 0u);  // the first fragment is always the lowest
  EXPECT_EQ(r[0].phaseAfter, P::INITIAL_TUNE_2ND_CHUNK);
  EXPECT_EQ(r[1].reserve, 2000 / 3);
  EXPECT_EQ(r[1].phaseAfter, P::INITIAL_TUNE_3RD_CHUNK);
  EXPECT_EQ(r[2].reserve, (2000 / 3) * 2);
  EXPECT_EQ(r[2].phaseAfter, P::NORMAL_PLAYBACK);
  EXPECT_EQ(r[3].reserve, 2000);
  EXPECT_EQ(r[3].phaseAfter, P::NORMAL_PLAYBACK);
  // As the buffer grows, so does the choice.
  EXPECT_GT(r[3].bitrate, r[0].bitrate);
}

TEST(RateTrace, AChannelChangeReachesNormalPlaybackAfterFiveFragments) {
  RateTraceSimulator sim(ladderOptions(4000));
  auto trace = steady(10, 8000000);
  trace[4].channelChange = true;
  const auto r = sim.run(trace);
  EXPECT_EQ(r[4].phaseChosen, P::CHANNEL_CHANGE_1ST_CHUNK);
  EXPECT_EQ(r[4].phaseAfter, P::CHANNEL_CHANGE_SUBSEQUENT_CHUNKS);
  for (int i = 5; i <= 7; ++i) EXPECT_EQ(r[i].phaseAfter, P::CHANNEL_CHANGE_SUBSEQUENT_CHUNKS) << i;
  EXPECT_EQ(r[8].phaseAfter, P::NORMAL_PLAYBACK);
}

TEST(RateTrace, WithoutATuningTimeAChannelChangeStartsOverAtTheSecondChunk) {
  RateTraceSimulator sim(ladderOptions(0));
  auto trace = steady(6, 8000000);
  trace[4].channelChange = true;
  const auto r = sim.run(trace);
  EXPECT_EQ(r[4].phaseChosen, P::CHANNEL_CHANGE_1ST_CHUNK);
  EXPECT_EQ(r[4].variant, 0u);  // no tuning time: the lowest
  EXPECT_EQ(r[4].phaseAfter, P::INITIAL_TUNE_2ND_CHUNK);
}

TEST(RateTrace, TheFirstChunkAfterAChannelChangeSpendsTheTuningTime) {
  RateTraceSimulator sim(ladderOptions(3000));
  auto trace = steady(5, 4000000, 0);
  trace[4].channelChange = true;
  sim.run({trace.begin(), trace.begin() + 4});
  sim.controller().markTuneStart();
  const FragmentRecord r = sim.step(trace[4]);
  EXPECT_EQ(r.phaseChosen, P::CHANNEL_CHANGE_1ST_CHUNK);
  EXPECT_EQ(r.selection.budget, 3000);  // the whole tuning time, the tune having just started
  EXPECT_LE(r.selection.fetchTimeMs, 3000);
}

TEST(RateTrace, AVariantNotYetHandedOutNeedsTwoHundredFiftyMillisecondsMore) {
  auto o = ladderOptions();
  o.variants = {250000, 1000000};
  RateTraceSimulator sim(o);
  const auto r = sim.run(steady(12, 1300000, 0));
  bool upswitched = false;
  for (const FragmentRecord& f : r) {
    if (f.walked && f.firstHandOut && f.variant != 0) {
      upswitched = true;
      EXPECT_LE(f.selection.fetchTimeMs + 250, f.selection.budget);
    }
  }
  EXPECT_TRUE(upswitched);
}

TEST(RateTrace, ATransferThatSlowsDownIsAbandonedForALowerVariant) {
  RateTraceSimulator sim(ladderOptions());
  auto trace = steady(8, 12000000);
  trace.push_back({300000, 40, false});  // the network falls to 300 kbit/s
  trace.push_back({300000, 40, false});
  const auto r = sim.run(trace);
  ASSERT_GT(r[7].variant, 0u);
  EXPECT_TRUE(r[8].abandoned);
  EXPECT_EQ(r[8].abortReason, 1);
  EXPECT_LT(r[9].variant, r[8].variant);
}

TEST(RateTrace, TheStartupCreditDecaysAtAThirtiethOfVirtualTime) {
  auto o = ladderOptions();
  o.settings.controllerValue16 = 3000;
  RateTraceSimulator sim(o);
  EXPECT_EQ(sim.controller().bufferLevel(), 3000);
  sim.idle(30000);
  EXPECT_EQ(sim.controller().bufferLevel(), 2000);
  sim.idle(60000);
  EXPECT_EQ(sim.controller().bufferLevel(), 0);
}

// Random traces: throughput from 50 kbit/s to 20 Mbit/s, latency up to 400 ms, channel changes
// now and then, with and without a tuning time and a selector.
TEST(RateTrace, OverRandomTracesTheWalkKeepsItsBudgetAndPhasesMoveOnlyAsAllowed) {
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    std::mt19937 random(seed);
    auto o = ladderOptions(seed % 3 == 0 ? 0 : 2500 + int32_t(seed) * 100, seed % 2 == 0 ? 1 : 2);
    o.settings.controllerValue16 = seed % 4 == 0 ? 4000 : 0;
    o.marker = seed % 5 != 0;
    RateTraceSimulator sim(o);
    std::uniform_int_distribution<int> logRate(0, 1000);
    std::uniform_int_distribution<int> latency(0, 400);
    std::uniform_int_distribution<int> change(0, 9);
    for (int i = 0; i < 60; ++i) {
      const double f = logRate(random) / 1000.0;
      const int64_t bps = static_cast<int64_t>(50000.0 * std::pow(400.0, f));
      const TraceStep s{bps, latency(random), change(random) == 0};
      const FragmentRecord r = sim.step(s);
      ASSERT_TRUE(enginetest::isAllowedPhaseMove(r.phaseBefore, r.phaseChosen))
          << seed << ":" << i << " " << int(r.phaseBefore) << "->" << int(r.phaseChosen);
      ASSERT_TRUE(enginetest::isAllowedPhaseMove(r.phaseChosen, r.phaseAfter))
          << seed << ":" << i << " " << int(r.phaseChosen) << "->" << int(r.phaseAfter);
      if (r.walked && r.variant != 0) {
        ASSERT_LE(r.selection.fetchTimeMs, r.selection.budget) << seed << ":" << i;
      }
      ASSERT_LE(r.variant, 3u);
    }
  }
}

}  // namespace
