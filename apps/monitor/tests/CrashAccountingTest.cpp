#include "monitor/CrashAccounting.h"
#include "monitor/MonitorNames.h"
#include "monitor/ServerLauncher.h"

#include "MonitorTestSupport.h"

#include "common/MoxConfig.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

CrashAccounting::Time at(int seconds) {
  return CrashAccounting::Time(std::chrono::seconds(1'800'000'000 + seconds));
}

}  // namespace

TEST(CrashAccounting, TheCrashAfterTheThresholdInsideTheWindowSetsTheFlagOnce) {
  CrashAccounting crashes(2, 120s);
  crashes.resetAttempts(at(0));
  struct Step {
    int time;
    int count;
    bool deactivate;
  };
  // Threshold 2: the third crash of the window sets the flag and counting starts again;
  // the next crash clears it and opens a new window.
  const Step steps[] = {{1, 1, false},  {20, 2, false}, {40, 0, true},
                        {60, 1, false}, {70, 2, false}, {80, 0, true}};
  for (const Step& step : steps) {
    crashes.onServerDown(at(step.time), false);
    EXPECT_EQ(step.count, crashes.count()) << step.time;
    EXPECT_EQ(step.deactivate, crashes.deactivate()) << step.time;
  }
  EXPECT_EQ(at(60) + 120s, crashes.windowEnd());
}

TEST(CrashAccounting, ACrashAfterTheWindowStartsCountingAgain) {
  CrashAccounting crashes(2, 120s);
  crashes.resetAttempts(at(0));
  crashes.onServerDown(at(0), false);
  EXPECT_EQ(1, crashes.count());
  crashes.onServerDown(at(130), false);  // handled after the window's end
  EXPECT_EQ(0, crashes.count());
  EXPECT_FALSE(crashes.deactivate());
  crashes.onServerDown(at(131), false);  // opens a new window
  EXPECT_EQ(1, crashes.count());
  EXPECT_EQ(at(251), crashes.windowEnd());
  crashes.onServerDown(at(251), true);  // only the window is checked: it has ended
  EXPECT_EQ(0, crashes.count());
}

TEST(CrashAccounting, AStartThatComesUpResetsTheCount) {
  CrashAccounting crashes(2, 120s);
  for (int i = 0; i < 10; ++i) {
    crashes.onServerDown(at(i), false);
    EXPECT_FALSE(crashes.deactivate());
    crashes.resetAttempts(at(i));
  }
}

TEST(CrashAccounting, DefaultsAndMinimumsComeFromTheConfiguration) {
  auto settings = monitortest::launcherSettings();
  {
    ServerLauncher launcher("defaults", "1", "1", nullptr, nullptr, nullptr, settings);
    EXPECT_EQ(10, launcher.crashAccounting().threshold());
    EXPECT_EQ(120s, launcher.crashAccounting().window());
  }
  MoxConfig::set(monitornames::kCrashThresholdKey, 1);
  MoxConfig::set(monitornames::kCrashWindowKey, 3);
  {
    ServerLauncher launcher("minimums", "1", "1", nullptr, nullptr, nullptr, settings);
    EXPECT_EQ(2, launcher.crashAccounting().threshold());
    EXPECT_EQ(5s, launcher.crashAccounting().window());
  }
  MoxConfig::set(monitornames::kCrashThresholdKey, 4);
  MoxConfig::set(monitornames::kCrashWindowKey, 300);
  {
    ServerLauncher launcher("configured", "1", "1", nullptr, nullptr, nullptr, settings);
    EXPECT_EQ(4, launcher.crashAccounting().threshold());
    EXPECT_EQ(300s, launcher.crashAccounting().window());
  }
  MoxConfig::set(monitornames::kCrashThresholdKey, monitornames::kDefaultCrashThreshold);
  MoxConfig::set(monitornames::kCrashWindowKey, monitornames::kDefaultCrashWindowSeconds);
}
