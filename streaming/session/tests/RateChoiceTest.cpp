// Download phases, variant entries and the bandwidth selector: the allowed phase changes, the
// rendition walk, the two estimates with their step limit and floor, the 10 % hysteresis
// band and the timing value.

#include <gtest/gtest.h>

#include <vector>

#include "session/BandwidthSelector.h"
#include "session/DownloadPhase.h"
#include "session/StreamDescription.h"
#include "session/VariantEntry.h"

namespace {

using namespace orbel::abr;
using P = DownloadPhase;

TEST(DownloadPhase, EveryChangeFollowsTheTable) {
  // allowed[from][to], from and to 0..5.
  const bool allowed[6][6] = {
      {1, 1, 0, 1, 0, 0},  // INITIAL_TUNE
      {1, 0, 1, 1, 0, 0},  // 2ND_CHUNK: only 2 besides 0 and 3
      {1, 0, 0, 1, 0, 1},  // 3RD_CHUNK
      {1, 0, 0, 1, 1, 1},  // CHANNEL_CHANGE_1ST: 4 and 5
      {1, 0, 0, 1, 0, 1},  // SUBSEQUENT
      {1, 0, 0, 1, 0, 0},  // NORMAL_PLAYBACK: not to itself
  };
  for (int from = 0; from < 6; ++from) {
    for (int to = 0; to < 6; ++to) {
      P phase = static_cast<P>(from);
      const bool applied = changeDownloadPhase(phase, static_cast<P>(to));
      EXPECT_EQ(applied, allowed[from][to]) << from << " -> " << to;
      EXPECT_EQ(static_cast<int>(phase), applied ? to : from);
    }
  }
}

TEST(DownloadPhase, AValueOutsideTheEnumerationMovesOnlyToZeroOrThree) {
  P phase = static_cast<P>(9);
  EXPECT_FALSE(changeDownloadPhase(phase, P::NORMAL_PLAYBACK));
  EXPECT_EQ(static_cast<int>(phase), 9);
  EXPECT_TRUE(changeDownloadPhase(phase, P::CHANNEL_CHANGE_1ST_CHUNK));
}

TEST(VariantEntry, KeepsFiveSamplesAndIsValuedAtTheLargerOfDeclaredAndAverage) {
  VariantEntry e("Bitrate/1000", true);
  EXPECT_EQ(e.declaredBitrate(), 1000);
  EXPECT_EQ(e.averageRate(), 1000);
  for (int i = 1; i <= 4; ++i) EXPECT_FALSE(e.addSample(i * 100));
  EXPECT_TRUE(e.addSample(500));   // five held
  EXPECT_TRUE(e.addSample(3000));  // the 100 is dropped: 200..500, 3000
  EXPECT_EQ(e.sampleCount(), 5u);
  EXPECT_EQ(e.averageRate(), (200 + 300 + 400 + 500 + 3000) / 5);
  EXPECT_EQ(e.effectiveRate(), 1000);
  e.addSample(5000);
  EXPECT_EQ(e.effectiveRate(), (300 + 400 + 500 + 3000 + 5000) / 5);
  EXPECT_TRUE(e.marker());
  e.clearMarker();
  EXPECT_FALSE(e.marker());

  const VariantEntry none;
  EXPECT_EQ(none.name(), "");
  EXPECT_EQ(none.declaredBitrate(), 1);
  EXPECT_FALSE(none.marker());
}

TEST(BitrateFromName, TheBitrateNameFormFirstThenTheLastNumberOfThePathElement) {
  struct Case {
    const char* name;
    const char* url;
    int64_t bitrate;
  } cases[] = {
      {"Bitrate/800000", "", 800000},
      {"http://127.0.0.1:8080/hls/v1/index.m3u8", "Bitrate/250000", 250000},
      {"http://127.0.0.1:8080/hls/video_2000000.m3u8?t=5", "", 2000000},
      {"http://127.0.0.1:8080/hls/a12b345/index.m3u8", "", 0},
      {"low-500k-x9.m3u8", "", 9},
      {"", "", 0},
      {"Bitrate/99999999999999999999999", "", INT64_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(bitrateFromName(c.name, c.url), c.bitrate) << c.name;
}

std::vector<VariantEntry> ladder(std::initializer_list<int64_t> rates) {
  std::vector<VariantEntry> v;
  for (int64_t r : rates) v.emplace_back("Bitrate/" + std::to_string(r), r, false);
  return v;
}

TEST(BandwidthSelector, TheWalkStopsAtTheFirstUnaffordableEntry) {
  const auto v = ladder({500000, 1000000, 2000000});
  BandwidthSelector s(&v, 0);
  EXPECT_EQ(s.pickVariant(1000000).bitrate, 1000000);  // equal to the budget: affordable
  EXPECT_EQ(s.pickVariant(1).bitrate, 500000);         // below the first: the first
  EXPECT_EQ(s.pickVariant(999999).bitrate, 500000);

  // The second above the budget, the third below it: the walk never skips.
  std::vector<VariantEntry> odd = ladder({500000, 3000000});
  odd.emplace_back("low", 700000, false);
  BandwidthSelector t(&odd, 0);
  EXPECT_EQ(t.pickVariant(1000000).name, "Bitrate/500000");

  // A rendition whose samples average above its declaration is valued at the average.
  std::vector<VariantEntry> sampled = ladder({500000, 1000000});
  for (int i = 0; i < 5; ++i) sampled[0].addSample(900000);
  BandwidthSelector u(&sampled, 0);
  EXPECT_EQ(u.pickVariant(0).bitrate, 900000);
}

TEST(BandwidthSelector, AnEmptyListGivesNoNameFloorsOfZeroAndNoTiming) {
  const std::vector<VariantEntry> none;
  BandwidthSelector s(&none, 0);
  EXPECT_EQ(s.pickVariant(5).bitrate, 0);
  const SelectorChoice c = s.update(1000, 2000, 0, 4000, 2000);
  EXPECT_EQ(c.name, "");
  EXPECT_EQ(s.slowEstimate(), 0);  // slow <= 0: the timing value is 0
  EXPECT_EQ(c.timingMs, 0);
}

TEST(BandwidthSelector, TheFastEstimateRisesAtMostByTheGainTimesTheMaximumStep) {
  const auto v = ladder({500000, 1000000, 2000000});
  BandwidthSelector s(&v, 0);
  s.update(1000000, 2000, 1000000, 0, 2000);  // restart: both estimates 1 Mbit/s
  EXPECT_EQ(s.fastEstimate(), 1000000);
  s.update(1000000, 2000, 6000000, 0, 2000);  // 5 Mbit/s above: w = 0.7, step 700000
  EXPECT_EQ(s.fastEstimate(), 1000000 + 490000);
  // A fall is not limited: 0.7 of the way down.
  s.update(1000000, 2000, 490000, 0, 2000);
  EXPECT_EQ(s.fastEstimate(), 1490000 - 700000);
}

TEST(BandwidthSelector, BothEstimatesAreHeldAtTheLowestOverNinetyPercent) {
  const auto v = ladder({900000, 2000000});
  BandwidthSelector s(&v, 0);
  s.update(900000, 2000, 100, 0, 2000);
  EXPECT_EQ(s.fastEstimate(), 1000000);
  EXPECT_EQ(s.slowEstimate(), 1000000);
}

TEST(BandwidthSelector, SwitchingUpNeedsTenPercentToSpareAndDownHappensAtOnce) {
  const auto v = ladder({500000, 1000000, 2000000});
  struct Case {
    int64_t start;
    int64_t throughput;
    int64_t chosen;
  } cases[] = {
      {1000000, 2222223, 2000000},  // 90 % of the slow estimate affords 2 Mbit/s: up
      {1000000, 2200000, 1000000},  // the slow estimate affords it, 90 % does not: stay
      {2000000, 1999999, 1000000},  // no longer affords the current one: down
      {2000000, 2000000, 2000000},
  };
  for (const Case& c : cases) {
    BandwidthSelector s(&v, 0);
    const SelectorChoice choice = s.update(c.start, 2000, c.throughput, 0, 2000);
    EXPECT_EQ(s.currentBitrate(), c.chosen) << c.throughput;
    EXPECT_EQ(choice.name, "Bitrate/" + std::to_string(c.chosen));
  }
}

TEST(BandwidthSelector, TheTimingValueWeighsTheLevelExcessAndTheFetchOfOneReference) {
  const auto v = ladder({500000, 1000000, 2000000});
  BandwidthSelector s(&v, 4000);
  // slow = 2 Mbit/s, choice 1 Mbit/s (stays): (2000 + 6000 - 4000) x 0.3 + 2000 x 1e6 / 2e6.
  EXPECT_EQ(s.update(1000000, 2000, 2000000, 6000, 2000).timingMs, 2200);
  // Capped at level - reference.
  BandwidthSelector t(&v, 4000);
  EXPECT_EQ(t.update(1000000, 2000, 2000000, 3000, 2000).timingMs, 1000);
  // With referenceMs 0 the gains use 2000 but the timing uses 0: (5000 - 1000) x 0.3.
  BandwidthSelector u(&v, 1000);
  EXPECT_EQ(u.update(1000000, 0, 2000000, 5000, 0).timingMs, 1200);
  // Not positive: 0.
  BandwidthSelector w(&v, 9000);
  EXPECT_EQ(w.update(1000000, 0, 2000000, 1000, 0).timingMs, 0);
}

TEST(BandwidthSelector, ARestartReseedsFromTheStartBitrateAndTheThroughputOfTheMoment) {
  const auto v = ladder({500000, 1000000, 2000000});
  BandwidthSelector s(&v, 0);
  EXPECT_TRUE(s.needsRestart());
  s.update(2000000, 2000, 5000000, 0, 2000);
  EXPECT_FALSE(s.needsRestart());
  EXPECT_EQ(s.currentBitrate(), 2000000);
  s.restart();
  EXPECT_TRUE(s.needsRestart());
  s.update(500000, 2000, 600000, 0, 2000);
  EXPECT_EQ(s.slowEstimate(), 600000);
  EXPECT_EQ(s.currentBitrate(), 500000);
}

}  // namespace
