// The transport-stream fragment planner and its splitters on made packets: even pieces,
// PCR and PES-count cuts, the choice between them, table injection, I-frame repeats, and the
// plan queue's chunk taking and merging.

#include <gtest/gtest.h>

#include "PipelineTestSupport.h"
#include "pipeline/plan/PesCountSplitter.h"
#include "pipeline/plan/PlanQueue.h"
#include "pipeline/plan/TsFragmentPlanner.h"
#include "base/PieceSplitter.h"

namespace {

using namespace orbel::abr;
using pipelinetest::Bytes;
using pipelinetest::fragmentOver;
using pipelinetest::mediaOperation;
using pipelinetest::tsPacket;

int64_t msBetween(ClockTime later, ClockTime earlier) {
  return ClockTime::difference(later, earlier).toMilliseconds();
}

std::vector<DeliveryOp*> dataOps(const DeliveryPlan& plan) {
  std::vector<DeliveryOp*> out;
  for (DeliveryOp* op : plan.ops()) {
    if (op->kind == DeliveryOpKind::kData) out.push_back(op);
  }
  return out;
}

// Packets of PID 0x100, with a PCR (ms) at the given packet indices, or PES starts.
Bytes packets(size_t count, const std::vector<std::pair<size_t, int64_t>>& pcrMs,
              const std::vector<size_t>& pesAt = {}) {
  Bytes out;
  for (size_t i = 0; i < count; ++i) {
    int64_t pcr = -1;
    for (const auto& [at, ms] : pcrMs) {
      if (at == i) pcr = ms * 90;
    }
    const bool pes = std::find(pesAt.begin(), pesAt.end(), i) != pesAt.end();
    const Bytes p = tsPacket(0x100, pcr, pes ? int64_t(i) * 900 : -1);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

TEST(TsFragmentPlanner, EvenSplittingExamples) {
  struct Case {
    int32_t durationMs;
    size_t bytes;
    std::vector<uint32_t> lengths;
  };
  const Case cases[] = {
      {2000, 376000, std::vector<uint32_t>(10, 37600)},
      {1000, 100000, {20304, 20304, 20304, 20304, 18784}},
  };
  for (const Case& c : cases) {
    Bytes body(c.bytes, 0);
    TsFragmentPlanner planner(ClockTime::fromTicks(0), true);
    auto op = mediaOperation(fragmentOver(body, nullptr, c.durationMs, 3, 90000));
    planner.plan(*op);
    EXPECT_EQ(planner.mode(), SplitMode::kEven);
    const auto chunks = dataOps(*op->plan());
    ASSERT_EQ(chunks.size(), c.lengths.size()) << c.durationMs;
    const int64_t step = c.durationMs / int64_t(c.lengths.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i]->length, c.lengths[i]) << i;
      EXPECT_EQ(chunks[i]->data, body.data() + i * c.lengths[0]) << i;
      EXPECT_EQ(msBetween(chunks[i]->baseTime, ClockTime::fromPcr(90000, 0)), int64_t(i) * step);
      EXPECT_FALSE(chunks[i]->mediaTimed);
    }
    EXPECT_EQ(chunks.front()->flags & kOpFirstChunk, kOpFirstChunk);
    EXPECT_EQ(chunks.back()->flags & kOpLastChunk, kOpLastChunk);
    const auto all = op->plan()->ops();
    EXPECT_EQ(all.front()->kind, DeliveryOpKind::kFragmentStart);
    EXPECT_EQ(all.back()->kind, DeliveryOpKind::kFragmentEnd);
    EXPECT_TRUE(ClockTime::equals(op->time(), all.front()->time));
  }
}

TEST(TsFragmentPlanner, ShortFragmentGivesOnlyStartAndEnd) {
  Bytes body = packets(20, {{0, 0}});
  TsFragmentPlanner planner(ClockTime::fromTicks(0), false);
  auto op = mediaOperation(fragmentOver(body, nullptr, 150, 3, 0));
  op->setEndIsCounted(true);
  planner.plan(*op);
  EXPECT_EQ(planner.mode(), SplitMode::kEven);  // 150 ms is never analysed
  const auto ops = op->plan()->ops();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(op->plan()->groups().size(), 2u);
  EXPECT_EQ(ops[0]->kind, DeliveryOpKind::kFragmentStart);
  EXPECT_EQ(ops[1]->kind, DeliveryOpKind::kCountedEnd);
  EXPECT_EQ(msBetween(ops[1]->time, ops[0]->time), 150);
  EXPECT_TRUE(ClockTime::equals(planner.nextTime(), ops[1]->time));
}

TEST(TsFragmentPlanner, OnlyPcrInTheFirstPacketGivesOneWholeChunk) {
  Bytes body = packets(30, {{0, 1000}});
  TsFragmentPlanner planner(ClockTime::fromTicks(0), false);
  auto op = mediaOperation(fragmentOver(body, nullptr, 2000, 2, 0));
  planner.plan(*op);
  EXPECT_EQ(planner.mode(), SplitMode::kPcr);
  const auto chunks = dataOps(*op->plan());
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0]->data, body.data());
  EXPECT_EQ(chunks[0]->length, body.size());
  EXPECT_EQ(chunks[0]->baseTime.ticks(), 1000u * 27000);
  EXPECT_TRUE(chunks[0]->mediaTimed);
}

