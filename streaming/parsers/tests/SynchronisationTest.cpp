// Elapsed-time helpers, the locked list, the vetoable value and the ticket sequencer (run
// under ThreadSanitizer too).

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "enginetest/EngineManualClock.h"
#include "parsers/LapTimer.h"
#include "parsers/LockedList.h"
#include "parsers/ProgressListener.h"
#include "parsers/Stopwatch.h"
#include "parsers/TicketSequencer.h"
#include "parsers/VetoableValue.h"

namespace {

using namespace orbel::abr;

TEST(Stopwatch, CountsAcrossTheWrapOfTheMillisecondClock) {
  enginetest::EngineManualClock clock((uint64_t{1} << 32) - 30);
  Stopwatch watch(clock);
  LapTimer lap(clock);
  EXPECT_EQ(lap.lapTime(), 0u);
  clock.advance(100);
  EXPECT_EQ(watch.elapsed(), 100u);
  lap.lap();
  EXPECT_EQ(lap.lapTime(), 100u);
  EXPECT_EQ(watch.restart(), 70u);
  clock.advance(5);
  EXPECT_EQ(watch.elapsed(), 5u);
}

TEST(Stopwatch, StartsNearTwoToTheThirtyOne) {
  enginetest::EngineManualClock clock((uint64_t{1} << 31) - 1);
  Stopwatch watch(clock);
  clock.advance(2);
  EXPECT_EQ(clock.now(false), (uint32_t{1} << 31) + 1);
  EXPECT_EQ(watch.elapsed(), 2u);
}

TEST(LockedList, RemoveTakesEveryEqualEntry) {
  int a = 0, b = 0;
  LockedList<int> list;
  list.append(&a);
  list.append(&b);
  list.append(&a);
  list.remove(&a);
  EXPECT_EQ(list.size(), 1u);
  std::vector<int*> left;
  list.forEach([&](int* p) { left.push_back(p); });
  EXPECT_EQ(left, std::vector<int*>{&b});
}

struct Listener : VetoListener {
  Listener(std::vector<std::string>& log, std::string name, bool agree)
      : log(log), name(std::move(name)), agree(agree) {}
  bool propose(int32_t from, int32_t to) override {
    log.push_back(name + " " + std::to_string(from) + ">" + std::to_string(to));
    return agree;
  }
  void committed() override { log.push_back(name + " committed"); }
  std::vector<std::string>& log;
  std::string name;
  bool agree;
};

TEST(VetoableValue, ChangeToTheSameValueCallsNoListener) {
  std::vector<std::string> log;
  Listener one(log, "one", true);
  VetoableValue value(3);
  value.addListener(&one);
  EXPECT_EQ(value.change(3, true), VetoableValue::kUnchanged);
  EXPECT_TRUE(log.empty());
}

TEST(VetoableValue, ARefusalTakesTheEarlierListenersBack) {
  std::vector<std::string> log;
  Listener one(log, "one", true), two(log, "two", false), three(log, "three", true);
  VetoableValue value(1);
  value.addListener(&one);
  value.addListener(&two);
  value.addListener(&three);
  EXPECT_EQ(value.change(2, true), VetoableValue::kRefused);
  EXPECT_EQ(value.value(), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"one 1>2", "two 1>2", "one 2>1"}));
}

TEST(VetoableValue, AnAgreedChangeCommitsOnlyWhenAsked) {
  std::vector<std::string> log;
  Listener one(log, "one", true), two(log, "two", true);
  VetoableValue value(1);
  value.addListener(&one);
  value.addListener(&two);
  EXPECT_EQ(value.change(2, false), VetoableValue::kChanged);
  EXPECT_EQ(log, (std::vector<std::string>{"one 1>2", "two 1>2"}));
  log.clear();
  EXPECT_EQ(value.change(3, true), VetoableValue::kChanged);
  EXPECT_EQ(log,
            (std::vector<std::string>{"one 2>3", "two 2>3", "one committed", "two committed"}));
  value.removeListener(&one);
  log.clear();
  value.change(4, false);
  EXPECT_EQ(log, (std::vector<std::string>{"two 3>4"}));
}

struct Counting : VetoListener {
  bool propose(int32_t, int32_t) override {
    ++proposals;
    return true;
  }
  void committed() override {}
  int proposals = 0;  // guarded by the value's lock
};

TEST(VetoableValue, ChangesFromSeveralThreadsKeepOneValue) {
  Counting listener;
  VetoableValue value(0);
  value.addListener(&listener);
  std::atomic<int> changed{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      for (int i = 0; i < 500; ++i) {
        if (value.change(k * 1000 + i, true) == VetoableValue::kChanged) ++changed;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(listener.proposals, changed.load());
}

TEST(TicketSequencer, ACompletionAtOrAboveReleasesTheWaiter) {
  TicketSequencer sequencer("FLUSH FACTORY");
  const Ticket t1 = sequencer.issue();
  sequencer.issue();
  const Ticket t3 = sequencer.issue();
  sequencer.issue();
  const Ticket t5 = sequencer.issue();
  EXPECT_EQ(t1.number(), 1u);
  EXPECT_EQ(t5.number(), 5u);
  std::thread waiter([&] { t3.wait(); });
  sequencer.complete(t5);
  waiter.join();
  sequencer.complete(Ticket(&sequencer, 2));
  EXPECT_EQ(sequencer.reached(), 5u);
}

struct Target : TicketTarget {
  void ticketCompleted() override { ++notified; }
  int notified = 0;
};

TEST(TicketSequencer, TheNullTicketNeitherCompletesNorWaits) {
  TicketSequencer sequencer;
  Ticket none = sequencer.nullTicket();
  none.wait();  // returns at once
  Target target;
  none.release(&target);
  EXPECT_EQ(sequencer.reached(), 0u);
  EXPECT_EQ(target.notified, 0);
  none.setNotify();
  none.release(&target);
  EXPECT_EQ(target.notified, 1);
}

TEST(TicketSequencer, RequestsCarriedOutOnAnotherThread) {
  TicketSequencer sequencer;
  std::vector<Ticket> tickets;
  for (int i = 0; i < 200; ++i) tickets.push_back(sequencer.issue());
  Target target;
  std::thread worker([&] {
    for (Ticket& t : tickets) t.release(&target);
  });
  for (const Ticket& t : tickets) t.wait();
  worker.join();
  EXPECT_EQ(sequencer.reached(), 200u);
  EXPECT_EQ(target.notified, 0);
}

TEST(ReportProgress, OnlyPositivePercentagesReachTheListener) {
  struct Recorder : ProgressListener {
    void progress(int32_t p, int32_t d) override { seen.emplace_back(p, d); }
    std::vector<std::pair<int32_t, int32_t>> seen;
  } r;
  reportProgress(r, 0, true);
  reportProgress(r, -5, false);
  reportProgress(r, 42, false);
  EXPECT_EQ(r.seen, (std::vector<std::pair<int32_t, int32_t>>{{42, 0}}));
}

}  // namespace
