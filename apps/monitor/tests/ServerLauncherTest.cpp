// The launcher against the stand-in main program: start, stop, forced end, the command
// line, and the restart policy.

#include "ManualTimerClock.h"
#include "MonitorTestSupport.h"

#include "common/MoxConfig.h"
#include "monitor/MonitorNames.h"
#include "monitor/ServerLauncher.h"
#include "rpc/FlagFile.h"

#include <gtest/gtest.h>

#include "WaitUntil.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
using monitortest::LauncherEvents;

namespace {

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override { monitortest::installFakeServer("7"); }

  std::unique_ptr<ServerLauncher> make(
      const std::string& brand, const std::string& major = "7",
      LauncherSettings settings = monitortest::launcherSettings(500)) {
    return std::make_unique<ServerLauncher>(brand, major, major + ".0.1", events.started(),
                                            events.stopped(), events.state(), std::move(settings));
  }

  LauncherEvents events;
};

}  // namespace

TEST_F(Launcher, StartsOnFreshPortsOnceAndStopsOnRequest) {
  auto launcher = make("good");
  ASSERT_EQ(ServerLauncher::kStarted, launcher->start(true));
  int port = launcher->port();
  int securePort = launcher->securePort();
  pid_t pid = launcher->processId();
  EXPECT_NE(0, port);
  EXPECT_NE(0, securePort);
  EXPECT_NE(port, securePort);
  EXPECT_NE(0, pid);
  ASSERT_TRUE(events.waitFor("started", 1, 5s));
  EXPECT_TRUE(events.events()[0].up);
  EXPECT_FALSE(events.events()[0].restarted);
  EXPECT_EQ(std::vector<std::string>{"-b good -p " + std::to_string(port) + " -sp " +
                                     std::to_string(securePort)},
            monitortest::recordedStarts("good"));

  // Already running: the same process and ports.
  EXPECT_EQ(ServerLauncher::kStarted, launcher->start(true));
  EXPECT_EQ(port, launcher->port());
  EXPECT_EQ(pid, launcher->processId());
  EXPECT_EQ(1u, monitortest::recordedStarts("good").size());

  launcher->stop(true);
  EXPECT_TRUE(FlagFile("good", monitornames::kSuspendedMarker).exists());
  EXPECT_TRUE(launcher->waitStopped(5000));
  ASSERT_TRUE(events.waitFor("stopped", 1, 5s));
  EXPECT_EQ(0, launcher->lastExitStatus());
  EXPECT_EQ(0u, events.count("state"));  // a requested stop is no crash

  // A new start clears the marker.
  ASSERT_EQ(ServerLauncher::kStarted, launcher->start(true));
  EXPECT_FALSE(FlagFile("good", monitornames::kSuspendedMarker).exists());
}

TEST_F(Launcher, FindsTheProgramOnlyInItsVersionFolder) {
  EXPECT_EQ(ServerLauncher::kNoProgram, make("good", "8")->start(true));  // no folder
  std::filesystem::create_directories(monitortest::programFolderOf("9"));
  EXPECT_EQ(ServerLauncher::kNoProgram, make("good", "9")->start(true));  // no program in it
  EXPECT_EQ(0u, events.events().size());
}

TEST_F(Launcher, ACommandLineTooLongStartsNothing) {
  auto launcher = make(std::string(240, 'b'));
  EXPECT_EQ(ServerLauncher::kNotStarted, launcher->start(true));
  EXPECT_EQ(0, launcher->processId());
  EXPECT_TRUE(monitortest::recordedStarts(std::string(240, 'b')).empty());
  launcher->stop(true);  // nothing runs: complete at once
  EXPECT_TRUE(launcher->waitStopped(0));
}

