// The track set and the track deliverer: the choice among the three deliverers, items reaching
// the readers only in delivery mode 2, the start delay and the order of later fragments, the
// unique ids, the PID statuses, the video reader's status as the level and its current entry
// as the status answer, and the edges of the track set.

#include <gtest/gtest.h>

#include <thread>

#include "DeliveryTestSupport.h"
#include "delivery/TrackDeliverer.h"
#include "enginetest/StreamFixtures.h"
#include "session/QueryOperation.h"

namespace {

using namespace orbel::abr;
using deliverytest::Bench;
using deliverytest::Bytes;

TEST(DelivererChoice, PidFilterGivesTrackOtherwiseSessionModeAndSampleCallbackDecide) {
  struct Case {
    bool pidFilter, sample;
    int32_t mode;
    DelivererKind expected;
  };
  const Case cases[] = {{true, false, 0, DelivererKind::kTrack},
                        {true, true, 5, DelivererKind::kTrack},
                        {false, true, 0, DelivererKind::kSample},
                        {false, false, 0, DelivererKind::kTransportStream},
                        {false, true, 1, DelivererKind::kNone},
                        {false, false, 2, DelivererKind::kNone}};
  for (const Case& c : cases) {
    HostCallbackTable table;
    table.pidFilter = c.pidFilter;
    table.sample = c.sample;
    EXPECT_EQ(chooseDeliverer(table, c.mode), c.expected) << c.pidFilter << c.sample << c.mode;
    Bench bench;
    SessionParameters parameters;
    parameters.sessionMode = c.mode;
    auto d = makeDeliverer(bench.context(), table, parameters, nullptr);
    EXPECT_EQ(d == nullptr, c.expected == DelivererKind::kNone);
    if (c.expected == DelivererKind::kTrack) EXPECT_NE(dynamic_cast<TrackDeliverer*>(d.get()), nullptr);
  }
}

class RecordingOutput : public deliverytest::RecordingHost {
 public:
  int32_t pidStatus(uint16_t pid) override { return pid % 3; }
};

TEST(TrackSet, ConstructionSelectionAndPidsFollowTheModeAndFlags) {
  RecordingOutput out;
  TrackSet off(false, false, 2, &out);
  EXPECT_FALSE(off.isSelectable());
  off.reset();
  EXPECT_TRUE(out.pidSelections().empty());  // a disabled set ignores reset
  int32_t selection = 7;
  EXPECT_TRUE(off.selectKind(0, selection));  // answered by resetting
  EXPECT_TRUE(out.pidSelections().empty());

  TrackSet single(true, true, 1, &out);
  EXPECT_TRUE(single.isSelectable());
  EXPECT_FALSE(single.isMultiPid());
  EXPECT_TRUE(single.reader(1)->timed());
  EXPECT_EQ(single.selectSinglePid(2), -1);  // a reader's selection
  ASSERT_EQ(out.pidSelections().size(), 1u);
  EXPECT_EQ(out.pidSelections().back(), std::vector<uint16_t>{0xFFFF});
  EXPECT_EQ(single.selectSinglePid(7), -1);

  TrackSet multi(false, true, 2, &out);
  EXPECT_TRUE(multi.isMultiPid());
  multi.reader(0)->addPid(0x101);
  multi.reader(0)->addPid(0x102);
  EXPECT_FALSE(multi.selectKind(0, selection));
  EXPECT_EQ(out.pidSelections().back(), (std::vector<uint16_t>{0x101, 0x102}));
  multi.reset();
  EXPECT_TRUE(out.pidSelections().back().empty());  // pass no PID

  UniqueIdCounter ids;
  EXPECT_EQ(ids.next(), 0x10000);
  EXPECT_EQ(ids.next(), 0x10001);
}

TEST(TrackSet, DeliverToSkipsInvalidTimesAndDeclinedIdsPassToAnswersTheDuration) {
  TrackSet set(false, true, 0, nullptr);
  EXPECT_EQ(set.deliverTo(5, 1, 0, 0, "", ~uint64_t{0}, 400, false), 0);
  set.reader(1)->decline(6);
  EXPECT_EQ(set.deliverTo(6, 1, 0, 0, "", 1000, 400, false), 0);
  EXPECT_EQ(set.deliverTo(7, 1, 0, 0, "eng", 1000, 400, false), 400);
  EXPECT_EQ(set.deliverTo(7, 1, 0, 0, "eng", 1100, 400, false), 400);  // the same fragment
  EXPECT_EQ(set.deliverTo(8, 9, 0, 0, "", 1000, 400, false), 0);       // no such kind
  EXPECT_EQ(set.passTo(1, 0, 300), 300);
  EXPECT_EQ(set.videoReaderStatus(), 700);
  const TrackEntry e = set.currentEntry();
  EXPECT_EQ(e.length, 400);
  EXPECT_EQ(e.name, "eng");
  set.applyAll(0, 1000, 0);
  set.applyAll(0, 1300, 0);
  EXPECT_EQ(set.videoReaderStatus(), 400);
}

Bytes packets(int count, int64_t firstMs) {
  Bytes bytes;
  for (int k = 0; k < count; ++k) {
    const Bytes p = pipelinetest::tsPacket(0x100, (firstMs + k * 40) * 90);
    bytes.insert(bytes.end(), p.begin(), p.end());
  }
  return bytes;
}

TEST(TrackDeliverer, ItemsReachTheReadersOnlyInModeTwoAfterTheStartDelayInOrder) {
  Bench bench;
  EXPECT_EQ(bench.modes.setMode(0, false), 1);
  HostCallbackTable table;
  table.pidFilter = true;
  SessionParameters parameters;
  parameters.rawChunkParameter = 1500;
  TrackDeliverer d(bench.context(), table, parameters, nullptr);
  EXPECT_EQ(d.chunkBytes(), 752u);
  d.deliverStep();
  EXPECT_EQ(d.mode(), 0);

  std::vector<std::shared_ptr<SegmentMediaOperation>> ops;
  for (int i = 0; i < 3; ++i) {
    ops.push_back(deliverytest::tsOperation(packets(20, i * 800), i == 0 ? 300 : 4000, -1, i == 0, false));
    d.processItem(ops.back());
  }
  // The first fragment with a duration starts the delay: max(300, 1000); the rest wait.
  EXPECT_TRUE(d.startDelayActive());
  EXPECT_EQ(d.startDelayMs(), 1000u);
  EXPECT_EQ(d.postponedCount(), 2u);
  const size_t pending = d.pendingCount();
  EXPECT_GT(pending, 2u);
  const int32_t firstId = d.lastId();
  EXPECT_EQ(firstId, -1);
  // Mode 0: nothing reaches the readers.
  for (int i = 0; i < 3; ++i) bench.turn(d, 10);
  EXPECT_EQ(d.tracks().reader(1)->deliveredCount(), 0u);
  EXPECT_EQ(d.pendingCount(), pending);
  EXPECT_TRUE(bench.host.chunks().empty());

  EXPECT_EQ(bench.modes.setMode(2, false), 1);
  for (int i = 0; i < 10; ++i) bench.turn(d, 10);
  EXPECT_GT(d.tracks().reader(1)->deliveredCount(), 0u);
  EXPECT_FALSE(d.startDelayActive());
  EXPECT_EQ(d.postponedCount(), 0u);
  EXPECT_EQ(d.pendingCount(), 0u);
  // The fragments' bytes in their order, each led by its start point.
  Bytes joined, expected;
  for (const auto& c : bench.host.chunks()) joined.insert(joined.end(), c.bytes.begin(), c.bytes.end());
  for (int i = 0; i < 3; ++i) {
    const Bytes b = packets(20, i * 800);
    expected.insert(expected.end(), b.begin(), b.end());
  }
  EXPECT_EQ(joined, expected);
  EXPECT_EQ(bench.host.count("start point"), 3u);
  // A later fragment with 4000 ms gives a start delay of 4000 ms.
  EXPECT_EQ(d.startDelayMs(), 4000u);
  // Ids are unique and rising.
  EXPECT_GE(d.lastId(), 0x10000 + 2);
  // The statistics: the newest fragment taken in and the one handed on.
  const DelivererStatistics stats = d.statisticsFields();
  EXPECT_GT(stats.lastBitrate, 0u);
  EXPECT_EQ(stats.frontBitrate, stats.lastBitrate);  // equal sizes and durations
  // The level is the video reader's status.
  EXPECT_EQ(d.lastLevel(), d.tracks().videoReaderStatus());
  EXPECT_GT(d.lastLevel(), 0);
}

// The status answer: the video reader's current entry as {base with the set's total, base,
// length, selection, name}; the base counts the video handed on since the last reset, the
// total the entries the resets took away, each with its length (what follows a reset comes
// after the entry it took away).
TEST(TrackDeliverer, TheStatusIsTheCurrentVideoEntrysBaseWithTheTotalItsBaseAndItsLength) {
  Bench bench;  // in delivery mode 2
  HostCallbackTable table;
  table.pidFilter = true;
  TrackDeliverer d(bench.context(), table, SessionParameters{}, nullptr);
  EXPECT_EQ(d.mode(), 2);
  QueryAnswer before;
  d.describe(before);
  EXPECT_EQ(before.values[0], 0);
  EXPECT_EQ(before.values[1], 0);
  EXPECT_EQ(before.values[3], -1);  // no entry yet: the empty answer
  const int32_t durations[] = {300, 4000, 4000};
  for (int i = 0; i < 3; ++i)
    d.processItem(deliverytest::tsOperation(packets(20, i * 800), durations[i], -1, i == 0, false));
  // Until the third fragment is the video reader's current entry.
  const auto entryIndex = [&] {
    const TrackEntry* e = d.tracks().reader(1)->currentEntry();
    return e != nullptr ? e->index : -1;
  };
  for (int i = 0; i < 40 && entryIndex() < 2; ++i) bench.turn(d, 500);
  ASSERT_EQ(entryIndex(), 2);
  QueryAnswer a;
  d.describe(a);
  EXPECT_EQ(a.values[0], 4300);
  EXPECT_EQ(a.values[1], 4300);  // 300 + 4000 handed on before the third fragment
  EXPECT_EQ(a.values[2], 4000);
  EXPECT_EQ(a.values[3], d.tracks().reader(1)->selection());
  // A reset (each control) starts the base over; the total keeps what it took.
  d.reset();
  // No entry since (a second reset changes nothing): the empty answer but for the first
  // value, the running base of the entry the reset took away.
  for (int i = 0; i < 2; ++i) {
    QueryAnswer between;
    d.describe(between);
    EXPECT_EQ(between.values[0], 4300);
    EXPECT_EQ(between.values[1], 0);
    EXPECT_EQ(between.values[2], 0);
    EXPECT_EQ(between.values[3], -1);
    d.reset();
  }
  d.processItem(deliverytest::tsOperation(packets(20, 4000), 2000, -1, true, false));
  for (int i = 0; i < 40 && entryIndex() < 0; ++i) bench.turn(d, 500);
  ASSERT_EQ(entryIndex(), 0);
  QueryAnswer after;
  d.describe(after);
  EXPECT_EQ(after.values[0], 8300);  // after the third fragment: 300 + 4000 + 4000
  EXPECT_EQ(after.values[1], 0);
  EXPECT_EQ(after.values[2], 2000);
}

TEST(TrackDeliverer, AddPidsWritesTheProcessorsStatusesMapped) {
  Bench bench;
  RecordingOutput out;
  auto context = bench.context();
  context.callbacks = &out;
  HostCallbackTable table;
  table.pidFilter = true;
  TrackDeliverer d(context, table, SessionParameters{}, nullptr);
  // The processor answers pid % 3: 0 -> 2, 1 -> 0, 2 -> 1.
  uint64_t entries[] = {PidEntry{0x30, 0}.toWord(), PidEntry{0x31, 0}.toWord(),
                        PidEntry{0x32, 1}.toWord()};
  d.addPids(entries, 3);
  EXPECT_EQ(PidEntry::fromWord(entries[0]).flag, 2);
  EXPECT_EQ(PidEntry::fromWord(entries[1]).flag, 0);
  EXPECT_EQ(PidEntry::fromWord(entries[2]).flag, 1);
  EXPECT_EQ(PidEntry::fromWord(entries[2]).pid, 0x32u);
  EXPECT_EQ(d.tracks().reader(1)->pids(), (std::vector<uint16_t>{0x30, 0x31, 0x32}));
  // An empty array changes no reader but still reports the level.
  d.addPids(nullptr, 0);
  EXPECT_EQ(d.tracks().reader(0)->pids().size(), 3u);
}

TEST(TrackDeliverer, HeldFragmentsWaitForTheModeAndKeepTheirOrder) {
  Bench bench;
  EXPECT_EQ(bench.modes.setMode(3, false), 1);
  HostCallbackTable table;
  table.pidFilter = true;
  TrackDeliverer d(bench.context(), table, SessionParameters{}, nullptr);
  EXPECT_EQ(d.mode(), 3);
  for (int i = 0; i < 3; ++i)
    d.processItem(deliverytest::tsOperation(packets(8, i * 320), 320, -1, i == 0, false));
  EXPECT_EQ(d.postponedCount(), 3u);
  EXPECT_EQ(d.pendingCount(), 0u);
  EXPECT_EQ(bench.modes.setMode(2, false), 1);
  for (int i = 0; i < 5; ++i) bench.turn(d, 10);
  EXPECT_EQ(d.postponedCount(), 0u);
  Bytes joined, expected;
  for (const auto& c : bench.host.chunks()) joined.insert(joined.end(), c.bytes.begin(), c.bytes.end());
  for (int i = 0; i < 3; ++i) {
    const Bytes b = packets(8, i * 320);
    expected.insert(expected.end(), b.begin(), b.end());
  }
  EXPECT_EQ(joined, expected);
}

TEST(TrackDeliverer, AVideoSegmentPassedOverMidPlayLeavesTheFragmentsAfterItFlowing) {
  Bench bench;
  HostCallbackTable table;
  table.pidFilter = true;
  TrackDeliverer d(bench.context(), table, SessionParameters{}, nullptr);
  // A fragment, a segment passed over (its duration only) and the next fragment, in play.
  d.processItem(deliverytest::tsOperation(packets(8, 0), 2000, -1, true, false));
  d.processItem(SegmentMediaOperation::durationOnly(1, 2000));
  d.processItem(deliverytest::tsOperation(packets(8, 320), 2000, -1, false, false));
  for (int i = 0; i < 10; ++i) bench.turn(d, 10);
  EXPECT_EQ(bench.host.count("discontinuity 0"), 1u);
  EXPECT_EQ(bench.host.count("start point"), 2u);
  EXPECT_EQ(d.pendingCount(), 0u);
  EXPECT_EQ(d.postponedCount(), 0u);
  Bytes joined, expected = packets(8, 0);
  const Bytes after = packets(8, 320);
  expected.insert(expected.end(), after.begin(), after.end());
  for (const auto& c : bench.host.chunks()) joined.insert(joined.end(), c.bytes.begin(), c.bytes.end());
  EXPECT_EQ(joined, expected);
}

}  // namespace
