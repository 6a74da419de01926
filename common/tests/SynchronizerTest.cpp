#include "common/Synchronizer.h"

#include <gtest/gtest.h>

#include <thread>

using orbel::util::Synchronizer;

TEST(Synchronizer, StaysSignalledUntilReset) {
  Synchronizer sync;
  EXPECT_FALSE(sync.timedWait(0));
  sync.signal();
  EXPECT_TRUE(sync.timedWait(0));
  EXPECT_TRUE(sync.timedWait(0));
  sync.wait();
  sync.reset();
  EXPECT_FALSE(sync.timedWait(10));
  std::thread signaller([&] { sync.signal(); });
  sync.wait();
  signaller.join();
}
