// The rate controller's bookkeeping on a manual clock: throughput history and its restart, the
// low-rate listener, the flat records, the start-up credit, the phase progression and the
// variant list.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "enginetest/EngineManualClock.h"
#include "session/PcrClock.h"
#include "session/RateController.h"
#include "RateTestSupport.h"

namespace {

using namespace orbel::abr;
using P = DownloadPhase;

using ratetest::rungs;

struct LowRate : LowRateListener {
  void onLowRate(bool recovered) override { calls.push_back(recovered); }
  std::vector<bool> calls;
};

struct Throughputs : ThroughputListener {
  void onThroughput(int64_t value, bool initial) override { seen.push_back({value, initial}); }
  std::vector<std::pair<int64_t, bool>> seen;
};

struct Controller {
  explicit Controller(RateSettings settings = {}) : stream(clock), rate(clock, &stream, settings) {}
  enginetest::EngineManualClock clock{50000};
  PcrClock stream;
  RateController rate;
};

TEST(RateController, AThroughputOfZeroOrLessIsIgnoredEntirely) {
  Controller c;
  auto seen = std::make_shared<Throughputs>();
  c.rate.setThroughputListener(seen);
  c.rate.recordThroughput(0, 700, nullptr, 5);
  c.rate.recordThroughput(-3, 700, nullptr, 5);
  EXPECT_TRUE(c.rate.throughputSamples().empty());
  EXPECT_TRUE(seen->seen.empty());
  EXPECT_EQ(c.rate.latencyOverhead(), 0);
  c.rate.recordThroughput(900, 700, nullptr, 5);
  EXPECT_EQ(seen->seen, (std::vector<std::pair<int64_t, bool>>{{900, false}}));
  EXPECT_EQ(c.rate.latencyOverhead(), 5);
}

TEST(RateController, ASampleAtAThirdOfTheAverageRestartsTheHistory) {
  Controller c;
  for (int i = 0; i < 3; ++i) c.rate.recordThroughput(300, 1000, nullptr, -1);
  c.rate.recordThroughput(101, 1000, nullptr, -1);  // one above a third: appended
  EXPECT_EQ(c.rate.throughputSamples().size(), 4u);
  const int64_t third = c.rate.averageThroughput() / 3;  // (900 + 101) / 4 / 3 = 83
  c.rate.recordThroughput(third, 1000, nullptr, -1);
  EXPECT_EQ(c.rate.throughputSamples(), std::vector<int64_t>{third});
}

TEST(RateController, TheHistoryKeepsTenSamples) {
  Controller c;
  for (int i = 1; i <= 12; ++i) c.rate.recordThroughput(1000 + i, 1000, nullptr, i);
  const auto samples = c.rate.throughputSamples();
  ASSERT_EQ(samples.size(), 10u);
  EXPECT_EQ(samples.front(), 1003);
  EXPECT_EQ(c.rate.latencyOverhead(), (3 + 12) * 10 / 2 / 10);  // mean of 3..12, truncated
}

TEST(RateController, TheLowRateListenerHearsOnlyOfAChangeAtTheTenthSample) {
  Controller c;
  c.rate.setVariants(rungs({1000000, 3000000}), false);
  LowRate low;
  for (int i = 0; i < 9; ++i) c.rate.recordThroughput(100000, 1000, &low, -1);
  EXPECT_TRUE(low.calls.empty());
  c.rate.recordThroughput(100000, 1000, &low, -1);
  EXPECT_EQ(low.calls, std::vector<bool>{false});
  for (int i = 0; i < 5; ++i) c.rate.recordThroughput(100000, 1000, &low, -1);
  EXPECT_EQ(low.calls.size(), 1u);
  // Recovering: fast samples lift the ten-sample average to the lowest variant.
  for (int i = 0; i < 10; ++i) c.rate.recordThroughput(2000000, 1000, &low, -1);
  EXPECT_EQ(low.calls, (std::vector<bool>{false, true}));
}

TEST(RateController, InitialThroughputRecordsAreCheckedBeforeAnythingIsWritten) {
  Controller c;
  auto seen = std::make_shared<Throughputs>();
  c.rate.setThroughputListener(seen);
  RateInfoRecord record{0, 0, 4000000};
  uint32_t size = 8;
  EXPECT_EQ(c.rate.setInitialThroughput(&record, &size), 1);
  EXPECT_EQ(size, 16u);
  record.version = 1;
  size = 16;
  EXPECT_EQ(c.rate.setInitialThroughput(&record, &size), 3);
  EXPECT_EQ(c.rate.setInitialThroughput(nullptr, &size), 2);
  EXPECT_TRUE(c.rate.throughputSamples().empty());
  EXPECT_EQ(c.rate.phase(), P::INITIAL_TUNE);

  record.version = 0;
  EXPECT_EQ(c.rate.setInitialThroughput(&record, &size), 0);
  EXPECT_EQ(c.rate.phase(), P::CHANNEL_CHANGE_1ST_CHUNK);
  EXPECT_EQ(c.rate.throughputSamples(), std::vector<int64_t>{4000000});
  EXPECT_EQ(seen->seen, (std::vector<std::pair<int64_t, bool>>{{4000000, true}}));

  record.throughput = 0;
  EXPECT_EQ(c.rate.setInitialThroughput(&record, &size), 0);
  EXPECT_EQ(c.rate.phase(), P::INITIAL_TUNE);

  uint8_t out[16];
  uint32_t outSize = 12;
  EXPECT_EQ(c.rate.queryRateInfo(out, &outSize), 1);
  outSize = 16;
  EXPECT_EQ(c.rate.queryRateInfo(out, &outSize), 0);
  RateInfoRecord info;
  std::memcpy(&info, out, 16);
  EXPECT_EQ(info.version, 0u);
  EXPECT_EQ(info.phase, 0u);
  EXPECT_EQ(info.throughput, 0u);
}

TEST(RateController, TheStartupCreditDecaysAtAThirtiethOfWallSpeed) {
  RateSettings settings;
  settings.controllerValue16 = 3000;
  Controller c(settings);
  EXPECT_EQ(c.rate.bufferLevel(), 3000);
  c.clock.advance(30000);
  EXPECT_EQ(c.rate.bufferLevel(), 2000);
  c.clock.advance(60000);
  EXPECT_EQ(c.rate.bufferLevel(), 0);
  c.clock.advance(1);
  EXPECT_EQ(c.rate.bufferLevel(), 0);
  // Levels add to it; consumption never drives the downloaded media below 0.
  c.rate.addDownloadedMedia(4000);
  c.rate.setPipelineLevel(1500, 6000);
  EXPECT_EQ(c.rate.downloadedMedia(), 0);
  EXPECT_EQ(c.rate.bufferLevel(), 1500);
}

TEST(RateController, ANegativeCreditCountsAsNone) {
  RateSettings settings;
  settings.controllerValue16 = 0xF000;  // -4096 as 16 bits
  Controller c(settings);
  c.rate.addDownloadedMedia(700);
  EXPECT_EQ(c.rate.bufferLevel(), 700);
}

TEST(RateController, AnInitialTuneMovesThroughTwoChunksToNormalPlayback) {
  Controller c;
  const P expected[] = {P::INITIAL_TUNE_2ND_CHUNK, P::INITIAL_TUNE_3RD_CHUNK, P::NORMAL_PLAYBACK,
                        P::NORMAL_PLAYBACK};
  for (P p : expected) {
    c.rate.onFragmentDone();
    EXPECT_EQ(c.rate.phase(), p);
  }
  EXPECT_TRUE(c.rate.selector()->needsRestart());
}

TEST(RateController, AChannelChangeMovesOnAfterOneAndThenFiveFragments) {
  RateSettings settings;
  settings.maxTuningTime = 4000;
  Controller c(settings);
  c.rate.onFragmentDone();
  c.rate.nextVariant(true, 0, nullptr);
  EXPECT_EQ(c.rate.phase(), P::CHANNEL_CHANGE_1ST_CHUNK);
  EXPECT_EQ(c.rate.fragmentsSinceChange(), 0u);
  c.rate.onFragmentDone();
  EXPECT_EQ(c.rate.phase(), P::CHANNEL_CHANGE_SUBSEQUENT_CHUNKS);
  for (int i = 2; i <= 4; ++i) {
    c.rate.onFragmentDone();
    EXPECT_EQ(c.rate.phase(), P::CHANNEL_CHANGE_SUBSEQUENT_CHUNKS) << i;
  }
  c.rate.onFragmentDone();
  EXPECT_EQ(c.rate.phase(), P::NORMAL_PLAYBACK);
}

TEST(RateController, WithoutAMaximumTuningTimeAChannelChangeGoesBackToTheSecondChunk) {
  Controller c;  // maximum tuning time 0
  c.rate.onFragmentDone();
  c.rate.nextVariant(true, 0, nullptr);
  c.rate.onFragmentDone();
  EXPECT_EQ(c.rate.phase(), P::INITIAL_TUNE_2ND_CHUNK);
}

TEST(RateController, AChannelChangeFlagDuringTheInitialTuneChangesNoPhase) {
  Controller c;
  c.rate.nextVariant(true, 0, nullptr);
  EXPECT_EQ(c.rate.phase(), P::INITIAL_TUNE);
}

TEST(RateController, TheVariantListIsSortedAndNamedByItsDescriptions) {
  Controller c;
  auto d = rungs({3000000, 500000, 1000000});
  d.push_back({0, "Bitrate/9000000"});  // flag bit clear: not a variant
  c.rate.setVariants(d, true);
  const auto v = c.rate.variants();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].declaredBitrate(), 500000);
  EXPECT_EQ(v[2].declaredBitrate(), 3000000);
  EXPECT_TRUE(v[1].marker());
  EXPECT_TRUE(c.rate.isAtLowest());
  EXPECT_TRUE(c.rate.hasSelection());
  // stepDown at the first entry keeps it and returns a copy.
  EXPECT_EQ(c.rate.stepDown().declaredBitrate(), 500000);
  EXPECT_EQ(c.rate.variantBitrate("nothing"), 0);
  EXPECT_TRUE(c.rate.addVariantSample("Bitrate/500000", 0));  // a zero sample changes nothing
  EXPECT_EQ(c.rate.variants()[0].sampleCount(), 0u);
  EXPECT_FALSE(c.rate.addVariantSample("nothing", 5));
  c.rate.removeVariant("Bitrate/500000");
  EXPECT_EQ(c.rate.variants().size(), 2u);
  EXPECT_EQ(c.rate.current().declaredBitrate(), 1000000);
}

