#include "common/ProcessWatcher.h"

#include "ChildProcess.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

using namespace std::chrono_literals;

TEST(ProcessWatcher, CallsBackWhenAChildEnds) {
  // The child reads a pipe of the test's own and ends (with 0) when the test closes it.
  std::filesystem::path fifo = std::filesystem::temp_directory_path() /
                               ("sentrava-process-watcher-" + std::to_string(getpid()));
  std::filesystem::remove(fifo);
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  sentrava::platform::ChildProcess child;
  ASSERT_TRUE(child.start({"/bin/cat", fifo.string()}));
  std::atomic<int> calls{0};
  ProcessWatcher watcher;
  EXPECT_FALSE(watcher.start(static_cast<uint32_t>(child.pid())));  // no callback yet
  watcher.setCallback([&] { ++calls; });
  ASSERT_TRUE(watcher.start(static_cast<uint32_t>(child.pid())));
  EXPECT_FALSE(watcher.start(static_cast<uint32_t>(child.pid())));  // already watching
  ASSERT_TRUE(testclock::waitUntil([&] { return watcher.waitsBegun() == 1; }));
  EXPECT_EQ(0, calls.load());  // waiting on a child that still runs
  int writer = open(fifo.c_str(), O_WRONLY);  // once the child has the pipe open
  ASSERT_GE(writer, 0);
  close(writer);
  std::filesystem::remove(fifo);
  EXPECT_EQ(0, child.wait(5000));
  testclock::waitUntil([&] { return !watcher.isRunning(); }, 60s);  // a hang guard
  EXPECT_EQ(1, calls.load());
  EXPECT_FALSE(watcher.stop(true));  // nothing runs any more

  // A process that has gone counts as ended at once; the watcher can start again.
  ASSERT_TRUE(watcher.start(static_cast<uint32_t>(child.pid())));
  testclock::waitUntil([&] { return !watcher.isRunning(); }, 60s);  // a hang guard
  EXPECT_EQ(2, calls.load());
}

TEST(ProcessWatcher, StopWithAndWithoutNotification) {
  sentrava::platform::ChildProcess child;
  ASSERT_TRUE(child.start({"/bin/sleep", "30"}));
  std::atomic<int> calls{0};
  ProcessWatcher watcher;
  watcher.setCallback([&] { ++calls; });
  for (bool notify : {false, true}) {
    ASSERT_TRUE(watcher.start(static_cast<uint32_t>(child.pid())));
    EXPECT_TRUE(watcher.stop(notify));
    testclock::waitUntil([&] { return !watcher.isRunning(); }, 60s);  // a hang guard
    EXPECT_FALSE(watcher.isRunning());
    EXPECT_EQ(notify ? 1 : 0, calls.load());
  }
}

TEST(ProcessWatcher, DestructorJoinsTheWatcherThread) {
  sentrava::platform::ChildProcess child;
  ASSERT_TRUE(child.start({"/bin/sleep", "30"}));
  std::atomic<bool> inside{false}, finished{false};
  {
    ProcessWatcher watcher;
    watcher.setCallback([&] {
      inside = true;
      // Held until the destructor waits for this thread: one that did not wait would be gone
      // first.
      EXPECT_TRUE(testclock::waitUntil([&] { return watcher.joinsWaiting() > 0; }));
      finished = true;
    });
    ASSERT_TRUE(watcher.start(static_cast<uint32_t>(child.pid())));
    child.kill(SIGKILL);
    ASSERT_TRUE(testclock::waitUntil([&] { return inside.load(); }));
  }
  // The callback that was running when the watcher went away had finished before.
  EXPECT_TRUE(finished.load());
}
