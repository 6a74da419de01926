// The keyed rendezvous: a posted key releases its waiter, a wait nobody answers ends at its
// bound on the test's clock, and a forgotten key no longer satisfies the next wait.
#include "server/transfer/KeyedRendezvous.h"

#include "ManualClock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(KeyedRendezvous, PostedKeyReleasesTheWaiterAndIsTaken) {
  testclock::ManualClock clock;
  varn::KeyedRendezvous rendezvous(&clock);
  bool answered = false;
  std::thread waiter([&] { answered = rendezvous.wait("7", 10s); });
  ASSERT_TRUE(clock.awaitBlocked(1));
  rendezvous.post("8");  // another key wakes but does not release it
  rendezvous.post("7");
  waiter.join();
  EXPECT_TRUE(answered);
  EXPECT_FALSE(rendezvous.holds("7"));
  EXPECT_TRUE(rendezvous.holds("8"));
}

// Copies posted before the wait are all taken by it. (Posted while a waiter blocks, a second
// copy may come after the woken waiter took the first: it stays, and is no fault.)
TEST(KeyedRendezvous, AWaitTakesEveryCopyOfItsKey) {
  testclock::ManualClock clock;
  varn::KeyedRendezvous rendezvous(&clock);
  rendezvous.post("7");
  rendezvous.post("7");
  EXPECT_TRUE(rendezvous.wait("7", 10s));
  EXPECT_FALSE(rendezvous.holds("7"));
  EXPECT_FALSE(rendezvous.wait("7", 0s));
}

TEST(KeyedRendezvous, UnansweredWaitEndsAtItsBound) {
  testclock::ManualClock clock;
  varn::KeyedRendezvous rendezvous(&clock);
  bool answered = true;
  std::thread waiter([&] { answered = rendezvous.wait("3", 10s); });
  ASSERT_TRUE(clock.awaitBlocked(1));
  clock.advance(9s);
  EXPECT_TRUE(clock.awaitBlocked(2));  // still waiting before the bound
  clock.advance(1s);
  waiter.join();
  EXPECT_FALSE(answered);
}

TEST(KeyedRendezvous, ForgottenKeyDoesNotSatisfyTheNextWait) {
  testclock::ManualClock clock;
  varn::KeyedRendezvous rendezvous(&clock);
  rendezvous.post("5");  // a late answer of a wait that already ended
  rendezvous.forget("5");  // the asset is queued or probed anew
  bool answered = true;
  std::thread waiter([&] { answered = rendezvous.wait("5", 1s); });
  ASSERT_TRUE(clock.awaitBlocked(1));
  clock.advance(1s);
  waiter.join();
  EXPECT_FALSE(answered);
  rendezvous.post("5");
  EXPECT_TRUE(rendezvous.wait("5", 0s));  // a key present is taken at once
}

}  // namespace
