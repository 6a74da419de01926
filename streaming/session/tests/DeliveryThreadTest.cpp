// The "Deliverer" thread with a recording controller: control items 8, 9 and 13, message
// items (statistics, queries, hand-overs, data state) and data items; stopping during a wait,
// joining once, surviving items that throw; items posted from four threads; the queue's word
// that a deliverer runs. Every wait here is on an event of the thread under test, never on the
// clock.

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "enginetest/EngineManualClock.h"
#include "parsers/TicketSequencer.h"
#include "session/ControlOperation.h"
#include "session/DeliveryStatistics.h"
#include "session/DeliveryThread.h"
#include "session/HandOverOperation.h"
#include "session/ItemQueue.h"
#include "session/PcrClock.h"
#include "session/QueryOperation.h"
#include "session/RateController.h"
#include "session/ThroughputNotification.h"

namespace {

using namespace orbel::abr;

// Records the calls the loop makes; every recorded line wakes a waiter.
class RecordingController : public DeliveryThread {
 public:
  using DeliveryThread::DeliveryThread;
  ~RecordingController() override { stop(); }

  void pipelineOperationA() override {}
  void pipelineOperationB() override {}
  void describe(QueryAnswer& answer) override {
    answer.values[0] = 42;
    answer.text = "described";
    note("describe");
  }
  void deliverStep() override { note("deliverStep"); }
  bool waitForWork() override {
    {
      std::unique_lock lock(mutex_);
      ++waits_;
      threadName_ = currentThreadName();
      changed_.notify_all();
      changed_.wait(lock, [&] { return !hold_; });
    }
    // A bounded wait: an interrupt that arrives during it does not end it (the queue's rule).
    return queue()->wait(20, nullptr);
  }
  void onSecond() override { note("onSecond"); }
  void afterControl() override { note("afterControl"); }
  void afterReset() override { note("afterReset"); }
  void processItem(const std::shared_ptr<StreamOperation>& op) override {
    if (op->stateValue() == -99) throw std::runtime_error("a broken item");
    note("process " + std::to_string(op->stateValue()));
  }
  void onStopped() override { note("onStopped"); }
  void flushPending() override { note("flushPending"); }
  void onEndOfStream() override { note("onEndOfStream"); }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Waits until a line equal to `line` has been recorded.
  void waitFor(const std::string& line) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      for (const auto& l : lines_) {
        if (l == line) return true;
      }
      return false;
    });
  }
  void waitForWaits(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waits_ >= n; });
  }
  int count(const std::string& line) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& l : lines_) n += l == line;
    return n;
  }
  // While held, the loop stays in waitForWork before it waits on the queue.
  void hold(bool value) {
    {
      std::lock_guard lock(mutex_);
      hold_ = value;
    }
    changed_.notify_all();
  }
  std::string threadName() {
    std::lock_guard lock(mutex_);
    return threadName_;
  }

 private:
  static std::string currentThreadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
  }
  void note(std::string line) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  int waits_ = 0;
  bool hold_ = false;
  std::string threadName_;
};

// A message item that only sets the data state.
struct StateMessage : StreamOperation {
  explicit StateMessage(int32_t state)
      : StreamOperation(nullptr, StreamOperationKind::kMessage, state) {}
  bool isMessage() const override { return true; }
};

struct Observer : StatisticsObserver {
  void onStatistics(const DeliveryStatisticsRecord& record) override {
    std::lock_guard lock(mutex);
    records.push_back(record);
  }
  std::mutex mutex;
  std::vector<DeliveryStatisticsRecord> records;
};

struct Target : TicketTarget {
  void ticketCompleted() override { ++completions; }
  std::atomic<int> completions{0};
};

struct Loop {
  Loop()
      : pcr(clock),
        rate(clock, &pcr),
        controller(7, &rate, &pcr, &queue, &stats, &observer, 200, &target) {}

  std::shared_ptr<StreamOperation> data(int32_t value) {
    return std::make_shared<StreamOperation>(nullptr, StreamOperationKind::kDataPiece, value);
  }
  // Every item before it has been handled once this returns.
  QueryAnswer sync() {
    auto q = std::make_shared<QueryOperation>();
    auto answer = q->answerFuture();
    queue.push(std::move(q));
    return answer.get();
  }

  enginetest::EngineManualClock clock{1000};
  PcrClock pcr;
  RateController rate;
  ItemQueue queue;
  DeliveryStatistics stats;
  Observer observer;
  Target target;
  RecordingController controller;
};

