// The item queue, the transfer slots, the delivery statistics and the delivery-mode
// registry: the edge cases their users rely on.

#include <gtest/gtest.h>

#include "session/DeliveryModeRegistry.h"
#include "session/DeliveryStatistics.h"
#include "session/ItemQueue.h"
#include "session/StreamOperation.h"
#include "session/TransferSlots.h"

namespace {

using namespace orbel::abr;

TEST(ItemQueue, TryPopOnAnEmptyQueueStillWritesTheOffset) {
  ItemQueue queue;
  queue.setOffset(77);
  std::shared_ptr<StreamOperation> item;
  int32_t offset = 0;
  EXPECT_FALSE(queue.tryPop(item, offset));
  EXPECT_EQ(offset, 77);
  EXPECT_EQ(queue.mark(), -1);
}

TEST(ItemQueue, AnInterruptEndsTheNextWaitOnceAndAFalseGuardAtOnce) {
  ItemQueue queue;
  queue.interrupt();
  EXPECT_FALSE(queue.wait(0, nullptr));  // no limit, yet it returns: interrupted
  struct No : WaitGuard {
    bool shouldWait() override { return false; }
  } no;
  EXPECT_FALSE(queue.wait(0, &no));
  // The interrupt was cleared: a short wait now runs out its limit.
  EXPECT_FALSE(queue.wait(1, nullptr));
}

TEST(ItemQueue, ItemsComeOutInOrderAndAHandOverQueuesToo) {
  ItemQueue queue;
  auto a = std::make_shared<StreamOperation>(nullptr, StreamOperationKind(1));
  auto b = std::make_shared<StreamOperation>(nullptr, StreamOperationKind(2));
  queue.push(a);
  queue.handOver(b);
  EXPECT_TRUE(queue.wait(0, nullptr));
  std::shared_ptr<StreamOperation> item;
  int32_t offset = 0;
  ASSERT_TRUE(queue.tryPop(item, offset));
  EXPECT_EQ(item, a);
  ASSERT_TRUE(queue.tryPop(item, offset));
  EXPECT_EQ(item, b);
}

TEST(TransferSlots, AcquireGoesBelowZeroAndReleaseWakesOnlyWhenASlotIsFree) {
  TransferSlots slots(0, 2, 0);
  slots.acquire(100);
  slots.acquire(100);
  EXPECT_EQ(slots.freeSlots(), 0);
  slots.acquire(100);
  EXPECT_EQ(slots.freeSlots(), 0);
  EXPECT_EQ(slots.rawFreeSlots(), -1);
  slots.release(100);
  EXPECT_EQ(slots.rawFreeSlots(), 0);
  EXPECT_EQ(slots.wakes(), 0u);
  slots.release(100);
  EXPECT_EQ(slots.wakes(), 1u);
  EXPECT_EQ(slots.bytesInFlight(), 100u);
  slots.release(5000);  // more than in flight: none left
  EXPECT_EQ(slots.bytesInFlight(), 0u);
  EXPECT_EQ(slots.rawFreeSlots(), 2);  // never above the maximum
}

TEST(TransferSlots, MayStartComparesBytesUnsignedAndTheSlotOnlyWhenAsked) {
  TransferSlots slots(0, 1, 0);
  slots.acquire(1000);
  EXPECT_FALSE(slots.mayStart(-1, true));  // no free slot
  EXPECT_TRUE(slots.mayStart(-1, false));  // -1: no byte limit, slot ignored
  EXPECT_TRUE(slots.mayStart(1000, false));
  EXPECT_FALSE(slots.mayStart(999, false));
}

struct CountingObserver : StatisticsObserver {
  void setSource(DeliveryStatistics* s) override { source = s; }
  void onStatistics(const DeliveryStatisticsRecord& record) override {
    last = record;
    ++calls;
    labels.clear();
    for (const StatisticsLabel* l = record.labels; l != nullptr; l = l->next) {
      labels.push_back(l->text + "=" + std::to_string(l->value));
    }
  }
  DeliveryStatistics* source = nullptr;
  DeliveryStatisticsRecord last;
  int calls = 0;
  std::vector<std::string> labels;
};

TEST(DeliveryStatistics, SmallestAndLargestRunBetweenPublications) {
  DeliveryStatistics stats;
  for (int32_t v : {7, 3, 9}) stats.noteValue(v);
  EXPECT_EQ(stats.record().words[3], 9);
  EXPECT_EQ(stats.record().words[4], 3);
  EXPECT_EQ(stats.record().words[5], 9);
  stats.publish(nullptr);
  EXPECT_EQ(stats.record().words[4], 9);
  EXPECT_EQ(stats.record().words[5], 9);
  EXPECT_FALSE(stats.haveValue());
  stats.noteValue(20);
  EXPECT_EQ(stats.record().words[4], 20);
  EXPECT_EQ(stats.record().words[5], 20);
}

TEST(DeliveryStatistics, SetSelectedReportsAChangeOnceAndGroupsLandInTheirWords) {
  DeliveryStatistics stats;
  EXPECT_TRUE(stats.setSelected(500000));
  EXPECT_FALSE(stats.setSelected(500000));
  stats.setGroupA(1, 2, 3);
  stats.setGroupB(4, 5, 6, 7);
  const int32_t* w = stats.record().words;
  EXPECT_EQ((std::vector<int32_t>{w[6], w[8], w[12]}), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ((std::vector<int32_t>{w[7], w[9], w[13], w[11]}), (std::vector<int32_t>{4, 5, 6, 7}));
  EXPECT_EQ(w[10], 500000);
}

TEST(DeliveryStatistics, LabelChainAndObservers) {
  DeliveryStatistics stats;
  auto observer = std::make_shared<CountingObserver>();
  EXPECT_TRUE(stats.addObserver(observer));
  EXPECT_FALSE(stats.addObserver(observer));  // one entry
  EXPECT_EQ(observer->source, &stats);
  stats.setLabel(2, "cdn", 5);
  CountingObserver extra;
  stats.publish(&extra);
  EXPECT_EQ(observer->calls, 1);
  EXPECT_TRUE(observer->labels.empty());  // registered observers see no chain
  EXPECT_EQ(extra.labels, (std::vector<std::string>{"=0", "cdn=5"}));
  EXPECT_EQ(stats.record().labels, nullptr);
  stats.setLabel(0, "a", 1);
  stats.setLabel(1, "b", 2);
  stats.publish(&extra);
  EXPECT_EQ(extra.labels, (std::vector<std::string>{"b=2", "a=1", "cdn=5"}));
  stats.add(10);
  stats.reset(&extra);
  EXPECT_EQ(extra.last.words[0], 0);
  stats.setStamp(-1, ClockTime::fromTicks(5));
  EXPECT_EQ(stats.stampValue(), 0);
}

struct ModeSink : DeliveryModeSink {
  explicit ModeSink(bool accept) : accept(accept) {}
  bool acceptMode(int32_t previous, int32_t next) override {
    calls.push_back(std::to_string(previous) + ">" + std::to_string(next));
    return accept;
  }
  void commitMode(int32_t mode) override { commits.push_back(mode); }
  bool accept;
  std::vector<std::string> calls;
  std::vector<int32_t> commits;
};

TEST(DeliveryModeRegistry, ARefusalRestoresTheModeAndTellsTheSinksAskedBefore) {
  DeliveryModeRegistry registry(0);
  ModeSink yes(true);
  ModeSink no(false);
  registry.add(&yes);
  registry.add(&no);
  EXPECT_EQ(registry.setMode(0, true), 2);
  EXPECT_EQ(registry.setMode(2, true), 0);
  EXPECT_EQ(registry.mode(), 0);
  EXPECT_EQ(yes.calls, (std::vector<std::string>{"0>2", "2>0"}));
  registry.remove(&no);
  EXPECT_EQ(registry.setMode(1, true), 1);
  EXPECT_EQ(yes.commits, (std::vector<int32_t>{1}));
  EXPECT_EQ(registry.sinkCount(), 1u);
}

}  // namespace
