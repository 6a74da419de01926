// Release queues: merging of marker gates and of timed data gates closer than 500 ms, byte
// budgets, release, dropPassed, advance, removeGate and the notifications 7 and 6 of the
// kind-1 queue.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "session/ReleaseQueue.h"

namespace {

using namespace orbel::abr;

struct Notices : ReleaseNotifier {
  void onReleaseNotice(int32_t code) override { codes.push_back(code); }
  std::vector<int32_t> codes;
};

constexpr uint64_t k90PerMs = 90;
uint64_t at(uint64_t ms) { return ms * k90PerMs; }  // a 90 kHz time

TEST(ReleaseQueue, TwoMarkerPushesMergeIntoOneGate) {
  Notices n;
  ByteReleaseQueue q(1, &n);
  q.addMarker(100, 0, false);
  q.addMarker(50, 0, false);
  ASSERT_EQ(q.gateCount(), 1u);
  EXPECT_EQ(q.gate(0)->amount(), 150u);
  q.addMarker(10, 0, true);  // no merge
  EXPECT_EQ(q.gateCount(), 2u);
  EXPECT_EQ(n.codes, std::vector<int32_t>{7});
  // Byte data gates never merge.
  q.addDataGate(0, 5, 1, 0, nullptr, "a", false);
  q.addDataGate(0, 5, 1, 0, nullptr, "a", false);
  EXPECT_EQ(q.gateCount(), 4u);
}

TEST(ReleaseQueue, TimedDataGatesCloserThan500MillisecondsMerge) {
  struct Case {
    uint64_t secondStartMs;
    uint32_t secondId;
    size_t gates;
    uint32_t firstWindow;
  } cases[] = {
      {2300, 2, 2, 2300},  // different identifiers: the first grows over the gap
      {2300, 1, 1, 4300},  // the same identifier: one gate
      {2500, 2, 2, 2000},  // a gap of exactly 500 ms does not merge
      {1700, 1, 1, 3700},  // an overlap of 300 ms: the window shrinks by it, then grows
  };
  for (const Case& c : cases) {
    TimedReleaseQueue q(0, nullptr);
    q.addDataGate(at(0), 2000, 1, 0, nullptr, "one", false);
    q.addDataGate(at(c.secondStartMs), 2000, c.secondId, 0, nullptr, "two", false);
    ASSERT_EQ(q.gateCount(), c.gates) << c.secondStartMs;
    EXPECT_EQ(q.gate(0)->amount(), c.firstWindow) << c.secondStartMs;
  }
}

TEST(ReleaseQueue, AByteReleaseUsesUpGatesInOrder) {
  Notices n;
  ByteReleaseQueue q(1, &n);
  int objectA = 0, objectB = 0;
  q.addDataGate(0, 100, 11, 3, &objectA, "a", false);
  q.addDataGate(0, 500, 12, 4, &objectB, "b", false);
  EXPECT_FALSE(q.release(300, 300));
  ASSERT_EQ(q.gateCount(), 1u);
  EXPECT_EQ(q.gate(0)->amount(), 300u);
  EXPECT_EQ(q.currentIdentifier(), 12u);
  EXPECT_EQ(q.currentObject(), &objectB);
  EXPECT_EQ(q.currentName(), "b");
  EXPECT_EQ(q.releasedTotal(), 300u);
  EXPECT_EQ(q.releasedInPiece(), 200u);
  EXPECT_EQ(q.lastPosition(), 300u);
  EXPECT_TRUE(q.gate(0)->hasBudget(300));
  EXPECT_FALSE(q.gate(0)->hasBudget(301));
  // Through the rest and a marker: the list empties (6) and a marker was met.
  q.addMarker(50, 0, false);
  EXPECT_TRUE(q.release(1000, 1000));
  EXPECT_EQ(q.gateCount(), 0u);
  EXPECT_EQ(n.codes, (std::vector<int32_t>{7, 6}));
}

TEST(ReleaseQueue, ATimedReleaseConsumesTheOpenGateAndRemovesThePassedOnes) {
  Notices n;
  TimedReleaseQueue q(1, &n);
  q.addDataGate(at(0), 1000, 1, 0, nullptr, "a", true);
  q.addDataGate(at(5000), 2000, 2, 0, nullptr, "b", true);
  // No gate open at 3 s: nothing changes.
  EXPECT_FALSE(q.release(static_cast<uint32_t>(at(3000)), 0));
  EXPECT_EQ(q.gateCount(), 2u);
  // At 5.5 s the first is passed (1000 released) and the second open for 500 ms of it.
  EXPECT_FALSE(q.release(static_cast<uint32_t>(at(5500)), 0));
  ASSERT_EQ(q.gateCount(), 1u);
  EXPECT_EQ(q.currentIdentifier(), 2u);
  EXPECT_EQ(q.gate(0)->amount(), 1500u);
  EXPECT_TRUE(ClockTime::equals(q.gate(0)->start(), ClockTime::fromPcr(at(5500), 0)));
  EXPECT_EQ(q.releasedTotal(), 1500u);
  EXPECT_EQ(q.releasedInPiece(), 500u);
  EXPECT_TRUE(ClockTime::equals(q.reference(), ClockTime::fromPcr(at(5500), 0)));
  // A marker at the front is started at the time and stops the walk.
  TimedReleaseQueue m(0, nullptr);
  m.addMarker(400, 0, false);
  m.addDataGate(at(0), 1000, 3, 0, nullptr, "c", false);
  EXPECT_TRUE(m.release(static_cast<uint32_t>(at(200)), 0));
  EXPECT_TRUE(ClockTime::equals(m.gate(0)->start(), ClockTime::fromPcr(at(200), 0)));
  EXPECT_EQ(m.gateCount(), 2u);
}

TEST(ReleaseQueue, DropPassedStopsAtAMarkerOrAGateAfterTheTime) {
  Notices n;
  ByteReleaseQueue bytes(1, &n);
  bytes.addDataGate(0, 10, 1, 0, nullptr, "", false);
  bytes.addDataGate(0, 20, 2, 0, nullptr, "", false);
  bytes.addMarker(5, 0, false);
  bytes.addDataGate(0, 40, 3, 0, nullptr, "", false);
  bytes.dropPassed(0, 0);
  EXPECT_EQ(bytes.gateCount(), 2u);
  EXPECT_EQ(bytes.releasedTotal(), 30u);
  EXPECT_EQ(n.codes, std::vector<int32_t>{7});

  Notices tn;
  TimedReleaseQueue timed(1, &tn);
  timed.addDataGate(at(0), 1000, 1, 0, nullptr, "", true);     // ends before 2.5 s
  timed.addDataGate(at(2000), 1000, 2, 0, nullptr, "", true);  // open at 2.5 s
  timed.addDataGate(at(4000), 1000, 3, 0, nullptr, "", true);  // after it: the drop stops
  timed.dropPassed(0, at(2500));
  ASSERT_EQ(timed.gateCount(), 1u);
  EXPECT_EQ(timed.gate(0)->identifier(), 3u);
  timed.dropPassed(0, at(5000));
  EXPECT_EQ(timed.gateCount(), 1u);  // its end (5 s) is not before 5 s, nor is it open
  timed.dropPassed(0, at(5001));
  EXPECT_EQ(timed.gateCount(), 0u);
  EXPECT_EQ(tn.codes, (std::vector<int32_t>{7, 6}));
}

TEST(ReleaseQueue, TheFirstAdvanceOnlyStoresItsPosition) {
  for (bool afterReset : {false, true}) {
    ByteReleaseQueue q(0, nullptr);
    if (afterReset) {
      q.addMarker(10, 0, false);
      q.advance(5);
      q.advance(8);
      q.reset();
    }
    q.addMarker(100, 0, false);
    EXPECT_TRUE(q.advance(1000));
    EXPECT_EQ(q.gate(0)->amount(), 100u);
    EXPECT_EQ(q.lastPosition(), 1000u);
    EXPECT_EQ(q.releasedTotal(), 0u);
    // Then the difference runs through the markers at the front.
    q.addMarker(50, 0, true);
    q.addDataGate(0, 30, 9, 0, nullptr, "", false);
    EXPECT_TRUE(q.advance(1120));  // 100 uses up the first, 20 of the second
    ASSERT_EQ(q.gateCount(), 2u);
    EXPECT_EQ(q.gate(0)->amount(), 30u);
    EXPECT_EQ(q.releasedTotal(), 120u);
    EXPECT_FALSE(q.advance(1200));  // the second is used up; the walk stops at the data gate
    EXPECT_EQ(q.gateCount(), 1u);
    EXPECT_EQ(q.releasedTotal(), 150u);
  }
}

TEST(ReleaseQueue, ATimedAdvanceConsumesMarkerWindowsOnTheReferenceClock) {
  TimedReleaseQueue q(0, nullptr, ClockTime::fromMilliseconds(100));
  q.addMarker(300, 0, false);
  q.advance(0);
  EXPECT_TRUE(q.advance(200));
  EXPECT_EQ(q.gate(0)->amount(), 100u);
  EXPECT_TRUE(ClockTime::equals(q.gate(0)->start(), ClockTime::fromMilliseconds(100)));
  EXPECT_FALSE(q.advance(500));  // used up, the list ends empty
  EXPECT_EQ(q.gateCount(), 0u);
  q.reset();
  EXPECT_FALSE(q.reference().isValid());
}

TEST(ReleaseQueue, RemovingGatesNotifiesOnlyWhenTheListEmpties) {
  Notices n;
  ByteReleaseQueue q(1, &n);
  q.addDataGate(0, 10, 1, 0, nullptr, "one", false);
  q.addDataGate(0, 10, 2, 0, nullptr, "two", false);
  q.addDataGate(0, 10, 3, 0, nullptr, "three", false);
  q.release(5, 5);  // gate 1 becomes the current piece
  EXPECT_EQ(q.currentIdentifier(), 1u);
  q.removeGate(3);  // the last of several: no notification
  EXPECT_EQ(n.codes, std::vector<int32_t>{7});
  q.removeGate(1);  // the current piece: the first remaining data gate takes over
  EXPECT_EQ(q.currentIdentifier(), 2u);
  EXPECT_EQ(q.currentName(), "two");
  q.removeGate(77);
  EXPECT_TRUE(q.hasGate(2));
  std::vector<std::pair<uint32_t, uint16_t>> gates = {{9, 9}};
  q.listDataGates(gates);
  EXPECT_EQ(gates, (std::vector<std::pair<uint32_t, uint16_t>>{{2, 0}}));
  EXPECT_EQ(q.sumAmounts(), 10u);
  q.removeGate(2);
  EXPECT_EQ(n.codes, (std::vector<int32_t>{7, 6}));
}

TEST(ReleaseQueue, OnlyTheKindOneQueueNotifies) {
  Notices n;
  ByteReleaseQueue zero(0, &n);
  ByteReleaseQueue two(2, &n);
  zero.addMarker(1, 0, false);
  two.addMarker(1, 0, false);
  zero.release(1, 1);
  two.release(1, 1);
  EXPECT_TRUE(n.codes.empty());
}

}  // namespace
