#include "common/FileUtil.h"
#include "common/MultimediaTimer.h"
#include "common/NamedEvent.h"
#include "common/ProcessWatcher.h"
#include "common/Region.h"
#include "common/WindowsHelpers.h"

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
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

// --- NamedEvent -------------------------------------------------------------------------------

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

// --- MultimediaTimer ----------------------------------------------------------------------

namespace {
void countTick(void* context) { ++*static_cast<std::atomic<int>*>(context); }
}  // namespace

TEST(MultimediaTimer, PeriodicUntilDestroyed) {
  std::atomic<int> ticks{0};
  {
    MultimediaTimer timer;
    EXPECT_FALSE(timer.start(20, true, nullptr, &ticks));
    ASSERT_TRUE(timer.start(20, true, countTick, &ticks));
    EXPECT_FALSE(timer.start(20, true, countTick, &ticks));  // already running
    std::this_thread::sleep_for(1000ms);
  }
  int counted = ticks.load();
  EXPECT_GE(counted, 35);  // about fifty; loose for loaded machines
  EXPECT_LE(counted, 51);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(counted, ticks.load());
}

TEST(MultimediaTimer, OneShotFiresOnceAndStartsAgain) {
  std::atomic<int> ticks{0};
  MultimediaTimer timer;
  ASSERT_TRUE(timer.start(5, false, countTick, &ticks));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(1, ticks.load());
  ASSERT_TRUE(timer.start(5, false, countTick, &ticks));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(2, ticks.load());
}

TEST(MultimediaTimer, StopDisarmsAndTheTimerStartsAgain) {
  std::atomic<int> ticks{0};
  MultimediaTimer timer;
  timer.stop();  // nothing armed: nothing happens
  ASSERT_TRUE(timer.start(80, false, countTick, &ticks));
  timer.stop();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(0, ticks.load());
  ASSERT_TRUE(timer.start(5, false, countTick, &ticks));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(1, ticks.load());
}

namespace {
struct SlowTick {
  std::atomic<bool> inside{false};
  std::atomic<bool> finished{false};
};
void slowTick(void* context) {
  auto* tick = static_cast<SlowTick*>(context);
  tick->inside = true;
  std::this_thread::sleep_for(150ms);
  tick->finished = true;
}
}  // namespace

TEST(MultimediaTimer, DestructorWaitsForARunningCallback) {
  SlowTick tick;
  {
    MultimediaTimer timer;
    ASSERT_TRUE(timer.start(1, true, slowTick, &tick));
    while (!tick.inside) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(tick.finished.load());
}

TEST(MultimediaTimer, StopWaitsForARunningCallback) {
  SlowTick tick;
  MultimediaTimer timer;
  ASSERT_TRUE(timer.start(1, true, slowTick, &tick));
  while (!tick.inside) std::this_thread::sleep_for(1ms);
  timer.stop();
  EXPECT_TRUE(tick.finished.load());
}

// --- ProcessWatcher ---------------------------------------------------------------------

TEST(ProcessWatcher, CallsBackWhenAChildEnds) {
  sentrava::platform::ChildProcess child;
  ASSERT_TRUE(child.start({"/bin/sleep", "0.3"}));
  std::atomic<int> calls{0};
  ProcessWatcher watcher;
  EXPECT_FALSE(watcher.start(static_cast<uint32_t>(child.pid())));  // no callback yet
  watcher.setCallback([&] { ++calls; });
  ASSERT_TRUE(watcher.start(static_cast<uint32_t>(child.pid())));
  EXPECT_FALSE(watcher.start(static_cast<uint32_t>(child.pid())));  // already watching
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(0, calls.load());
  EXPECT_EQ(0, child.wait(5000));
  for (int i = 0; i < 200 && watcher.isRunning(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(1, calls.load());
  EXPECT_FALSE(watcher.stop(true));  // nothing runs any more

  // A process that has gone counts as ended at once; the watcher can start again.
  ASSERT_TRUE(watcher.start(static_cast<uint32_t>(child.pid())));
  for (int i = 0; i < 200 && watcher.isRunning(); ++i) std::this_thread::sleep_for(10ms);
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
    for (int i = 0; i < 200 && watcher.isRunning(); ++i) std::this_thread::sleep_for(10ms);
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
      std::this_thread::sleep_for(200ms);
      finished = true;
    });
    ASSERT_TRUE(watcher.start(static_cast<uint32_t>(child.pid())));
    child.kill(SIGKILL);
    while (!inside) std::this_thread::sleep_for(1ms);
  }
  // The callback that was running when the watcher went away had finished before.
  EXPECT_TRUE(finished.load());
}

// --- Regions ----------------------------------------------------------------------------------

