#include "host/TspDoneSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "WaitUntil.h"

namespace {

TEST(TspDoneSignal, AGiveBeforeTheWaitLetsItPassAtOnce) {
  TspDoneSignal signal;
  EXPECT_FALSE(signal.given());
  signal.give();
  EXPECT_TRUE(signal.given());
  signal.wait();
  signal.give();  // a second give changes nothing
  signal.wait();
  EXPECT_TRUE(signal.given());
}

TEST(TspDoneSignal, AGiveWakesAWaiterAsleepOnIt) {
  TspDoneSignal signal;
  EXPECT_TRUE(testclock::actWhileWaiting([&] { signal.wait(); }, [&] { signal.give(); }));
  EXPECT_TRUE(signal.given());
}

TEST(TspDoneSignal, AGiveWakesEveryWaiter) {
  TspDoneSignal signal;
  std::atomic<int> passed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      signal.wait();
      passed.fetch_add(1);
    });
  EXPECT_TRUE(testclock::actWhileWaiting([&] {
    signal.wait();
  }, [&] { signal.give(); }));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(passed.load(), 3);
}

// The waiter ends the signal as soon as its wait returns, while the giver may still be in
// give(): the address sanitizer build sees any touch of the freed signal.
TEST(TspDoneSignal, TheWaiterMayEndTheSignalRightAfterItsWait) {
  constexpr int kRounds = 3000;
  std::atomic<TspDoneSignal*> current{nullptr};
  std::atomic<int> round{0};
  std::thread giver([&] {
    for (int r = 0; r < kRounds; ++r) {
      TspDoneSignal* signal;
      while ((signal = current.load()) == nullptr || round.load() != r) std::this_thread::yield();
      current.store(nullptr);
      signal->give();
    }
  });
  for (int r = 0; r < kRounds; ++r) {
    auto signal = std::make_unique<TspDoneSignal>();
    round.store(r);
    current.store(signal.get());
    signal->wait();
  }
  giver.join();
}

}  // namespace
