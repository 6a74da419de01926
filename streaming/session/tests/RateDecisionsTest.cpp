// The rate controller's decisions on a manual clock: the reserves of the budget handlers, the
// switch cost of a marked variant, the upswitch rule of the walk, the abandon tests, the
// channel-change handlers (with the mended division) and the request horizon.

#include <gtest/gtest.h>

#include <vector>

#include "engine/RateControllerLogic.h"
#include "enginetest/EngineManualClock.h"
#include "session/PcrClock.h"
#include "session/RateController.h"
#include "RateTestSupport.h"
#include "session/TransferSlots.h"

namespace {

using namespace orbel::abr;
using P = DownloadPhase;

using ratetest::rungs;

RateSettings builtInOnly(int32_t maxTuning = 0) {
  RateSettings s;
  s.modeD = 2;  // no selector: the built-in walk in every phase
  s.maxTuningTime = maxTuning;
  return s;
}

struct Decisions {
  explicit Decisions(RateSettings settings = builtInOnly())
      : stream(clock), rate(clock, &stream, settings) {}
  // The stream clock has a reference: no start-up reserve.
  void startClock() { stream.start(ClockTime::fromMilliseconds(0), ClockTime::invalid()); }
  void toNormal() {
    for (int i = 0; i < 3; ++i) rate.onFragmentDone();
  }
  int64_t pick() { return rate.nextVariant(false, 0, nullptr).declaredBitrate(); }
  // Steady playback on a fast network with a deep buffer: the walk picks the top variant.
  int64_t atTop(std::initializer_list<int64_t> rates) {
    startClock();
    toNormal();
    rate.setVariants(rungs(rates), false);
    rate.recordThroughput(10000000, 1000, nullptr, -1);
    rate.setPipelineLevel(20000, 0);
    return pick();
  }