TEST(RateController, DurationsFromBytesAreWidenedBeforeTheyAreMultiplied) {
  Controller c;
  struct Case {
    int64_t bitrate;
    int32_t bytes;
    int32_t ms;
  } cases[] = {
      {1000000, 300000, 2400},        // 300000 x 8000 > 2^31
      {4000000, 2000000, 4000},       // 2000000 x 8000 > 2^32
      {4000, 2147483647, INT32_MAX},  // saturated
      {1000000, 0, 2000},             // no bytes: the fragment duration
      {0, 5000, 2000},
  };
  for (const Case& k : cases) EXPECT_EQ(c.rate.durationFromBytes(k.bitrate, k.bytes), k.ms);
  c.rate.setNominalDuration(1500, true);
  EXPECT_EQ(c.rate.durationFromBytes(1000000, 300000), 1500);
}

TEST(RateController, AFragmentDurationChangeResetsReserveAndDurationSamples) {
  Controller c;
  c.rate.addDurationSample(900);
  c.rate.setFragmentDuration(6000);
  EXPECT_EQ(c.rate.fragmentDuration(), 6000);
  EXPECT_EQ(c.rate.reserve(), 6000);
  EXPECT_EQ(c.rate.lowestFetchTime(), 0);  // no variants, no throughput
}

TEST(RateController, TheStartupReserveIsZeroOnceTheStreamClockHasAReference) {
  RateSettings settings;
  settings.controllerValue16 = 700;
  Controller c(settings);
  EXPECT_EQ(c.rate.startupReserve(), 1000);  // the larger of the credit and half a fragment
  c.rate.setStartupReserveTime(ClockTime::fromMilliseconds(2500));
  EXPECT_EQ(c.rate.startupReserve(), 2500);
  c.stream.start(ClockTime::fromMilliseconds(0), ClockTime::invalid());
  EXPECT_EQ(c.rate.startupReserve(), 0);
}

}  // namespace