TEST(DeliveryThread, TheThreadIsNamedDelivererAndStopsDuringAWaitOnce) {
  Loop l;
  l.controller.start();
  l.controller.waitForWaits(1);
  EXPECT_EQ(l.controller.threadName(), "Deliverer");
  l.controller.stop();
  l.controller.stop();  // a second stop returns at once
  EXPECT_EQ(l.controller.count("onStopped"), 1);
  ASSERT_FALSE(l.observer.records.empty());
  const DeliveryStatisticsRecord& last = l.observer.records.back();
  for (int32_t w : last.words) EXPECT_EQ(w, 0);
  EXPECT_EQ(l.rate.pipelineLevel(), 0);
  l.controller.start();  // a stopped delivery thread is not restarted
  EXPECT_EQ(l.controller.count("onStopped"), 1);
}

TEST(DeliveryThread, AControlItemReratesTheClockClearsTheLevelsAndCompletesItsTicketOnce) {
  Loop l;
  l.pcr.start(ClockTime::fromMilliseconds(5000), ClockTime::invalid());
  l.rate.setPipelineLevel(4000, 0);
  l.rate.addDownloadedMedia(3000);
  TicketSequencer sequencer;
  Ticket ticket = sequencer.issue();
  ticket.setNotify();
  l.controller.start();
  l.queue.push(
      std::make_shared<ControlOperation>(nullptr, StreamOperationKind::kControl, ticket, 500, 9));
  sequencer.waitFor(ticket);
  l.queue.push(std::make_shared<ThroughputNotification>(nullptr, 1, false));  // publishes at once
  l.sync();
  l.controller.stop();
  EXPECT_FALSE(l.pcr.hasReference());
  EXPECT_EQ(l.pcr.rate(), 500);
  EXPECT_EQ(l.rate.downloadedMedia(), 0);
  EXPECT_EQ(l.controller.rate(), 500);
  EXPECT_EQ(l.controller.controlValue(), 9);
  EXPECT_EQ(l.target.completions, 1);
  EXPECT_EQ(sequencer.reached(), ticket.number());
  EXPECT_EQ(l.controller.count("flushPending"), 1);
  EXPECT_EQ(l.controller.count("afterControl"), 1);
  EXPECT_EQ(l.controller.count("afterReset"), 0);
  bool sawRate = false;
  for (const auto& r : l.observer.records) sawRate |= r.words[16] == 500 && r.words[1] == 0;
  EXPECT_TRUE(sawRate);
}

TEST(DeliveryThread, AResetReleasesTheHeldObjectAndEndOfStreamIsHandedOn) {
  Loop l;
  l.controller.start();
  auto object = std::make_shared<uint8_t>(0);  // first byte 0: kept by an empty hand-over
  l.queue.push(std::make_shared<HandOverOperation>(object, 0));
  l.queue.push(std::make_shared<HandOverOperation>(nullptr, 0));
  l.sync();
  EXPECT_EQ(l.controller.heldObject(), object);
  *object = 1;  // first byte non-zero: released by an empty hand-over
  l.queue.push(std::make_shared<HandOverOperation>(nullptr, 0));
  l.sync();
  EXPECT_FALSE(l.controller.heldObject());

  l.queue.push(std::make_shared<HandOverOperation>(object, 0));
  l.queue.push(
      std::make_shared<ControlOperation>(nullptr, StreamOperationKind::kReset, Ticket(), 1000, 0));
  l.queue.push(std::make_shared<ControlOperation>(nullptr, StreamOperationKind::kEndOfStream,
                                                  Ticket(), 1000, 0));
  l.sync();
  l.controller.stop();
  EXPECT_FALSE(l.controller.heldObject());
  EXPECT_EQ(l.controller.count("afterReset"), 1);
  EXPECT_EQ(l.controller.count("onEndOfStream"), 1);
  EXPECT_EQ(l.target.completions, 0);  // the null ticket completes nothing
}

TEST(DeliveryThread, WithDataStateZeroPiecesAreFlushedNotProcessed) {
  Loop l;
  l.controller.start();
  l.queue.push(l.data(1));
  l.queue.push(std::make_shared<StateMessage>(0));
  l.queue.push(l.data(2));
  l.queue.push(std::make_shared<StateMessage>(1));
  l.queue.push(l.data(3));
  l.sync();
  l.controller.stop();
  EXPECT_EQ(l.controller.count("process 1"), 1);
  EXPECT_EQ(l.controller.count("process 2"), 0);
  EXPECT_EQ(l.controller.count("process 3"), 1);
  EXPECT_EQ(l.controller.count("flushPending"), 3);  // two message items, one flushed piece
}

