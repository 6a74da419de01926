#include "server/power/KeepAwakeController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <set>
#include <vector>

using namespace quorvinapi;
using namespace std::chrono_literals;

namespace {

// A manual-reset event on a clock that only the test moves.
class FakeClockEvent : public WaitableEvent {
 public:
  bool reset() override {
    std::lock_guard lock(mutex_);
    if (failReset) return false;
    signalled_ = false;
    return true;
  }
  void signal() override {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    condition_.notify_all();
  }
  bool waitFor(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    ++waits_;
    ++waiting_;
    threads_.insert(std::this_thread::get_id());
    condition_.notify_all();
    const auto deadline = now_ + timeout;
    condition_.wait(lock, [&] { return signalled_ || now_ >= deadline; });
    --waiting_;
    condition_.notify_all();
    return signalled_;
  }

  // Blocks until the thread sits in its n-th wait (counting from 1).
  bool awaitWait(int n) {
    std::unique_lock lock(mutex_);
    return condition_.wait_for(lock, 10s, [&] { return waits_ >= n && waiting_ > 0; });
  }
  void advance(std::chrono::milliseconds step) {
    std::lock_guard lock(mutex_);
    now_ += step;
    condition_.notify_all();
  }
  std::chrono::milliseconds now() {
    std::lock_guard lock(mutex_);
    return now_;
  }
  int waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  size_t threads() {
    std::lock_guard lock(mutex_);
    return threads_.size();
  }

  bool failReset = false;

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool signalled_ = false;
  std::chrono::milliseconds now_{0};
  int waits_ = 0;
  int waiting_ = 0;
  std::set<std::thread::id> threads_;
};

// Records when it was nudged, on the clock of `clock` (none: counts only).
class FakeNudger : public sentrava::platform::IdleNudger {
 public:
  explicit FakeNudger(FakeClockEvent* clock = nullptr) : clock_(clock) {}
  void nudge() override {
    auto at = clock_ ? clock_->now() : 0ms;
    std::lock_guard lock(mutex_);
    times_.push_back(at);
  }
  std::vector<std::chrono::milliseconds> times() {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  FakeClockEvent* clock_;
  std::mutex mutex_;
  std::vector<std::chrono::milliseconds> times_;
};

struct Fixture {
  Fixture() {
    auto owned = std::make_unique<FakeClockEvent>();
    event = owned.get();
    nudger = std::make_shared<FakeNudger>(event);
    controller = std::make_unique<KeepAwakeController>(nudger, std::move(owned));
  }
  FakeClockEvent* event;
  std::shared_ptr<FakeNudger> nudger;
  std::unique_ptr<KeepAwakeController> controller;
};

}  // namespace

TEST(KeepAwake, NudgesAtTheFirstPassAndEveryFiftieth) {
  Fixture f;
  ASSERT_TRUE(f.controller->setAllowScreenSaver(false));
  for (int pass = 0; pass <= 120; ++pass) {
    ASSERT_TRUE(f.event->awaitWait(pass + 1)) << pass;
    ASSERT_EQ(size_t(1 + pass / 50), f.nudger->times().size()) << pass;
    f.event->advance(KeepAwakeController::kPassTime);
  }
  EXPECT_EQ((std::vector<std::chrono::milliseconds>{0s, 50s, 100s}), f.nudger->times());
  EXPECT_TRUE(f.controller->setAllowScreenSaver(true));
  EXPECT_EQ(1u, f.event->threads());
}

TEST(KeepAwake, RepeatedRequestsChangeNothing) {
  Fixture f;
  EXPECT_TRUE(f.controller->setAllowScreenSaver(true));  // nothing runs: already allowed
  EXPECT_EQ(0, f.event->waits());
  EXPECT_TRUE(f.controller->setAllowScreenSaver(false));
  EXPECT_TRUE(f.controller->setAllowScreenSaver(false));  // one thread only
  for (int pass = 0; pass < 5; ++pass) {
    ASSERT_TRUE(f.event->awaitWait(pass + 1));
    f.event->advance(KeepAwakeController::kPassTime);
  }
  ASSERT_TRUE(f.event->awaitWait(6));
  EXPECT_EQ(1u, f.event->threads());
  EXPECT_EQ(1u, f.nudger->times().size());
  EXPECT_TRUE(f.controller->setAllowScreenSaver(true));
  EXPECT_TRUE(f.controller->setAllowScreenSaver(true));
  // Forbidding again starts a new thread that nudges at once.
  EXPECT_TRUE(f.controller->setAllowScreenSaver(false));
  ASSERT_TRUE(f.event->awaitWait(7));
  EXPECT_EQ(2u, f.nudger->times().size());
}

TEST(KeepAwake, FailuresOfTheEvent) {
  KeepAwakeController noEvent(std::make_shared<FakeNudger>(), nullptr);
  EXPECT_FALSE(noEvent.setAllowScreenSaver(false));
  EXPECT_FALSE(noEvent.setAllowScreenSaver(true));

  Fixture f;
  f.event->failReset = true;
  EXPECT_FALSE(f.controller->setAllowScreenSaver(false));
  EXPECT_TRUE(f.controller->setAllowScreenSaver(true));  // no thread runs
  EXPECT_EQ(0, f.event->waits());
  EXPECT_TRUE(f.nudger->times().empty());
}

// The steady-clock event, each wait of the controller's stretched to an hour: a wait that
// ends before the test does was ended by the signal, never by its time running out.
class HourLongWaits : public WaitableEvent {
 public:
  bool reset() override { return real_->reset(); }
  void signal() override { real_->signal(); }
  bool waitFor(std::chrono::milliseconds) override {
    bool signalled = real_->waitFor(std::chrono::hours(1));
    (signalled ? signalled_ : timedOut_) += 1;
    return signalled;
  }
  std::atomic<int>& signalled() { return signalled_; }
  std::atomic<int>& timedOut() { return timedOut_; }

 private:
  std::unique_ptr<WaitableEvent> real_ = makeWaitableEvent();
  std::atomic<int> signalled_{0};
  std::atomic<int> timedOut_{0};
};

TEST(KeepAwake, AllowEndsTheThreadWithinTheCurrentWait) {
  auto nudger = std::make_shared<FakeNudger>();
  auto owned = std::make_unique<HourLongWaits>();
  HourLongWaits* event = owned.get();
  KeepAwakeController controller(nudger, std::move(owned));
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(controller.setAllowScreenSaver(false));
    EXPECT_TRUE(controller.setAllowScreenSaver(true));  // returns once the thread has ended
  }
  EXPECT_EQ(0, event->timedOut().load());
  EXPECT_LE(event->signalled().load(), 3);  // at most one wait per round, each ended by allow
  EXPECT_LE(nudger->times().size(), 3u);
}

TEST(KeepAwake, DestroyingStopsTheThread) {
  auto nudger = std::make_shared<FakeNudger>();
  auto owned = std::make_unique<FakeClockEvent>();
  FakeClockEvent* event = owned.get();
  {
    KeepAwakeController controller(nudger, std::move(owned));
    ASSERT_TRUE(controller.setAllowScreenSaver(false));
    ASSERT_TRUE(event->awaitWait(1));
  }  // the fake clock never moves: only the stop can end the wait
  EXPECT_EQ(1u, nudger->times().size());
  EXPECT_EQ(1, nudger.use_count());
}
