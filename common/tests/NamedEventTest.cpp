#include "common/FileUtil.h"
#include "common/NamedEvent.h"
#include "platform/SharedEvent.h"

#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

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

  // Two waits; each signal wakes one of them. The limits are hang guards: the second signal
  // ends the other wait. The event's shared words, read through a handle of the test's own,
  // show when both wait, and when the signal has been taken with the other wait still there
  // (then nothing is left that could wake it).
  sentrava::platform::SharedEvent words;
  ASSERT_EQ(0, words.open(folder, "Local\\helpers_shared", false));
  std::atomic<int> woken{0};
  std::thread a([&] { woken += opener.wait(60000); });
  std::thread b([&] {
    NamedEvent third;
    ASSERT_TRUE(third.open(false, "helpers_shared"));
    woken += third.wait(60000);
  });
  ASSERT_TRUE(testclock::waitUntil([&] { return words.waiting() == 2; }, 60s));
  creator.signal();
  ASSERT_TRUE(testclock::waitUntil([&] {
    return woken.load() >= 2 ||
           (woken.load() == 1 && words.waiting() == 1 && words.pendingReleases() == 0);
  }, 60s));
  EXPECT_EQ(1, woken.load());
  creator.signal();
  a.join();
  b.join();
  EXPECT_EQ(2, woken.load());
}

TEST(NamedEvent, UnopenedOrRefusedEventsFail) {
  std::vector<std::chrono::milliseconds> pauses;
  auto pause = [&](std::chrono::milliseconds length) { pauses.push_back(length); };
  NamedEvent never(pause);
  EXPECT_FALSE(never.wait(0));
  EXPECT_TRUE(pauses.empty());  // a wait of 0 never pauses
  never.signal();

  NamedEvent refused(pause);
  EXPECT_FALSE(refused.open(true, "../escape"));
  EXPECT_FALSE(refused.open(true, "a/b"));
  EXPECT_FALSE(refused.wait(10));  // a failure pauses the caller for a second
  EXPECT_EQ(std::vector<std::chrono::milliseconds>{1000ms}, pauses);
}