TEST(Region, EqualPixelSetsAreEqualRegions) {
  Region one({Rect(0, 0, 10, 10)});
  Region split({Rect(0, 0, 10, 5), Rect(0, 5, 4, 10), Rect(4, 5, 10, 10)});
  Region overlapping({Rect(0, 0, 6, 10), Rect(3, 0, 10, 10), Rect(2, 2, 3, 3), Rect(5, 5, 5, 9)});
  Region other({Rect(0, 0, 10, 9)});
  EXPECT_TRUE(regionsEqual(&one, &split));
  EXPECT_TRUE(regionsEqual(&one, &overlapping));
  EXPECT_FALSE(regionsEqual(&one, &other));
  EXPECT_TRUE(regionsEqual(nullptr, nullptr));
  EXPECT_FALSE(regionsEqual(&one, nullptr));
  EXPECT_EQ(1u, split.rects().size());

  Region ring({Rect(0, 0, 9, 3), Rect(0, 3, 3, 6), Rect(6, 3, 9, 6), Rect(0, 6, 9, 9)});
  std::vector<Rect> bands = {Rect(0, 0, 9, 3), Rect(0, 3, 3, 6), Rect(6, 3, 9, 6),
                             Rect(0, 6, 9, 9)};
  EXPECT_EQ(bands, ring.rects());
  EXPECT_TRUE(Region({Rect(5, 5, 5, 9)}).empty());
}

TEST(Region, ScaleTruncatesTowardZero) {
  Region square({Rect(1, 1, 3, 3)});
  auto scaled = scaleRegion(&square, 1.5f);
  ASSERT_NE(nullptr, scaled);
  EXPECT_EQ(std::vector<Rect>{Rect(1, 1, 4, 4)}, scaled->rects());
  Region negative({Rect(-3, -3, -1, -1)});
  EXPECT_EQ(std::vector<Rect>{Rect(-4, -4, -1, -1)}, scaleRegion(&negative, 1.5f)->rects());
  EXPECT_EQ(nullptr, scaleRegion(nullptr, 2.0f));
}

namespace {
struct FakeWindow : RegionWindow {
  bool accept = true;
  std::unique_ptr<Region> region;
  int calls = 0;
  bool applyRegion(std::unique_ptr<Region> r, bool) override {
    ++calls;
    if (accept) region = std::move(r);
    return accept;
  }
};
}  // namespace

TEST(Region, SetWindowRegionGivesOrCopies) {
  FakeWindow window;
  Region mine({Rect(0, 0, 5, 5)});
  ASSERT_TRUE(setWindowRegion(&window, &mine, true));
  ASSERT_NE(nullptr, window.region);
  EXPECT_NE(&mine, window.region.get());
  EXPECT_TRUE(regionsEqual(&mine, window.region.get()));

  ASSERT_TRUE(setWindowRegion(&window, std::make_unique<Region>(Rect(1, 1, 2, 2)), false));
  EXPECT_EQ(std::vector<Rect>{Rect(1, 1, 2, 2)}, window.region->rects());
  ASSERT_TRUE(setWindowRegion(&window, std::unique_ptr<Region>(), false));  // the whole window
  EXPECT_EQ(nullptr, window.region);

  window.accept = false;
  EXPECT_FALSE(setWindowRegion(&window, &mine, false));
  EXPECT_FALSE(setWindowRegion(nullptr, &mine, false));
  EXPECT_EQ(4, window.calls);
  auto copy = copyRegion(&mine);
  EXPECT_TRUE(regionsEqual(&mine, copy.get()));
  deleteRegion(std::move(copy));
  EXPECT_EQ(nullptr, copyRegion(nullptr));
}

// --- Small helpers ------------------------------------------------------------------------

TEST(WindowsHelpers, DpiAnswersAndErrorTexts) {
  unsigned x = 0, y = 0;
  EXPECT_TRUE(monitorDpi(nullptr, &x, &y));
  EXPECT_EQ(96u, x);
  EXPECT_EQ(96u, y);
  EXPECT_FALSE(monitorDpi(nullptr, &x, nullptr));
  float sx = 0, sy = 0;
  windowDpiScale(nullptr, &sx, &sy);
  EXPECT_EQ(1.0f, sx);
  EXPECT_EQ(1.0f, sy);
  int level = 5;
  EXPECT_FALSE(processDpiLevel(nullptr, &level));
  EXPECT_EQ(0, level);
  EXPECT_FALSE(queryCurrentProcessFlag());  // a 64-bit build

  EXPECT_EQ("(error 2) No such file or directory", windowsErrorText(2));
  EXPECT_EQ("(error 0) Success", windowsErrorText(0));
  EXPECT_EQ("(error 99999)", windowsErrorText(99999));
  EXPECT_EQ("(error 4294967295)", windowsErrorText(0xFFFFFFFFul));

  int object = 0;
  EXPECT_TRUE(setLowIntegrityLabel(&object, kKernelObject));
  EXPECT_FALSE(setLowIntegrityLabel(nullptr, kKernelObject));
}
