#include "common/FileUtil.h"
#include "common/NamedEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <sys/stat.h>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

mode_t modeOf(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

}  // namespace

TEST(NamedEvent, TwoOpenersShareOneAutoResetEventInAPrivateFolder) {
  NamedEvent creator, opener;
  ASSERT_TRUE(creator.open(true, "helpers_shared"));
  ASSERT_TRUE(opener.open(false, "helpers_shared"));
  std::string folder = namedObjectFolder();
  EXPECT_EQ(getUserDataRoot() + "/events", folder);
  EXPECT_EQ(0700u, modeOf(folder + "/Local"));
  EXPECT_EQ(0600u, modeOf(folder + "/Local/helpers_shared"));

  EXPECT_FALSE(opener.wait(0));
  creator.signal();
  EXPECT_TRUE(opener.wait(0));
  EXPECT_FALSE(creator.wait(0));  // auto reset: the one signal is gone

  std::atomic<int> woken{0};
  std::thread a([&] { woken += opener.wait(1000); });
  std::thread b([&] {
    NamedEvent third;
    ASSERT_TRUE(third.open(false, "helpers_shared"));
    woken += third.wait(1000);
  });
  std::this_thread::sleep_for(100ms);
  creator.signal();
  a.join();
  b.join();
  EXPECT_EQ(1, woken.load());
}

TEST(NamedEvent, UnopenedOrRefusedEventsFail) {
  NamedEvent never;
  auto start = Clock::now();
  EXPECT_FALSE(never.wait(0));
  EXPECT_LT(Clock::now() - start, 100ms);
  never.signal();

  NamedEvent refused;
  EXPECT_FALSE(refused.open(true, "../escape"));
  EXPECT_FALSE(refused.open(true, "a/b"));
  start = Clock::now();
  EXPECT_FALSE(refused.wait(10));  // a failure pauses the caller
  EXPECT_GE(Clock::now() - start, 900ms);
}