  enginetest::EngineManualClock clock{100000};
  PcrClock stream;
  RateController rate;
  TransferSlots slots{0, 2, 0};
};

TEST(RateDecisions, EachBudgetHandlerKeepsItsShareOfAFragmentBack) {
  Decisions d;
  d.rate.setVariants(rungs({100000}), false);
  const int32_t expected[] = {2000 / 3, (2000 / 3) * 2, 2000};
  for (int32_t reserve : expected) {
    d.rate.onFragmentDone();
    if (d.rate.phase() == P::INITIAL_TUNE_3RD_CHUNK ||
        d.rate.phase() == P::INITIAL_TUNE_2ND_CHUNK || d.rate.phase() == P::NORMAL_PLAYBACK) {
      d.pick();
      EXPECT_EQ(d.rate.reserve(), reserve) << static_cast<int>(d.rate.phase());
    }
  }
  EXPECT_EQ(d.rate.phase(), P::NORMAL_PLAYBACK);
}

TEST(RateDecisions, AMarkedVariantCostsTwoHundredFiftyMillisecondsWithoutSwitchCosts) {
  for (bool marker : {false, true}) {
    Decisions d;
    d.startClock();
    d.toNormal();
    d.rate.setVariants(rungs({100000, 500000}), marker);
    d.rate.recordThroughput(1000000, 1000, nullptr, -1);
    // budget = 3100 - 2000 = 1100; 500 kbit/s takes 1000 ms, 850 ms are left with the cost.
    d.rate.setPipelineLevel(3100, 0);
    EXPECT_EQ(d.pick(), marker ? 100000 : 500000) << marker;
  }
}

TEST(RateDecisions, ReportedSwitchCostsReplaceTheFixedCost) {
  Decisions d;
  d.startClock();
  d.toNormal();
  d.rate.setVariants(rungs({100000, 500000}), true);
  d.rate.recordThroughput(1000000, 1000, nullptr, -1);
  d.rate.setPipelineLevel(3200, 0);  // budget 1200
  d.rate.raiseSwitchCostA(12500);    // 100 ms at 1 Mbit/s: 1100 left
  EXPECT_EQ(d.pick(), 500000);
  d.rate.setVariants(rungs({100000, 500000}), true);
  d.rate.raiseSwitchCostB(25000);  // 200 ms more: 900 left
  d.rate.raiseSwitchCostA(12500);
  EXPECT_EQ(d.pick(), 100000);
}

TEST(RateDecisions, AnUpswitchMustLeaveAFragmentAtThePreviousRate) {
  struct Case {
    int32_t budget;
    int64_t chosen;
  } cases[] = {
      {4000, 1500000},  // 2 Mbit/s fits exactly, but 2000 - 4000 + 4000 < 3000 at the old rate
      {5000, 2000000},  // 2000 - 4000 + 5000 = 3000: covered
      {2999, 1500000},  // nothing fits: the walk ends on the first entry
  };
  for (const Case& c : cases) {
    Decisions d;
    d.startClock();
    d.toNormal();
    d.rate.setVariants(rungs({1500000, 2000000}), false);
    d.rate.recordThroughput(1000000, 1000, nullptr, -1);
    d.rate.setPipelineLevel(c.budget + 2000, 0);
    EXPECT_EQ(d.pick(), c.chosen) << c.budget;
    EXPECT_EQ(d.rate.lastSelection().budget, c.budget);
  }
}

TEST(RateDecisions, ABudgetOfZeroOrLessSelectsTheFirstEntry) {
  Decisions d;
  EXPECT_EQ(d.atTop({100000, 200000, 400000}), 400000);
  d.rate.setPipelineLevel(2000, 0);
  EXPECT_EQ(d.pick(), 100000);
}

TEST(RateDecisions, AfterAnAbandonForSlownessTheWalkStartsBelowTheAbandonedVariant) {
  Decisions d;
  ASSERT_EQ(d.atTop({100000, 1000000, 4000000}), 4000000);
  // A 1 MB fragment at 4 Mbit/s arrives too slowly for a buffer of 600 ms.
  d.rate.setPipelineLevel(600, 0);
  EXPECT_TRUE(d.rate.shouldAbandon(0, 500, 1000000, 10000, d.slots));
  EXPECT_EQ(d.rate.abortReason(), 1);
  EXPECT_TRUE(d.rate.switchRequested());
  d.rate.setPipelineLevel(20000, 0);
  EXPECT_EQ(d.pick(), 1000000);  // the budget would afford the top one again
}

TEST(RateDecisions, EachAbandonIsToldToTheStreamsOnceAlsoWhenTheSegmentAskedAgainIsAbandoned) {
  Decisions d;
  RateControllerLogic logic(d.rate);
  ASSERT_EQ(d.atTop({100000, 1000000, 4000000}), 4000000);
  EXPECT_FALSE(logic.transferAbandoned());  // no abandon: a failed transfer is a failure
  d.rate.setPipelineLevel(600, 0);
  ASSERT_TRUE(d.rate.shouldAbandon(0, 500, 1000000, 10000, d.slots));
  EXPECT_TRUE(logic.transferAbandoned());
  EXPECT_FALSE(logic.transferAbandoned());  // told once: a failure after it is a failure
  // The segment asked for again is abandoned in turn before any segment finishes: that stop
  // is an abandon too, so the stream asks for the segment again rather than passing it over.
  ASSERT_TRUE(d.rate.shouldAbandon(0, 500, 1000000, 10000, d.slots));
  EXPECT_TRUE(logic.transferAbandoned());
  // An abandon whose segment arrived all the same ends with the segment.
  ASSERT_TRUE(d.rate.shouldAbandon(0, 500, 1000000, 10000, d.slots));
  logic.segmentMeasured("", 100000, 500, 2000, 600);
  EXPECT_FALSE(logic.transferAbandoned());
}

TEST(RateDecisions, AnAbandonedFirstEntryStaysTheChoice) {
  Decisions d;
  d.startClock();
  d.toNormal();
  d.rate.setVariants(rungs({100000, 1000000}), false);
  d.rate.setAbandonAtLowest(true);
  d.rate.recordThroughput(50000, 1000, nullptr, -1);
  EXPECT_TRUE(d.rate.shouldAbandon(0, 10000, 0, 10000, d.slots));  // the time limit
  EXPECT_EQ(d.rate.abortReason(), 1);
  d.rate.setPipelineLevel(30000, 0);
  EXPECT_EQ(d.pick(), 100000);
}

TEST(RateDecisions, TheRemainingTimeOfALargeFragmentIsWidenedBeforeItIsMultiplied) {
  // 1 000 000 bytes left: x 8000 is above 2^32. At 10 Mbit/s they take 800 ms, more than the
  // 600 ms buffered; a 32-bit product would have made it 370 ms and kept the transfer.
  Decisions d;
  ASSERT_EQ(d.atTop({100000, 4000000}), 4000000);
  d.rate.setPipelineLevel(600, 0);
  EXPECT_TRUE(d.rate.shouldAbandon(0, 100, 1000000, 10000, d.slots));
  EXPECT_EQ(d.rate.transferDurationEstimate(), 2000);  // 1 MB at 4 Mbit/s
}

TEST(RateDecisions, AtTheTopAFragmentInTimeIsKept) {
  Decisions d;
  ASSERT_EQ(d.atTop({100000, 400000}), 400000);
  d.slots.acquire(0);
  d.slots.acquire(0);  // no free slot: an upswitch test would be allowed to look
  EXPECT_FALSE(d.rate.shouldAbandon(0, 100, 100000, 10000, d.slots));
  EXPECT_EQ(d.rate.abortReason(), 0);
  EXPECT_FALSE(d.rate.switchRequested());
}

TEST(RateDecisions, TheUpswitchTestFiresOnlyWithAtMostOneFreeSlot) {
  for (int32_t acquired : {0, 1, 2}) {
    Decisions d;
    d.startClock();
    d.toNormal();
    d.rate.setVariants(rungs({500000, 1000000}), false);
    d.rate.recordThroughput(10000000, 1000, nullptr, -1);
    d.rate.setPipelineLevel(10000, 0);
    for (int i = 0; i < acquired; ++i) d.slots.acquire(0);
    const bool abandon = d.rate.shouldAbandon(0, 50, 125000, 10000, d.slots);
    EXPECT_EQ(abandon, acquired >= 1) << acquired;
    EXPECT_EQ(d.rate.abortReason(), acquired >= 1 ? 2 : 0);
  }
}

TEST(RateDecisions, ATransferOfUnknownSizeIsAbandonedOnlyByTheTimeLimit) {
  Decisions d;
  d.startClock();
  d.rate.onFragmentDone();  // INITIAL_TUNE_2ND_CHUNK: the full test
  d.rate.setVariants(rungs({100000, 4000000}), false);
  d.rate.recordThroughput(1000, 1000, nullptr, -1);  // hopelessly slow
  EXPECT_FALSE(d.rate.shouldAbandon(10, 5000, 0, 10000, d.slots));
  d.rate.setAbandonAtLowest(true);
  EXPECT_FALSE(d.rate.shouldAbandon(10, 5000, 0, 10000, d.slots));
  EXPECT_TRUE(d.rate.shouldAbandon(10, 10000, 0, 10000, d.slots));
}

TEST(RateDecisions, TheInitialTestAtTheLowestWaitsForAbandonAtLowest) {
  Decisions d;
  d.rate.setVariants(rungs({100000, 4000000}), false);
  EXPECT_FALSE(d.rate.shouldAbandon(0, 20000, 0, 10000, d.slots));
  d.rate.setAbandonAtLowest(true);
  EXPECT_TRUE(d.rate.shouldAbandon(0, 20000, 0, 10000, d.slots));
  EXPECT_FALSE(d.rate.shouldAbandon(0, 9999, 0, 10000, d.slots));
}

TEST(RateDecisions, TheFirstChunkAfterAChannelChangeIsNotAbandonedWithinTheTuningTime) {
  Decisions d(builtInOnly(3000));
  d.startClock();
  d.rate.onFragmentDone();
  d.rate.setVariants(rungs({100000, 4000000}), false);
  d.rate.recordThroughput(8000000, 1000, nullptr, -1);
  d.rate.markTuneStart();
  ASSERT_EQ(d.rate.nextVariant(true, 0, nullptr).declaredBitrate(), 4000000);
  ASSERT_EQ(d.rate.phase(), P::CHANNEL_CHANGE_1ST_CHUNK);
  d.rate.recordThroughput(500000, 1000, nullptr, -1);
  EXPECT_FALSE(d.rate.shouldAbandon(0, 2999, 1000000, 2000, d.slots));
  d.rate.setAbandonAtLowest(true);
  EXPECT_TRUE(d.rate.shouldAbandon(0, 2999, 1000000, 2000, d.slots));  // the time limit holds
  d.rate.setAbandonAtLowest(false);
  EXPECT_TRUE(d.rate.shouldAbandon(0, 3000, 1000000, 10000, d.slots));  // now slow
}

TEST(RateDecisions, TheChannelChangeFirstHandlerSpendsWhatIsLeftOfTheTuningTime) {
  struct Case {
    int32_t maxTuning;
    bool samples;
    uint32_t sinceTuneStart;
    int64_t chosen;
  } cases[] = {
      {3000, true, 1000, 500000},  // budget 2000: 500 kbit/s (1000 ms) but not 2 Mbit/s
      {3000, true, 2500, 100000},  // budget 500
      {0, true, 0, 100000},        // no tuning time: the lowest
      {3000, false, 0, 100000},    // no throughput sample: the lowest
  };
  for (const Case& c : cases) {
    Decisions d(builtInOnly(c.maxTuning));
    d.rate.onFragmentDone();
    d.rate.setVariants(rungs({100000, 500000, 2000000}), false);
    if (c.samples) d.rate.recordThroughput(1000000, 1000, nullptr, -1);
    d.rate.markTuneStart();
    d.clock.advance(c.sinceTuneStart);
    EXPECT_EQ(d.rate.nextVariant(true, 0, nullptr).declaredBitrate(), c.chosen) << c.sinceTuneStart;
    EXPECT_EQ(d.rate.channelChangeDeadline(), int32_t(d.clock.now(false)) + 5 * 2000 - 2000);
  }
}

TEST(RateDecisions, ALateChannelChangeDividesItsShareByAtLeastOne) {
  // Entered through setInitialThroughput after five or more fragments, the subsequent handler
  // once divided by 5 minus the count: by zero at five, by a negative number beyond.
  for (int before : {4, 7}) {
    Decisions d(builtInOnly(4000));
    for (int i = 0; i < before; ++i) d.rate.onFragmentDone();
    d.rate.setVariants(rungs({100000, 200000}), false);
    RateInfoRecord record{0, 0, 1000000};
    uint32_t size = sizeof record;
    ASSERT_EQ(d.rate.setInitialThroughput(&record, &size), 0);
    d.rate.nextVariant(false, 0, nullptr);  // the first handler: deadline now + 8000
    d.rate.onFragmentDone();
    ASSERT_EQ(d.rate.phase(), P::CHANNEL_CHANGE_SUBSEQUENT_CHUNKS);
    ASSERT_GE(d.rate.fragmentsSinceChange(), 5u);
    d.rate.setPipelineLevel(10000, 0);
    d.rate.nextVariant(false, 0, nullptr);
    // min(10000, 8000 / 1, 2000) less the start-up reserve of 1000.
    EXPECT_EQ(d.rate.lastBudget(), 1000) << before;
  }
}

TEST(RateDecisions, TheSubsequentHandlerSharesTheDeadlineOverTheFragmentsLeft) {
  Decisions d(builtInOnly(4000));
  d.startClock();
  d.rate.onFragmentDone();
  d.rate.setVariants(rungs({100000, 200000}), false);
  d.rate.recordThroughput(1000000, 1000, nullptr, -1);
  d.rate.nextVariant(true, 0, nullptr);  // deadline := now + 10000 - 2000
  d.rate.onFragmentDone();               // one fragment since the change
  d.rate.setPipelineLevel(10000, 0);
  d.clock.advance(2000);  // 6000 left over 4 fragments
  d.rate.nextVariant(false, 0, nullptr);
  EXPECT_EQ(d.rate.lastBudget(), 1500);
  // An empty buffer spends the tuning time, and the floor of the horizon is a fragment.
  d.rate.setPipelineLevel(0, 0);
  d.rate.nextVariant(false, 0, nullptr);
  EXPECT_EQ(d.rate.lastBudget(), 2000);
  EXPECT_EQ(d.rate.lastSelection().budget, 4000);
}

TEST(RateDecisions, TheRequestHorizonFollowsTheFetchModeAndTheLevel) {
  RateSettings other = builtInOnly();
  other.consumerVariant = 3;
  Decisions three(other);
  EXPECT_GE(three.rate.requestHorizon(), 600000);
  EXPECT_EQ(three.rate.requestHorizonAfter(5), 600000);

  Decisions zero;
  zero.startClock();
  EXPECT_EQ(zero.rate.requestHorizon(), 4000);  // empty: two fragments
  EXPECT_EQ(zero.rate.requestHorizonAfter(1500), 2500);
  zero.rate.setPipelineLevel(7000, 0);
  EXPECT_EQ(zero.rate.requestHorizon(), 7000);
  zero.rate.setPipelineLevel(3000, 0);
  EXPECT_EQ(zero.rate.requestHorizonAfter(0), 3000);
}

TEST(RateDecisions, SpareTimeIsWhatTheBufferHoldsBeyondReserveAndTheNextFetch) {
  Decisions d;
  d.startClock();
  d.rate.setVariants(rungs({500000}), false);
  d.rate.recordThroughput(1000000, 1000, nullptr, -1);
  d.rate.setPipelineLevel(5000, 0);
  // 5000 - 2000 reserve - 1000 ms to fetch 2 s at 500 kbit/s over 1 Mbit/s.
  EXPECT_EQ(d.rate.spareTime(), 2000);
  d.rate.setPipelineLevel(2500, 0);
  EXPECT_EQ(d.rate.spareTime(), 0);
}

TEST(RateDecisions, NoTransferTestRunsWhenSuppressedOrInFetchModeTwo) {
  Decisions d;
  d.rate.setAbandonAtLowest(true);
  d.rate.setLatencyFactor(1, true);
  EXPECT_FALSE(d.rate.shouldAbandon(0, 99999, 0, 10, d.slots));
  RateSettings two = builtInOnly();
  two.consumerVariant = 2;
  Decisions e(two);
  e.rate.setAbandonAtLowest(true);
  EXPECT_FALSE(e.rate.shouldAbandon(0, 99999, 0, 10, e.slots));
}

TEST(RateDecisions, InNormalPlaybackTheSelectorChoosesAndReportsItsTiming) {
  RateSettings s;
  s.modeD = 0;  // stored as 1: a selector
  s.levelTarget = 4000;
  Decisions d(s);
  ASSERT_TRUE(d.rate.usesSelector());
  d.startClock();
  d.rate.setVariants(rungs({500000, 1000000, 2000000}), false);
  d.toNormal();
  d.rate.addDurationSample(2000);
  d.rate.recordThroughput(5000000, 1000, nullptr, -1);
  d.rate.setPipelineLevel(6000, 0);
  int32_t timing = -1;
  const VariantEntry e = d.rate.nextVariant(false, 0, &timing);
  EXPECT_EQ(e.declaredBitrate(), 2000000);
  // (2000 + 6000 - 4000) x 0.3 + 2000 x 2e6 / 5e6 = 2000, under 6000 - 2000.
  EXPECT_EQ(timing, 2000);
  EXPECT_EQ(d.rate.lastSelection().count, 0u);  // the selector path, not the walk
}

}  // namespace
