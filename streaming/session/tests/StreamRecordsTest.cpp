// The segment protection record and the segment stream record: kinds and times, bodies and
// header boxes referenced or copied, what a reset keeps; the measured rate, the slot bytes
// returned and the counters reported when a record goes.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "session/FragmentInfo.h"
#include "session/SegmentStream.h"
#include "session/TransferSlots.h"

namespace {

using namespace orbel::abr;

TEST(FragmentInfo, KindsSetTheMethodWordAndFourAddsItsFlag) {
  FragmentInfo info;
  info.setKind(2);
  EXPECT_EQ(info.method(), 2u);
  info.setKind(4);
  EXPECT_TRUE(info.hasFlag4());
  EXPECT_EQ(info.method() & 2u, 0u);
  const uint32_t before = info.method();
  info.setKind(3);
  EXPECT_EQ(info.method(), before);
  info.setKind(1);
  EXPECT_TRUE(info.hasVectorFlag());
}

TEST(FragmentInfo, MinusOneReadsBackAsUnset) {
  FragmentInfo info;
  EXPECT_TRUE(info.timeUnset());
  info.setTime(5);
  EXPECT_FALSE(info.timeUnset());
  info.setTime(-1);
  EXPECT_TRUE(info.timeUnset());
  info.setSecondTime(0);
  EXPECT_FALSE(info.secondTimeUnset());
}

TEST(FragmentInfo, ABodyIsFilledOnlyWhenEmptyUnlessForced) {
  FragmentInfo info;
  const uint8_t a[] = {1, 2, 3};
  const uint8_t b[] = {9};
  info.setBodyIfEmpty(a, 3);
  info.setBodyIfEmpty(b, 1);
  EXPECT_EQ(info.vectorBytes(), (std::vector<uint8_t>{1, 2, 3}));
  info.setBody({7, 7}, 5, false);
  EXPECT_EQ(info.vectorBytes().size(), 3u);
  info.setBody({7, 7}, 5, true);
  EXPECT_EQ(info.vectorBytes(), (std::vector<uint8_t>{7, 7}));
  EXPECT_EQ(info.vectorValue(), 5u);
  info.applyPreprocess(FragmentInfo::kUnset, b, 1);
  EXPECT_TRUE(info.timeUnset());
  EXPECT_EQ(info.vectorBytes(), std::vector<uint8_t>{9});
  info.applyPreprocess(900, nullptr, 0);
  EXPECT_EQ(info.time(), 900);
  EXPECT_EQ(info.vectorBytes(), std::vector<uint8_t>{9});
}

TEST(FragmentInfo, AHeaderBoxInOneSegmentIsReferencedAndOneSplitOverTwoIsCopied) {
  const std::vector<uint8_t> whole = {0, 0, 0, 8, 'p', 's', 's', 'h'};
  const std::vector<uint8_t> front = {0, 0, 0, 8};
  const std::vector<uint8_t> back = {'p', 's', 's', 'h'};
  BufferCursor one;
  one.appendData(whole.data(), whole.size());
  BufferCursor two;
  two.appendData(front.data(), front.size());
  two.appendData(back.data(), back.size());

  FragmentInfo info;
  info.setHeaderBoxes(std::vector<BufferCursor>{one, two});
  ASSERT_TRUE(info.headerBoxesBuilt());
  ASSERT_EQ(info.headerBoxes().size(), 2u);
  EXPECT_TRUE(info.headerBoxes()[0].contiguous());
  EXPECT_EQ(info.headerBoxes()[0].data(), whole.data());
  EXPECT_FALSE(info.headerBoxes()[1].contiguous());
  EXPECT_NE(info.headerBoxes()[1].data(), front.data());
  EXPECT_EQ(std::vector<uint8_t>(info.headerBoxes()[1].data(), info.headerBoxes()[1].data() + 8),
            whole);

  // A copy derives its pointers afresh: into the shared data, or into its own vector.
  const FragmentInfo copy(info);
  EXPECT_TRUE(copy.changed());
  EXPECT_EQ(copy.headerBoxes()[0].data(), whole.data());
  EXPECT_NE(copy.headerBoxes()[1].data(), info.headerBoxes()[1].data());
  EXPECT_EQ(copy.headerBoxes()[1].size(), 8u);

  FragmentInfo empty;
  empty.setHeaderBoxes(std::vector<std::vector<uint8_t>>{});
  EXPECT_TRUE(empty.headerBoxesBuilt());
}

TEST(FragmentInfo, AResetKeepsTokenMethodUriCheckAndSequence) {
  FragmentInfo info;
  info.setStreamToken(17);
  info.setKind(1);
  info.setUriCheck(true);
  info.setSequenceValue(44);
  info.setTime(10);
  info.setKeyUri("https://k/1");
  const uint8_t id[16] = {1};
  info.setKeyId(id, 16);
  info.setKeyAttributes({"METHOD=AES-128"});
  info.setKeyObject(std::make_shared<int>(3), "text");
  EXPECT_TRUE(info.changed());
  info.reset();
  EXPECT_EQ(info.streamToken(), 17u);
  EXPECT_EQ(info.method(), 1u);
  EXPECT_TRUE(info.uriCheck());
  EXPECT_EQ(info.sequenceValue(), 44u);
  EXPECT_TRUE(info.timeUnset());
  EXPECT_TRUE(info.keyUri().empty());
  EXPECT_TRUE(info.keyId().empty());
  EXPECT_TRUE(info.keyAttributes().empty());
  EXPECT_FALSE(info.keyObject());
  EXPECT_FALSE(info.changed());
}

TEST(FragmentInfo, KeyDataAloneTravelsWithAssignKeyData) {
  FragmentInfo from;
  const uint8_t id[2] = {5, 6};
  from.setKeyId(id, 2);
  from.setKeyAttributes({"A", "B"});
  from.setTime(77);
  from.setKeyUri("u");
  FragmentInfo to;
  to.assignKeyData(from);
  EXPECT_EQ(to.keyId(), (std::vector<uint8_t>{5, 6}));
  EXPECT_EQ(to.keyAttributes().size(), 2u);
  EXPECT_TRUE(to.timeUnset());
  EXPECT_TRUE(to.keyUri().empty());
  EXPECT_TRUE(to.changed());
}

struct Counters : SegmentListener {
  void reportCounters(const uint32_t* counters, size_t count) override {
    reports.emplace_back(counters, counters + count);
  }
  std::vector<std::vector<uint32_t>> reports;
};

TEST(SegmentStream, ARecordFromTheSlotsAloneHasItsDefaults) {
  auto slots = std::make_shared<TransferSlots>(0, 3, 0);
  SegmentStream s(slots);
  EXPECT_EQ(s.description(), "{empty}");
  EXPECT_EQ(s.declaredRate(), 1u);
  EXPECT_EQ(s.rate(), 0u);
  EXPECT_EQ(s.unitCount(), 1);
  EXPECT_EQ(s.freeSlotsAtStart(), 3);
  EXPECT_TRUE(s.mayStart());
  EXPECT_EQ(s.sourceState(), 0);
  int32_t d = -1;
  EXPECT_EQ(s.durationSample(d), 0);
  EXPECT_EQ(d, 0);
  // Without slots: no start, and nothing to return when it goes with its flag set.
  SegmentStream none;
  none.setSlotHeld(true);
  EXPECT_FALSE(none.mayStart());
  EXPECT_EQ(none.freeSlotsAtStart(), 0);
}

TEST(SegmentStream, ARecordFromADescriptionKeepsItsValues) {
  auto slots = std::make_shared<TransferSlots>(0, 2, 0);
  slots->acquire(10);
  SegmentStream::Description d;
  d.location = SegmentLocation("http://o/v/s1.ts", "second");
  d.location.parameters.rangeLength = 752;
  d.renditionName = "Bitrate/800000";
  d.declaredRate = 800000;
  d.value16 = 9;
  d.unitCount = 0;  // stored as 1
  SegmentStream s(slots, d);
  EXPECT_EQ(s.address(), "http://o/v/s1.ts");
  EXPECT_EQ(s.secondAddress(), "second");
  EXPECT_EQ(s.requestParameters().rangeLength, 752u);
  EXPECT_EQ(s.rate(), 800000u);
  EXPECT_EQ(s.unitCount(), 1);
  EXPECT_EQ(s.freeSlotsAtStart(), 1);
  EXPECT_EQ(s.fragmentInfo().streamToken(), 9u);
  EXPECT_EQ(s.renditionName(), "Bitrate/800000");
}

TEST(SegmentStream, TheMeasuredRateIsBytesTimes8000OverTheDuration) {
  struct Case {
    uint32_t c1, c3;
    int32_t duration;
    uint64_t rate;
  } cases[] = {
      {250000, 0, 2000, 1000000},
      {3000000000u, 1000000000u, 1000, 4000000000ull * 8},  // the product is 64-bit
      {4000000000u, 300000000u, 1000, 5032704ull * 8},      // the sum is 32-bit
      {1000, 500, 0, 0},                                    // no duration: no division
      {1000, 0, -5, 0},
  };
  for (const Case& c : cases) {
    SegmentStream s(std::make_shared<TransferSlots>(0, 1, 0));
    s.counters()[1] = c.c1;
    s.counters()[3] = c.c3;
    s.setDuration(c.duration, true);
    s.updateRate();
    EXPECT_EQ(s.rate(), c.rate) << c.c1;
  }
}

TEST(SegmentStream, DestructionReturnsTheSlotBytesAndReportsTheCounters) {
  auto slots = std::make_shared<TransferSlots>(0, 2, 0);
  Counters listener;
  {
    slots->acquire(3000);
    SegmentStream held(slots);
    held.setSlotHeld(true);
    held.setListener(&listener);
    held.counters()[5] = 11;
    held.counters()[6] = 1000;
    held.counters()[8] = 2000;
  }
  EXPECT_EQ(slots->bytesInFlight(), 0u);
  EXPECT_EQ(slots->freeSlots(), 2);
  ASSERT_EQ(listener.reports.size(), 1u);
  EXPECT_EQ(listener.reports[0].size(), 5u);  // from counter 5
  EXPECT_EQ(listener.reports[0][0], 11u);

  {
    slots->acquire(500);
    SegmentStream notHeld(slots);
    notHeld.setListener(&listener);
    notHeld.counters()[0] = 4;
    notHeld.counters()[6] = 500;
  }
  EXPECT_EQ(slots->bytesInFlight(), 500u);  // the slot flag was clear: nothing returned
  ASSERT_EQ(listener.reports.size(), 2u);
  EXPECT_EQ(listener.reports[1].size(), 10u);  // from counter 0
  {
    SegmentStream quiet(slots);
    quiet.setListener(&listener);
  }
  EXPECT_EQ(listener.reports.size(), 2u);  // all counters 0: no report
}

}  // namespace