TEST_F(Launcher, AStopWithoutNotificationReportsNothing) {
  auto launcher = make("quiet");
  ASSERT_EQ(ServerLauncher::kStarted, launcher->start(true));
  pid_t pid = launcher->processId();
  launcher->stop(false);
  EXPECT_TRUE(monitortest::waitUntil([&] { return kill(pid, 0) != 0; }, 5s));
  // Ended and noted; a report on its way (the end's task, then the stop's) is made by now.
  ASSERT_TRUE(monitortest::waitUntil([&] { return launcher->processId() == 0; }, 5s));
  launcher->awaitReports();
  EXPECT_EQ(0u, events.count("stopped"));
  EXPECT_EQ(0u, events.count("state"));
  EXPECT_EQ(1u, monitortest::recordedStarts("quiet").size());  // no restart
}

TEST_F(Launcher, AProgramThatIgnoresTheStopIsEndedAfterTenSeconds) {
  auto clock = std::make_shared<sentrava::platform::ManualTimerClock>();
  LauncherSettings settings = monitortest::launcherSettings(500);
  settings.clock = clock;
  ASSERT_EQ(10000u, settings.killAfterMs);  // the design's ten seconds
  auto launcher = make("deaf", "7", settings);
  ASSERT_EQ(ServerLauncher::kStarted, launcher->start(true));
  pid_t pid = launcher->processId();
  launcher->stop(true);
  ASSERT_TRUE(clock->awaitWaiting());  // the forced end is due in ten seconds
  clock->advance(9999ms);
  ASSERT_TRUE(clock->awaitWaiting());  // still to come
  EXPECT_EQ(0, kill(pid, 0));
  EXPECT_FALSE(launcher->waitStopped(0));
  EXPECT_EQ(0u, events.count("stopped"));
  clock->advance(1ms);
  ASSERT_TRUE(launcher->waitStopped(15000));  // a hang guard, not a measure
  EXPECT_EQ(launchnames::kForcedExitCode, launcher->lastExitStatus());
  EXPECT_TRUE(events.waitFor("stopped", 1, 5s));
}

TEST_F(Launcher, ABurstOfCrashesMakesOneRestartCarryTheDeactivateSwitch) {
  MoxConfig::set(monitornames::kCrashThresholdKey, 2);
  auto launcher = make("crash");
  MoxConfig::set(monitornames::kCrashThresholdKey, monitornames::kDefaultCrashThreshold);
  ASSERT_EQ(ServerLauncher::kStarted, launcher->start(false));
  // The first start, then a restart after every crash; the third restart (the start after
  // the third crash of the window) carries the switch, the one after it not.
  ASSERT_TRUE(
      monitortest::waitUntil([] { return monitortest::recordedStarts("crash").size() >= 5; }, 60s));
  launcher->stop(false);
  std::vector<std::string> starts = monitortest::recordedStarts("crash");
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(i == 3, starts[i].rfind(launchnames::kDeactivateSwitch, 0) == 0)
        << i << ": " << starts[i];
  EXPECT_GE(events.count("state"), 4u);  // every crash is reported as state 2
  for (const auto& event : events.events())
    EXPECT_TRUE(event.kind != "state" || event.state == monitornames::kStateRestarting);
}

TEST_F(Launcher, RestartsThatComeUpNeverReachTheThreshold) {
  MoxConfig::set(monitornames::kCrashThresholdKey, 2);
  auto launcher = make("upcrash");
  MoxConfig::set(monitornames::kCrashThresholdKey, monitornames::kDefaultCrashThreshold);
  ASSERT_EQ(ServerLauncher::kStarted, launcher->start(true));
  ASSERT_TRUE(monitortest::waitUntil(
      [] { return monitortest::recordedStarts("upcrash").size() >= 5; }, 60s));
  ASSERT_TRUE(events.waitFor("started", 3, 10s));
  launcher->stop(false);
  for (const std::string& start : monitortest::recordedStarts("upcrash"))
    EXPECT_NE(0u, start.rfind(launchnames::kDeactivateSwitch, 0)) << start;
  bool restartedSeen = false;
  for (const auto& event : events.events())
    restartedSeen |= event.kind == "started" && event.restarted && event.up;
  EXPECT_TRUE(restartedSeen);
}