TEST(TsFragmentPlanner, PcrCutsAcrossTheRingBufferWrap) {
  // PCRs at packets 2, 12 and (in the second span) 25; the first two packets come before any.
  const Bytes all = packets(40, {{2, 100}, {12, 200}, {25, 300}});
  const Bytes first(all.begin(), all.begin() + 20 * 188), second(all.begin() + 20 * 188, all.end());
  TsFragmentPlanner planner(ClockTime::fromTicks(0), false);
  auto fragment = fragmentOver(first, &second, 2000, 2, 0);
  auto op = mediaOperation(fragment);
  planner.plan(*op);
  const auto chunks = dataOps(*op->plan());
  struct Want {
    const uint8_t* data;
    uint32_t packets;
    int64_t ms;
  };
  const Want want[] = {{first.data(), 2, 100},
                       {first.data() + 2 * 188, 10, 100},
                       {first.data() + 12 * 188, 8, 200},
                       {second.data(), 5, 200},
                       {second.data() + 5 * 188, 15, 300}};
  ASSERT_EQ(chunks.size(), std::size(want));
  for (size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i]->data, want[i].data) << i;
    EXPECT_EQ(chunks[i]->length, want[i].packets * 188) << i;
    EXPECT_EQ(chunks[i]->baseTime.toMilliseconds(), want[i].ms) << i;
  }
  EXPECT_EQ(fragment->durationMs(), 200);  // the span the PCRs measured, rank 4
  EXPECT_EQ(fragment->durationRank(), 4);
}