// The item queue tells its producers whether a delivery thread takes its items: from the
// start until the stop; a status query is answered in every data state, the first one too.
TEST(DeliveryThread, TheQueueKnowsADelivererRunsAndAQueryIsAnsweredInEveryDataState) {
  Loop l;
  EXPECT_FALSE(l.queue.consumerRunning());
  l.controller.start();
  EXPECT_TRUE(l.queue.consumerRunning());
  for (int32_t state : {0, 1}) {
    SCOPED_TRACE(state);
    l.queue.push(std::make_shared<StateMessage>(state));
    auto q = std::make_shared<QueryOperation>();
    auto answer = q->answerFuture();
    l.queue.push(std::move(q));
    EXPECT_EQ(answer.get().values[0], 42);
    EXPECT_EQ(l.controller.dataState(), state);
  }
  l.controller.stop();
  EXPECT_FALSE(l.queue.consumerRunning());
  l.controller.start();  // not restarted: still none
  EXPECT_FALSE(l.queue.consumerRunning());
}

TEST(DeliveryThread, ItemsQueuedDuringAWaitAreAllHandledBeforeTheNextStep) {
  Loop l;
  l.controller.hold(true);
  l.controller.start();
  l.controller.waitForWaits(1);
  for (int i = 10; i < 14; ++i) l.queue.push(l.data(i));
  l.controller.hold(false);
  l.controller.waitFor("process 13");
  l.sync();
  l.controller.stop();
  const auto lines = l.controller.lines();
  size_t first = 0;
  while (lines[first] != "process 10") ++first;
  ASSERT_GT(first, 0u);
  EXPECT_EQ(lines[first - 1], "deliverStep");  // the step before the wait
  for (int i = 0; i < 4; ++i) EXPECT_EQ(lines[first + i], "process " + std::to_string(10 + i));
}

TEST(DeliveryThread, AThroughputNotificationIsPublishedAtOnce) {
  Loop l;
  l.controller.start();
  auto n = std::make_shared<ThroughputNotification>(nullptr, 2500000, false);
  n->value = 7;
  n->amount = 100;
  n->label = ThroughputNotification::Label{2, "eng", 3};
  l.queue.push(n);
  l.sync();
  l.controller.stop();
  bool published = false;
  for (const auto& r : l.observer.records) {
    if (r.words[10] == 2500000 && r.words[0] == 100 && r.words[3] == 7) published = true;
  }
  EXPECT_TRUE(published);
}

TEST(DeliveryThread, ASecondAnswerToAQueryIsDroppedAndTheThreadGoesOn) {
  Loop l;
  l.controller.start();
  auto q = std::make_shared<QueryOperation>();
  auto answer = q->answerFuture();
  l.queue.push(q);
  l.queue.push(q);            // the same query again: its promise is already satisfied
  l.queue.push(l.data(-99));  // a controller that throws
  l.queue.push(l.data(5));
  const QueryAnswer first = answer.get();
  l.controller.waitFor("process 5");
  l.controller.stop();
  EXPECT_EQ(first.values[0], 42);
  EXPECT_EQ(first.text, "described");
  EXPECT_EQ(l.controller.droppedItems(), 2u);
  EXPECT_EQ(l.controller.count("onStopped"), 1);
}

TEST(DeliveryThread, ItemsFromFourThreadsArriveEachInItsOwnOrder) {
  Loop l;
  l.controller.start();
  constexpr int kPerThread = 200;
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) l.queue.push(l.data(t * 1000 + i));
    });
  }
  for (auto& p : producers) p.join();
  l.sync();
  l.controller.stop();
  int next[4] = {0, 0, 0, 0};
  int processed = 0;
  for (const auto& line : l.controller.lines()) {
    if (line.rfind("process ", 0) != 0) continue;
    const int v = std::stoi(line.substr(8));
    EXPECT_EQ(v % 1000, next[v / 1000]) << line;
    ++next[v / 1000];
    ++processed;
  }
  EXPECT_EQ(processed, 4 * kPerThread);
}

TEST(DeliveryThread, TheSecondTickPassesAsTheManualClockMoves) {
  Loop l;
  l.pcr.start(ClockTime::fromMilliseconds(0), ClockTime::invalid());
  l.controller.start();
  l.controller.waitForWaits(1);
  l.clock.advance(1500);
  l.controller.waitFor("onSecond");
  l.controller.stop();
  EXPECT_GE(l.controller.count("onSecond"), 1);
}

}  // namespace
