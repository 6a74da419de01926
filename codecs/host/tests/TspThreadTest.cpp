#include "host/TspThread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

TEST(TspThread, RunsItsBodyOnceOnANewThread) {
  std::atomic<int> runs{0};
  std::thread::id where;
  TspThread thread;
  ASSERT_TRUE(thread.start(
      [&] {
        where = std::this_thread::get_id();
        runs.fetch_add(1);
      },
      TspThreadPriority::Highest));
  EXPECT_FALSE(thread.start([] {}));  // started once only
  thread.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_NE(where, std::this_thread::get_id());
}

TEST(TspThread, RefusesAnEmptyBody) {
  TspThread thread;
  EXPECT_FALSE(thread.start(std::function<void()>()));
  EXPECT_FALSE(thread.started());
}

TEST(TspThreadGroup, JoinAllWaitsForEveryThreadAndReturnsAtOnceWhenAllHaveEnded) {
  std::atomic<int> runs{0};
  TspThreadGroup group;
  for (int i = 0; i < 10; ++i)
    ASSERT_NE(group.createThread([&] { runs.fetch_add(1); }, TspThreadPriority::AboveNormal),
              nullptr);
  EXPECT_EQ(group.size(), 10u);
  group.joinAll();
  EXPECT_EQ(runs.load(), 10);
  group.joinAll();
}

}  // namespace