// A start that waited for up leaves its task after the start nothing to wait for. The worker
// is held in the report of an earlier stop while the next start comes up and its program ends:
// the task after that start then runs with the program already gone, and the end is still
// handled at once (reported and restarted), not after the up-wait.
TEST_F(Launcher, AProgramEndedBeforeTheTaskAfterItsStartIsRestartedAtOnce) {
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool released = false;
  auto stopped = [&, report = events.stopped()](const ServerLauncher& from) {
    {
      std::unique_lock lock(mutex);
      if (!holding) {  // the first report only: it holds the worker
        holding = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
      }
    }
    report(from);
  };
  // An up-wait far beyond every wait below: sitting it out cannot pass for handling at once.
  ServerLauncher launcher("heldworker", "7", "7.0.1", events.started(), stopped, events.state(),
                          monitortest::launcherSettings(600000));
  ASSERT_EQ(ServerLauncher::kStarted, launcher.start(true));
  launcher.stop(true);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return holding; }));
  }
  ASSERT_EQ(ServerLauncher::kStarted, launcher.start(true));  // up; its task waits behind
  pid_t pid = launcher.processId();
  ASSERT_NE(0, pid);
  ASSERT_EQ(0, kill(pid, SIGKILL));
  ASSERT_TRUE(monitortest::waitUntil([&] { return launcher.processId() == 0; }, 10s));
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();

  // Hang guards, not measures: without the mend the report came after the ten-minute up-wait.
  ASSERT_TRUE(events.waitFor("state", 1, 20s));
  ASSERT_TRUE(events.waitFor("started", 4, 20s));  // the restart's own, then its report
  std::vector<std::string> kinds;
  for (const auto& event : events.events())
    kinds.push_back(event.kind + (event.restarted ? " restarted" : "") + (event.up ? " up" : ""));
  EXPECT_EQ((std::vector<std::string>{"started up", "stopped", "started up", "state", "started up",
                                      "started restarted up"}),
            kinds);
  EXPECT_EQ(3u, monitortest::recordedStarts("heldworker").size());
}

TEST_F(Launcher, AStopAfterAFailedRestartCompletesAtOnce) {
  auto launcher = make("upcrashgone");
  ASSERT_EQ(ServerLauncher::kStarted, launcher->start(true));
  std::filesystem::remove(monitortest::programFolderOf("7") + "/" + monitortest::programName());
  // The program ends on its own; its restart finds no program.
  ASSERT_TRUE(events.waitFor("state", 1, 5s));
  ASSERT_TRUE(monitortest::waitUntil(
      [&] { return launcher->processId() == 0 && !launcher->isRestarting(); }, 10s));
  size_t stoppedBefore = events.count("stopped");
  launcher->stop(true);
  EXPECT_TRUE(launcher->waitStopped(0));
  EXPECT_TRUE(events.waitFor("stopped", stoppedBefore + 1, 2s));
}

