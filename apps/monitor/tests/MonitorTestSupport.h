#pragma once
// What the monitor's tests share: programs installed where the launcher looks for them,
// under a name of this test run's own (so no test ends another run's servers), shortened
// timings, and waiting for things to happen.

#include "ChildProcess.h"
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

// A brand whose server takes no fixed port of the machine: its operator's configuration (the
// first layer, above the page's settings) sets the cross-domain policy port to the system's
// choice.
void prepareBrand(const std::string& brand);

// The command lines the stand-in recorded for a brand, one per start.
std::vector<std::string> recordedStarts(const std::string& brand);

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// The parameters of "Monitor.Connect" for a brand and version, with the page's settings
// `config` (a JSON object's text).
std::string connectParams(const std::string& brand, const std::string& version,
                          const std::string& config = "{}");

// The pid the stand-in wrote at its last start for a brand (0 when none).
pid_t recordedPid(const std::string& brand);

// The real monitor installed as the install tree has it, in a folder of its own, with a data
// folder of its own (its configuration, the brands' settings, the named events): nothing
// it does reaches another installation or another test.
class InstalledMonitor {
 public:
  // The monitor program, its endpoint on a free port of its own. With `installation`, the
  // monitor of that installation folder (another InstalledMonitor's) with a data folder of its
  // own: a second monitor of the same user.
  explicit InstalledMonitor(const std::string& installation = "");
  // Ends a monitor still running with Ctrl-C, so it stops the servers it started.
  ~InstalledMonitor();
  // "<folder>/Sentrava<major>/ArvencoSentrava", a copy of `source` (the MAIN_PROGRAM or
  // FAKE_SERVER of the environment).
  std::string installServer(const std::string& major, const std::string& source);
  std::string serverPath(const std::string& major) const;
  // A line of the monitor's configuration file.
  void configure(const std::string& line);
  // A line of a brand server's own configuration file, as its operator writes it.
  void configureBrand(const std::string& brand, const std::string& line);
  // Starts the monitor and reads its first line; false when it does not say it listens.
  bool start();

  // The monitor's user data root: a folder per brand, with the brand's settings.
  std::string userDataRoot() const;

  const std::string folder;
  const std::string data;
  const uint16_t port;
  sentrava::platform::ChildProcess monitor;
};

// What a launcher reported, in order.
class LauncherEvents {
 public:
  struct Event {
    std::string kind;  // "started", "stopped", "state"
    bool up = false;
    bool restarted = false;
    int state = 0;
    const ServerLauncher* from = nullptr;  // the launcher that made the report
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
