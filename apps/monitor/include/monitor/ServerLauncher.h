#pragma once
// Keeps the main program of one brand running: finds it for the brand's major version,
// starts it on two free ports, waits until its server is up, restarts it when it ends on its
// own (a burst of crashes makes the next start carry the deactivate switch), and stops it
// on request: politely, then by force after a while.
//
// Locks: the manager calls start and stop holding its own lock; the launcher's callbacks
// never run while it holds one of its locks, so the order is always manager, then launcher.

#include "apps/LaunchNames.h"
#include "common/AsyncCallbackQueue.h"
#include "common/MultimediaTimer.h"
#include "common/NamedEvent.h"
#include "common/Synchronizer.h"
#include "monitor/CrashAccounting.h"
#include "monitor/ServerProcess.h"
#include "platform/ProcessList.h"
#include "platform/TimerClock.h"
#include "rpc/FlagFile.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ServerLauncher;

// The three reports a launcher makes to its owner.
enum class LauncherReport { kStarted, kStopped, kStateChanged };

// What the design fixes and tests may shorten.
struct LauncherSettings {
  std::string programName = launchnames::kProgramName;
  unsigned upWaitMs = 15000;  // for the process to appear, then for the start-up event
  unsigned upPollMs = 1000;
  unsigned killAfterMs = 10000;  // as long as the program gives its pages to leave
  // The clock the forced end is timed on (null: the steady clock).
  std::shared_ptr<sentrava::platform::TimerClock> clock;
  // Runs right before each report goes to the owner, on the thread that makes it and with
  // none of the launcher's locks held (null: nothing). Tests hold a report here to order it
  // against the owner's own steps.
  std::function<void(const ServerLauncher& from, LauncherReport report)> beforeReport;
};

// The crash accounting of one brand and its lock. The manager keeps it for the brand and
// hands it to each launcher the brand gets, so a reconnect does not start it again at 0.
struct CrashRecord {
  CrashRecord(int threshold, std::chrono::seconds window) : accounting(threshold, window) {}
  mutable std::recursive_mutex mutex;
  CrashAccounting accounting;
};
// A fresh record with the configured threshold and window, its accounting reset.
std::shared_ptr<CrashRecord> makeCrashRecord();

// Made with std::make_shared by the manager (its tasks then keep it alive while they run), or
// owned alone by a test.
class ServerLauncher : public std::enable_shared_from_this<ServerLauncher> {
 public:
  enum StartResult : int {
    kStarted = 0,  // started, or already running
    kNoFreePort = 1,
    kNoProgram = 2,     // no program folder for the major version
    kNotStarted = 3,    // the program was found but could not be started
    kUpWaitFailed = -1  // started, but it did not report up in time
  };
  // Every report names the launcher that makes it (its brand is from.brand()): the owner may
  // have replaced it by another launcher of the same brand by the time the report arrives.
  using StartedCallback = std::function<void(const ServerLauncher& from, bool up, bool restarted)>;
  using StoppedCallback = std::function<void(const ServerLauncher& from)>;
  using StateCallback = std::function<void(const ServerLauncher& from, int state)>;

  // Without a crash record the launcher makes its own (a fresh, reset one); with one it goes
  // on counting where the brand's last launcher left off.
  ServerLauncher(std::string brand, std::string majorVersion, std::string fullVersion,
                 StartedCallback onStarted, StoppedCallback onStopped, StateCallback onStateChanged,
                 LauncherSettings settings = {}, std::shared_ptr<CrashRecord> crashes = {});
  // Stops a running program with notification, then ends the watch and the worker.
  ~ServerLauncher();
  ServerLauncher(const ServerLauncher&) = delete;
  ServerLauncher& operator=(const ServerLauncher&) = delete;