TEST_F(Launcher, AProgramThatCannotBeStartedIsAFailure) {
  std::string program = monitortest::programFolderOf("7") + "/" + monitortest::programName();
  std::filesystem::permissions(
      program, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto launcher = make("good");
  EXPECT_EQ(ServerLauncher::kNotStarted, launcher->start(true));  // no execute bit at all
  EXPECT_EQ(0, launcher->processId());
  launcher->awaitReports();  // a failed start queues nothing; were a report queued, it is made
  EXPECT_EQ(0u, events.events().size());  // nothing started, nothing reported
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

TEST_F(Launcher, ACrashRecordGoesOnCountingInTheBrandsNextLauncher) {
  MoxConfig::set(monitornames::kCrashThresholdKey, 2);
  std::shared_ptr<CrashRecord> record = makeCrashRecord();
  MoxConfig::set(monitornames::kCrashThresholdKey, monitornames::kDefaultCrashThreshold);
  EXPECT_EQ(2, record->accounting.threshold());
  EXPECT_EQ(0, record->accounting.count());

  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  auto first =
      std::make_unique<ServerLauncher>("record", "7", "7.0", events.started(), events.stopped(),
                                       events.state(), monitortest::launcherSettings(500), record);
  first->onServerDown(now, false);
  first->onServerDown(now + 1s, false);
  first.reset();
  // The next launcher of the brand neither resets nor copies the count: it shares it.
  ServerLauncher second("record", "7", "7.0", events.started(), events.stopped(), events.state(),
                        monitortest::launcherSettings(500), record);
  EXPECT_EQ(2, second.crashAccounting().count());
  EXPECT_TRUE(second.buildArguments().empty());
  second.onServerDown(now + 2s, false);  // the third crash of the window
  EXPECT_TRUE(second.crashAccounting().deactivate());
  EXPECT_EQ(std::vector<std::string>{launchnames::kDeactivateSwitch}, second.buildArguments());
  EXPECT_TRUE(record->accounting.deactivate());

  // A launcher made without a record starts from nothing.
  auto own = make("record");
  EXPECT_EQ(0, own->crashAccounting().count());
  EXPECT_FALSE(own->crashAccounting().deactivate());
}

// The manager may let a launcher go from inside one of the launcher's own callbacks (the brand's
// last entry released, or the manager itself ending on that thread): the task that made the
// call finishes on a launcher kept alive until it is over.
TEST_F(Launcher, ALauncherReleasedFromItsOwnCallbackFinishesThatTaskFirst) {
  std::shared_ptr<CrashRecord> record = makeCrashRecord();
  std::mutex mutex;
  std::shared_ptr<ServerLauncher> owner;
  std::atomic<bool> released = false;
  auto onState = [&](const ServerLauncher&, int state) {
    if (state != monitornames::kStateRestarting) return;
    std::shared_ptr<ServerLauncher> last;
    {
      std::lock_guard lock(mutex);
      last.swap(owner);
    }
    last->stop(false);  // as the manager lets a launcher go: stopped, then released
    last.reset();       // the owner's last reference goes here, on the launcher's thread
    released = true;
  };
  std::weak_ptr<ServerLauncher> watch;
  {
    std::lock_guard lock(mutex);
    owner = std::make_shared<ServerLauncher>("upcrashreleased", "7", "7.0.1", events.started(),
                                             events.stopped(), onState,
                                             monitortest::launcherSettings(500), record);
    ASSERT_EQ(ServerLauncher::kStarted, owner->start(true));
    watch = owner;
  }
  // The stand-in reports up, then ends on its own: the restart road calls back, the owner lets
  // the launcher go, and the crash is still counted after the call.
  ASSERT_TRUE(testclock::waitUntil([&] { return released.load(); }, 10s));
  EXPECT_TRUE(testclock::waitUntil(
      [&] {
        std::lock_guard lock(record->mutex);
        return record->accounting.count() == 1;
      },
      5s));
  EXPECT_TRUE(testclock::waitUntil([&] { return watch.expired(); }, 5s));
}

// Every report names the launcher that makes it, and the settings' hook sees each report
// first, on the thread that makes it: a start, an end on its own with its restart, a stop.
TEST_F(Launcher, EveryReportNamesItsLauncherAndPassesTheHookFirst) {
  std::mutex mutex;
  std::vector<std::string> trail;
  const ServerLauncher* launcherSeen = nullptr;
  auto note = [&](const ServerLauncher& from, std::string what) {
    std::lock_guard lock(mutex);
    if (&from != launcherSeen) what += " from another launcher";
    trail.push_back(std::move(what));
  };
  LauncherSettings settings = monitortest::launcherSettings(5000);
  settings.beforeReport = [&](const ServerLauncher& from, LauncherReport report) {
    note(from, report == LauncherReport::kStarted   ? "hook started"
               : report == LauncherReport::kStopped ? "hook stopped"
                                                    : "hook state");
  };
  ServerLauncher launcher(
      "named", "7", "7.0.1",
      [&, next = events.started()](const ServerLauncher& from, bool up, bool restarted) {
        note(from, restarted ? "started restarted" : "started");
        next(from, up, restarted);
      },
      [&, next = events.stopped()](const ServerLauncher& from) {
        note(from, "stopped");
        next(from);
      },
      [&, next = events.state()](const ServerLauncher& from, int state) {
        note(from, "state " + std::to_string(state));
        next(from, state);
      },
      settings);
  {
    std::lock_guard lock(mutex);
    launcherSeen = &launcher;
  }
  ASSERT_EQ(ServerLauncher::kStarted, launcher.start(true));
  ASSERT_TRUE(events.waitFor("started", 1, 10s));
  ASSERT_EQ(0, kill(launcher.processId(), SIGKILL));
  ASSERT_TRUE(events.waitFor("started", 3, 10s));  // the restart's own, then its report
  launcher.stop(true);
  ASSERT_TRUE(events.waitFor("stopped", 1, 10s));
  std::lock_guard lock(mutex);
  EXPECT_EQ((std::vector<std::string>{"hook started", "started", "hook state", "state 2",
                                      "hook started", "started", "hook started",
                                      "started restarted", "hook stopped", "stopped"}),
            trail);
  for (const auto& event : events.events()) EXPECT_EQ(&launcher, event.from) << event.kind;
}

TEST(LeftoverServers, OnlyTheMainProgramsOfTheInstallationAreTheirs) {
  const std::string bin = "/opt/sv/bin";
  EXPECT_TRUE(
      isInstalledServerProgram("/opt/sv/bin/Sentrava20/ArvencoSentrava", bin, "ArvencoSentrava"));
  EXPECT_TRUE(
      isInstalledServerProgram("/opt/sv/bin/Sentrava7.1/ArvencoSentrava", bin, "ArvencoSentrava"));
  for (const char* other : {
           "/opt/other/bin/Sentrava20/ArvencoSentrava",  // another installation
           "/opt/sv/bin/ArvencoSentrava",                // not in a version folder
           "/opt/sv/bin/Sentrava/ArvencoSentrava",       // no version
           "/opt/sv/bin/Other20/ArvencoSentrava",        // not a server folder
           "/opt/sv/bin/Sentrava20/x/ArvencoSentrava",   // one folder deeper
           "/opt/sv/bin/Sentrava20/ArvencoSentravaMonitor",
           "/opt/sv/bin/Sentrava20/XArvencoSentrava",
           "/opt/sv/binSentrava20/ArvencoSentrava",
       })
    EXPECT_FALSE(isInstalledServerProgram(other, bin, "ArvencoSentrava")) << other;
  EXPECT_FALSE(isInstalledServerProgram("/Sentrava20/ArvencoSentrava", "", "ArvencoSentrava"));
  EXPECT_FALSE(isInstalledServerProgram("/opt/sv/bin/Sentrava20/", bin, ""));
}

TEST(LeftoverServers, AServerIsAnotherMonitorsOnlyWhileThatMonitorIsItsParent) {
  using sentrava::platform::ProcessEntry;
  const std::string monitor = "/opt/sv/bin/ArvencoSentravaMonitor";
  const pid_t self = 100;
  // Another monitor (200) of the user, this monitor (100), another user's monitor (300), a
  // program that is no monitor (400).
  const std::vector<ProcessEntry> processes = {
      {100, 1, 1000, "ArvencoSentravaMonitor", monitor},
      {200, 1, 1000, "ArvencoSentravaMonitor", monitor},
      {300, 1, 1001, "ArvencoSentravaMonitor", monitor},
      {400, 1, 1000, "bash", "/usr/bin/bash"},
  };
  auto server = [](pid_t parent) {
    return ProcessEntry{900, parent, 1000, "ArvencoSentrava", "/opt/sv/bin/Sentrava20/ArvencoSentrava"};
  };
  EXPECT_TRUE(ownedByAnotherMonitor(server(200), processes, self, monitor));
  EXPECT_FALSE(ownedByAnotherMonitor(server(100), processes, self, monitor));  // ours
  EXPECT_FALSE(ownedByAnotherMonitor(server(1), processes, self, monitor));    // its monitor gone
  EXPECT_FALSE(ownedByAnotherMonitor(server(300), processes, self, monitor));  // another user's
  EXPECT_FALSE(ownedByAnotherMonitor(server(400), processes, self, monitor));  // no monitor
  EXPECT_FALSE(ownedByAnotherMonitor(server(500), processes, self, monitor));  // parent gone
  EXPECT_FALSE(ownedByAnotherMonitor(server(200), processes, self, ""));
}