TEST(TsFragmentPlanner, ChoosePcrOrPesSplittingFollowsTheGapRule) {
  // 100 packets over 1000 ms: 3760 bytes per 200 ms.
  struct Case {
    const char* name;
    Bytes body;
    bool chosen;
    SplitMode mode;
  };
  std::vector<std::pair<size_t, int64_t>> even;
  for (size_t i = 0; i < 100; i += 10) even.push_back({i, int64_t(i) * 10});
  std::vector<size_t> earlyPes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<size_t> spreadPes;
  for (size_t i = 0; i < 100; i += 10) spreadPes.push_back(i);
  std::vector<Case> cases;
  cases.push_back({"PCRs with a gap of 80 packets in 100 ms",
                   packets(100, {{0, 0}, {10, 100}, {90, 200}}), true, SplitMode::kPcr});
  cases.push_back({"PCRs every 100 ms", packets(100, even), false, SplitMode::kNone});
  // At the limit: 1.5 x 3760 x 100 / 200 = 2820 bytes, 15 packets.
  std::vector<std::pair<size_t, int64_t>> at15, at16;
  for (size_t i = 0; i <= 6; ++i) {
    at15.push_back({i * 15, int64_t(i) * 100});
    at16.push_back({i * 16, int64_t(i) * 100});
  }
  cases.push_back({"largest gap exactly 1.5 times", packets(100, at15), false, SplitMode::kNone});
  cases.push_back({"largest gap one packet more", packets(100, at16), true, SplitMode::kPcr});
  cases.push_back(
      {"PES starts only early", packets(100, {}, earlyPes), true, SplitMode::kPesCount});
  cases.push_back(
      {"PES starts every 10 packets", packets(100, {}, spreadPes), false, SplitMode::kNone});
  cases.push_back({"no time marks", packets(100, {}), false, SplitMode::kNone});
  for (const Case& c : cases) {
    auto op = mediaOperation(fragmentOver(c.body, nullptr, 1000, 3, 0));
    SplitMode mode = SplitMode::kNone;
    EXPECT_EQ(choosePcrOrPesSplitting(*op, 1000, mode), c.chosen) << c.name;
    if (c.chosen) EXPECT_EQ(mode, c.mode) << c.name;
    // The planner takes the choice, or splits evenly.
    TsFragmentPlanner planner(ClockTime::fromTicks(0), false);
    planner.plan(*op);
    EXPECT_EQ(planner.mode(), c.chosen ? c.mode : SplitMode::kEven) << c.name;
  }
  // 200 ms or less, or all ops marked: declined.
  auto shortOp = mediaOperation(fragmentOver(cases[0].body, nullptr, 200, 3, 0));
  SplitMode mode = SplitMode::kNone;
  EXPECT_FALSE(choosePcrOrPesSplitting(*shortOp, 200, mode));
  auto marked = mediaOperation(fragmentOver(cases[0].body, nullptr, 1000, 3, 0));
  marked->setMarksAllOps(true);
  EXPECT_FALSE(choosePcrOrPesSplitting(*marked, 1000, mode));
}

TEST(TsFragmentPlanner, PesCountWithMoreStartsThanMilliseconds) {
  // 200 / (D / P) with an integer D / P divides by zero here; 200 x P / D does not.
  EXPECT_EQ(PesCountSplitter::startsPerChunk(500, 400), 250);
  EXPECT_EQ(PesCountSplitter::startsPerChunk(10, 1000), 2);
  EXPECT_EQ(PesCountSplitter::startsPerChunk(3, 2000), 1);
  EXPECT_EQ(PesCountSplitter::startsPerChunk(3, 0), 600);
  std::vector<size_t> every(300);
  for (size_t i = 0; i < 300; ++i) every[i] = i;
  const Bytes body = packets(300, {}, every);
  auto op = mediaOperation(fragmentOver(body, nullptr, 250, 3, 0));
  DeliveryPlan plan;
  PesCountSplitter splitter;
  ClockTime running;
  splitter.split(plan, *op, running);
  const auto chunks = dataOps(plan);
  // The 240th start closes the first chunk before its packet; the running time moves on by
  // 240 x 250 / 300 ms.
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0]->length, 239u * 188);
  EXPECT_EQ(chunks[1]->length, 61u * 188);
  EXPECT_EQ(chunks[1]->baseTime.toMilliseconds(), 200);
}