  int start(bool waitForUp);
  void stop(bool notify);
  int port() const { return port_; }
  int securePort() const { return securePort_; }
  bool isRestarting() const { return restarting_; }
  // The last restart after a crash found no port or no program, or could not start it: no
  // program runs and none will until the next start.
  bool restartFailed() const { return restartFailed_; }
  bool waitStopped(unsigned milliseconds);
  // Waits for the program of the last start to appear and to report up; true when it did
  // (or when nobody is waiting for it any more).
  bool waitForServerUp();

  // For tests: once the program has ended, returns when its end has been handled and the
  // worker has run every task queued, those these tasks queue included. After it, a report
  // that was coming has been made.
  void awaitReports();

  // The folder the program is started from ("" when the program is not there).
  std::string programDirectory() const;
  // The arguments of the next start.
  std::vector<std::string> buildArguments() const;

  const std::string& brand() const { return brand_; }
  const std::string& majorVersion() const { return majorVersion_; }
  pid_t processId() const { return process_.pid(); }
  int lastExitStatus() const { return process_.lastExitStatus(); }
  CrashAccounting crashAccounting() const;

  // Crash accounting of a server that ended on its own at `now` (also reports state 2).
  void onServerDown(CrashAccounting::Time now, bool skipCount);
  void resetAttempts();

 private:
  int startProgram(bool waitForUp, bool restart);
  // The task after every start: waits for up unless the start did, then reports the start.
  void afterStart();
  void onProcessExit();
  void handleExit();
  void reportStarted(bool up, bool restarted);
  void reportStopped();
  void reportState(int state);
  void beforeReport(LauncherReport report) const;
  // The program has ended (or none ran): releases the stop waits, reports when `notify`.
  void stopCompleted(bool notify);
  void post(std::function<void()> task);
  std::shared_ptr<NamedEvent> upEvent();
  void setUpEvent(std::shared_ptr<NamedEvent> event);
  static void onKillTimer(void* context);

  const LauncherSettings settings_;
  const std::string brand_;
  const std::string majorVersion_;
  const std::string fullVersion_;
  std::atomic<int> port_{0};
  std::atomic<int> securePort_{0};
  std::atomic<bool> running_{false};
  std::atomic<bool> restarting_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> restartFailed_{false};
  static constexpr std::chrono::milliseconds kUpWaitSlice{100};

  const std::shared_ptr<CrashRecord> crashes_;
  std::recursive_mutex upWaitMutex_;
  std::recursive_mutex stateMutex_;

  StartedCallback onStarted_;
  StoppedCallback onStopped_;
  StateCallback onStateChanged_;

  std::mutex upEventMutex_;
  std::shared_ptr<NamedEvent> upEvent_;
  orbel::util::Synchronizer stopped_;
  FlagFile suspendedMarker_;

  std::shared_ptr<orbel::util::OrbelWorker> worker_;
  std::thread workerThread_;
  MultimediaTimer killTimer_;
  ServerProcess process_;  // last: its watch calls into the members above
};

// A TCP port of 0.0.0.0 that is free now (the system's choice); 0 when none can be had.
int findFreePort();

// Whether `path` is a main program of the installation in `programFolder`:
// "<programFolder>/Sentrava<version>/<programName>".
bool isInstalledServerProgram(const std::string& path, const std::string& programFolder,
                              const std::string& programName);
// Whether `server` is the child of a live monitor other than this process (`self`): a
// process of the same user running this monitor's own program file (`monitorProgram`). Such
// a server is that monitor's (a second monitor of the user with another data folder), not a
// leftover; one whose monitor ended has another parent by now.
bool ownedByAnotherMonitor(const sentrava::platform::ProcessEntry& server,
                           const std::vector<sentrava::platform::ProcessEntry>& processes,
                           pid_t self, const std::string& monitorProgram);
// Ends, by force, every process of this user that runs a main program of the installation in
// `programFolder` (a program replaced or removed since it started included) and that no other
// live monitor owns. Programs of the same name elsewhere (another installation, a build tree,
// another test) are left alone.
void endLeftoverServers(const std::string& programFolder, const std::string& programName);
