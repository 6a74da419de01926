#pragma once
// What the monitor's tests share: programs installed where the launcher looks for them,
// under a name of this test run's own (so no test ends another run's servers), shortened
// timings, and waiting for things to happen.

#include "monitor/ServerLauncher.h"
#include "monitor/ServerManager.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace monitortest {

// The program file name the tests' launchers start: unique to this test process.
std::string programName();
// Copies `source` to "<program folder>/Sentrava<major>/<programName()>".
void installProgram(const std::string& source, const std::string& major);
void installFakeServer(const std::string& major);   // the stand-in main program
void installMainProgram(const std::string& major);  // the real one
std::string programFolderOf(const std::string& major);

// Up waits of `upWaitMs` (the stand-in is up at once; the real program needs a moment).
LauncherSettings launcherSettings(unsigned upWaitMs = 8000);
ManagerSettings managerSettings(unsigned upWaitMs = 8000);

// The command lines the stand-in recorded for a brand, one per start.
std::vector<std::string> recordedStarts(const std::string& brand);

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// What a launcher reported, in order.
class LauncherEvents {
 public:
  struct Event {
    std::string kind;  // "started", "stopped", "state"
    bool up = false;
    bool restarted = false;
    int state = 0;
  };
  ServerLauncher::StartedCallback started();
  ServerLauncher::StoppedCallback stopped();
  ServerLauncher::StateCallback state();
  std::vector<Event> events() const;
  size_t count(const std::string& kind) const;
  bool waitFor(const std::string& kind, size_t count, std::chrono::milliseconds limit);

 private:
  void add(Event event);
  size_t countLocked(const std::string& kind) const;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace monitortest