TEST(TsFragmentPlanner, ProgrammeChangeInjectsTheSavedTables) {
  const Bytes body = packets(20, {{0, 0}, {10, 100}});
  Bytes tables = tsPacket(0, -1, -1);
  const Bytes pmt = tsPacket(0x1000, -1, -1);
  tables.insert(tables.end(), pmt.begin(), pmt.end());
  TsFragmentPlanner planner(ClockTime::fromMilliseconds(40), false);
  struct Step {
    uint8_t mark;
    bool injected;
  };
  const Step steps[] = {{3, false}, {3, false}, {5, true}, {0, false}, {5, true}};
  for (const Step& s : steps) {
    auto fragment = fragmentOver(body, nullptr, 2000, 2, 0);
    fragment->setTables(s.mark, tables);
    auto op = mediaOperation(fragment);
    planner.plan(*op);
    const DeliveryOp* head = op->plan()->firstOp();
    EXPECT_EQ(head->kind == DeliveryOpKind::kDescription, s.injected) << int(s.mark);
    if (s.injected) {
      EXPECT_EQ(head->data, fragment->savedTables().data());
      EXPECT_EQ(head->length, 2u * 188);
      const DeliveryOp* firstChunk = dataOps(*op->plan()).front();
      EXPECT_EQ(msBetween(firstChunk->time, head->time), 40);
      EXPECT_EQ(op->plan()->ops()[1]->kind, DeliveryOpKind::kFragmentStart);
    }
  }
}

TEST(TsFragmentPlanner, IFrameRepeaterGivesFourOps) {
  const Bytes body(752 * 4, 0x47);
  for (bool wraps : {false, true}) {
    const Bytes first(body.begin(), body.begin() + 1000), second(body.begin() + 1000, body.end());
    auto fragment = wraps ? fragmentOver(first, &second, 1000, 3, 9000, true)
                          : fragmentOver(body, nullptr, 1000, 3, 9000, true);
    TsFragmentPlanner planner(ClockTime::fromTicks(0), false);
    auto op = mediaOperation(fragment);
    op->setPlayRate(1);
    planner.plan(*op);
    EXPECT_EQ(planner.mode(), SplitMode::kIFrame);
    const auto chunks = dataOps(*op->plan());
    ASSERT_EQ(chunks.size(), wraps ? 5u : 4u);
    const ClockTime start = ClockTime::fromPcr(9000, 0);
    const int64_t at[] = {0, 250, 500, 750};
    const size_t firstRepeat = wraps ? 2 : 1;
    EXPECT_EQ(chunks[0]->data, wraps ? first.data() : body.data());
    if (wraps) {
      EXPECT_EQ(chunks[0]->flags & kOpWrapFirstHalf, kOpWrapFirstHalf);
      EXPECT_EQ(chunks[1]->data, second.data());
      EXPECT_EQ(msBetween(chunks[1]->time, start), 0);
    }
    for (size_t k = 0; k < 4; ++k) {
      const DeliveryOp* c = chunks[k == 0 ? 0 : firstRepeat + k - 1];
      EXPECT_EQ(msBetween(c->time, start), at[k]) << k;
      if (k > 0) {
        EXPECT_EQ(c->data, nullptr);
        EXPECT_EQ(c->length, body.size());
      }
    }
    const auto ops = op->plan()->ops();
    EXPECT_EQ(ops[ops.size() - 2]->kind, DeliveryOpKind::kStall);
    EXPECT_EQ(ops.back()->kind, DeliveryOpKind::kFragmentEnd);
    EXPECT_EQ(msBetween(planner.nextTime(), start), 750);  // the last op's time
  }
}

TEST(TsFragmentPlanner, FlushAndMarkAll) {
  const Bytes body(752 * 10, 0);
  TsFragmentPlanner planner(ClockTime::fromTicks(0), false);
  auto op = mediaOperation(fragmentOver(body, nullptr, 1000, 3, 0));
  op->setWantsFlush(true);
  op->setMarksAllOps(true);
  planner.plan(*op);
  const auto ops = op->plan()->ops();
  EXPECT_EQ(ops.front()->kind, DeliveryOpKind::kStreamReset);
  EXPECT_FALSE(ops.front()->baseTime.isValid());
  EXPECT_TRUE(ops.front()->time.isValid());
  for (const DeliveryOp* o : ops) EXPECT_TRUE(o->marked);
}

TEST(PlanQueue, AppendCoalescingJoinsAdjacentBytes) {
  uint8_t bytes[100] = {};
  std::vector<DeliveryOp> ops;
  DeliveryOp a(DeliveryOpKind::kData, ClockTime::fromTicks(0), false);
  a.data = bytes;
  a.length = 40;
  a.flags = kOpFirstChunk;
  DeliveryOp b = a;
  b.data = bytes + 40;
  b.length = 10;
  b.flags = kOpLastChunk;
  DeliveryOp c = a;
  c.data = bytes + 60;  // not adjacent
  DeliveryOp d = c;
  d.kind = DeliveryOpKind::kFragmentEnd;
  d.data = bytes + 100;
  for (const DeliveryOp& op : {a, b, c, d}) appendCoalescing(ops, op);
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].length, 50u);
  EXPECT_EQ(ops[0].flags, kOpFirstChunk | kOpLastChunk);
}

TEST(PlanQueue, TakeChunkCutsAtTheMaximum) {
  uint8_t bytes[1000] = {};
  std::vector<DeliveryOp> ops(2, DeliveryOp(DeliveryOpKind::kData, ClockTime::fromTicks(5), false));
  ops[0].data = bytes;
  ops[0].length = 1000;
  ops[0].flags = kOpFirstChunk | kOpLastChunk | 4u | 8u | kOpWrapFirstHalf;
  ops[1].length = 1000;  // a repeat without bytes
  size_t at = 0;
  const DeliveryOp first = takeChunk(ops, at, 752);
  EXPECT_EQ(first.data, bytes);
  EXPECT_EQ(first.length, 752u);
  EXPECT_EQ(first.flags & kOpLastChunk, 0u);
  EXPECT_EQ(at, 0u);
  EXPECT_EQ(ops[0].data, bytes + 752);
  EXPECT_EQ(ops[0].flags, kOpLastChunk | kOpWrapFirstHalf);
  const DeliveryOp rest = takeChunk(ops, at, 752);
  EXPECT_EQ(rest.length, 248u);
  EXPECT_EQ(rest.flags & kOpLastChunk, kOpLastChunk);
  EXPECT_EQ(at, 1u);
  const DeliveryOp repeat = takeChunk(ops, at, 752);
  EXPECT_EQ(repeat.data, nullptr);
  EXPECT_EQ(repeat.length, 1000u);
  EXPECT_EQ(at, 2u);
  EXPECT_FALSE(takeChunk(ops, at, 752).time.isValid());
}

TEST(PlanQueue, MergePlaceTablesBeforeTheFirstLaterQueuedOp) {
  const Bytes body = packets(20, {{0, 1000}, {10, 1100}});
  Bytes tables = tsPacket(0, -1, -1);
  TsFragmentPlanner planner(ClockTime::fromMilliseconds(300), false);
  DeliveryPlan queue;
  auto first = fragmentOver(body, nullptr, 2000, 2, 90000);
  first->setTables(3, tables);
  auto op1 = mediaOperation(first);
  op1->setEndIsCounted(true);
  EXPECT_TRUE(mergePlan(queue, *op1, planner));
  const size_t queued = queue.opCount();
  auto second = fragmentOver(body, nullptr, 2000, 2, 90000);
  second->setTables(4, tables);
  auto op2 = mediaOperation(second);
  EXPECT_FALSE(mergePlan(queue, *op2, planner));
  // The injection (due at 1000 - 300 = 700 ms) goes before the first queued op at or after it.
  const auto ops = queue.ops();
  EXPECT_EQ(ops[0]->kind, DeliveryOpKind::kDescription);
  EXPECT_EQ(ops[0]->time.toMilliseconds(), 700);
  EXPECT_EQ(ops.size(), queued + 1 + op2->plan()->opCount());  // dropped from the new plan
  EXPECT_EQ(ops[queued + 1]->kind, DeliveryOpKind::kFragmentStart);
}

}  // namespace
