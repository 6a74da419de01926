#include "monitor/ServerLauncher.h"

#include "common/Log.h"
#include "common/MoxConfig.h"
#include "monitor/MonitorNames.h"
#include "platform/Folders.h"
#include "platform/ProcessList.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <climits>
#include <future>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace monitornames;

namespace {

CrashAccounting::Time now() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

int configured(const char* key, int defaultValue, int minimum) {
  return std::max(minimum, MoxConfig::optionalInt(key, defaultValue, INT_MIN, INT_MAX));
}

}  // namespace

std::shared_ptr<CrashRecord> makeCrashRecord() {
  auto record = std::make_shared<CrashRecord>(
      configured(kCrashThresholdKey, kDefaultCrashThreshold, kMinimumCrashThreshold),
      std::chrono::seconds(
          configured(kCrashWindowKey, kDefaultCrashWindowSeconds, kMinimumCrashWindowSeconds)));
  record->accounting.resetAttempts(now());
  return record;
}

ServerLauncher::ServerLauncher(std::string brand, std::string majorVersion, std::string fullVersion,
                               StartedCallback onStarted, StoppedCallback onStopped,
                               StateCallback onStateChanged, LauncherSettings settings,
                               std::shared_ptr<CrashRecord> crashes)
    : settings_(std::move(settings)),
      brand_(std::move(brand)),
      majorVersion_(std::move(majorVersion)),
      fullVersion_(std::move(fullVersion)),
      crashes_(crashes ? std::move(crashes) : makeCrashRecord()),
      onStarted_(std::move(onStarted)),
      onStopped_(std::move(onStopped)),
      onStateChanged_(std::move(onStateChanged)),
      suspendedMarker_(brand_, kSuspendedMarker),
      worker_(std::make_shared<orbel::util::OrbelWorker>(true)),
      killTimer_(settings_.clock),
      process_([this] { onProcessExit(); }) {
  workerThread_ = std::thread([worker = worker_] { worker->run(); });
}

ServerLauncher::~ServerLauncher() {
  if (running_) stop(true);
  killTimer_.stop();
  process_.endWatch();  // no exit report reaches the members below any more
  worker_->discardQueued();
  worker_->terminate();
  // Released from one of its own tasks: the thread holds the worker and ends right after.
  if (workerThread_.get_id() == std::this_thread::get_id())
    workerThread_.detach();
  else
    workerThread_.join();
}

void ServerLauncher::post(std::function<void()> task) {
  // A task may call back into the manager, and the manager may let the launcher go there (its
  // last entry released, or the manager itself ending): a launcher owned by a shared pointer
  // is kept alive until the task is over, then released on this thread (see the destructor).
  std::weak_ptr<ServerLauncher> self = weak_from_this();
  const std::weak_ptr<ServerLauncher> none;
  bool shared = self.owner_before(none) || none.owner_before(self);
  if (!shared) {
    worker_->queueWorkItem(std::move(task));
    return;
  }
  worker_->queueWorkItem([self = std::move(self), task = std::move(task)] {
    std::shared_ptr<ServerLauncher> keep = self.lock();
    if (keep) task();
  });
}

void ServerLauncher::awaitReports() {
  process_.awaitExitReport();
  // A task may queue another (an end queues its stop report): a mark queued behind them all
  // runs last only when nothing waits behind it.
  size_t behind;
  do {
    std::promise<size_t> ran;
    std::future<size_t> pending = ran.get_future();
    worker_->queueWorkItem([&] { ran.set_value(worker_->pending()); });
    behind = pending.get();
  } while (behind != 0);
}

std::shared_ptr<NamedEvent> ServerLauncher::upEvent() {
  std::lock_guard lock(upEventMutex_);
  return upEvent_;
}

void ServerLauncher::setUpEvent(std::shared_ptr<NamedEvent> event) {
  std::lock_guard lock(upEventMutex_);
  upEvent_ = std::move(event);
}

std::string ServerLauncher::programDirectory() const {
  std::string folder = sentrava::platform::programFolder();
  if (folder.empty()) return {};
  folder += "/" + std::string(launchnames::kProgramFolderPrefix) + majorVersion_;
  struct stat status {};
  std::string program = folder + "/" + settings_.programName;
  if (stat(program.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  return folder;
}

std::vector<std::string> ServerLauncher::buildArguments() const {
  std::vector<std::string> arguments;
  {
    std::lock_guard lock(crashes_->mutex);
    if (crashes_->accounting.deactivate()) arguments.emplace_back(launchnames::kDeactivateSwitch);
  }
  if (port_ != 0 && securePort_ != 0) {
    arguments.insert(arguments.end(), {launchnames::kBrandSwitch, brand_, launchnames::kPortSwitch,
                                       std::to_string(port_), launchnames::kSecurePortSwitch,
                                       std::to_string(securePort_)});
  }
  return arguments;
}

int ServerLauncher::start(bool waitForUp) { return startProgram(waitForUp, false); }

int ServerLauncher::startProgram(bool waitForUp, bool restart) {
  std::lock_guard lock(stateMutex_);
  if (restart && !running_) return kNotStarted;  // stopped while the crash was handled
  stopRequested_ = false;
  restartFailed_ = false;
  if (process_.isRunning()) {
    running_ = true;
    return kStarted;
  }
  port_ = findFreePort();
  securePort_ = findFreePort();
  if (port_ == 0 || securePort_ == 0) {
    SV_LOG(ERR, kLog, "no free port for the server of %s", brand_.c_str());
    return kNoFreePort;
  }
  // A leftover event of the name is replaced, so only this start's program can signal it.
  auto event = std::make_shared<NamedEvent>();
  event->open(true, launchnames::kServerUpEventPrefix + brand_);
  std::string folder = programDirectory();
  if (folder.empty()) {
    SV_LOG(ERR, kLog, "no program %s for version %s of %s", settings_.programName.c_str(),
           majorVersion_.c_str(), brand_.c_str());
    return kNoProgram;
  }
  SV_LOG(HI, kLog, "starting version %s of %s", fullVersion_.c_str(), brand_.c_str());
  if (!process_.start(folder, settings_.programName, buildArguments())) return kNotStarted;
  setUpEvent(std::move(event));

  int result = kStarted;
  if (waitForUp && !waitForServerUp()) result = kUpWaitFailed;
  post([this] { afterStart(); });
  suspendedMarker_.remove();
  running_ = true;
  return result;
}

bool ServerLauncher::waitForServerUp() {
  std::lock_guard lock(upWaitMutex_);
  using std::chrono::milliseconds;
  auto limit = milliseconds(settings_.upWaitMs);
  auto begin = std::chrono::steady_clock::now();
  while (running_ && !stopRequested_ && !process_.isRunning() &&
         std::chrono::steady_clock::now() - begin < limit)
    std::this_thread::sleep_for(milliseconds(settings_.upPollMs));

  // The event in slices, so a stop does not wait for the rest of a start that may never come up.
  std::shared_ptr<NamedEvent> event = upEvent();
  bool up = !event;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!up && !stopRequested_) {
    auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= milliseconds(0)) break;
    up = event->wait(static_cast<unsigned>(std::min(left, kUpWaitSlice).count()));
  }
  {
    std::lock_guard eventLock(upEventMutex_);
    if (upEvent_ == event) upEvent_.reset();
  }
  if (!up) SV_LOG(WRN, kLog, "the server of %s did not report up", brand_.c_str());
  return up;
}

void ServerLauncher::afterStart() {
  // A start that waited for up has dropped the event: nothing is left to wait for. The wait
  // must not run then: its first step waits for a process that is not running, and the
  // started one may have ended already, its exit (the restart and the page's "restarting"
  // notice) queued behind this task until that step ran out.
  bool up = !upEvent() || waitForServerUp();
  stopped_.reset();
  reportStarted(up, false);
}

void ServerLauncher::beforeReport(LauncherReport report) const {
  if (settings_.beforeReport) settings_.beforeReport(*this, report);
}

void ServerLauncher::reportStarted(bool up, bool restarted) {
  beforeReport(LauncherReport::kStarted);
  if (onStarted_) onStarted_(*this, up, restarted);
}

void ServerLauncher::reportStopped() {
  beforeReport(LauncherReport::kStopped);
  if (onStopped_) onStopped_(*this);
}

void ServerLauncher::reportState(int state) {
  beforeReport(LauncherReport::kStateChanged);
  if (onStateChanged_) onStateChanged_(*this, state);
}

void ServerLauncher::stop(bool notify) {
  stopRequested_ = true;  // ends an up-wait that holds the state lock
  std::lock_guard lock(stateMutex_);
  bool wasRunning = running_.exchange(false);
  bool alive = process_.isRunning();
  if (wasRunning && alive) {
    if (!notify) process_.unregisterWait();
    suspendedMarker_.set();
    process_.requestStop();
    killTimer_.start(settings_.killAfterMs, false, onKillTimer, this);
    SV_LOG(HI, kLog, "asked the server of %s to stop", brand_.c_str());
    return;
  }
  if (alive) return;  // a stop is already under way
  // No program runs (its start or its restart failed): the stop is complete now.
  stopCompleted(notify);
}

void ServerLauncher::stopCompleted(bool notify) {
  stopped_.signal();
  if (notify) post([this] { reportStopped(); });
}

void ServerLauncher::onKillTimer(void* context) {
  static_cast<ServerLauncher*>(context)->process_.kill();
}

bool ServerLauncher::waitStopped(unsigned milliseconds) { return stopped_.timedWait(milliseconds); }

void ServerLauncher::onProcessExit() {
  killTimer_.stop();
  post([this] { handleExit(); });
}

void ServerLauncher::handleExit() {
  bool running;
  {
    std::lock_guard lock(stateMutex_);
    running = running_;
  }
  if (!running) {
    stopCompleted(true);
    return;
  }
  SV_LOG(WRN, kLog, "the server of %s ended on its own (%d); restarting it", brand_.c_str(),
         process_.lastExitStatus());
  onServerDown(now(), false);
  restarting_ = true;
  int result = startProgram(true, true);
  // No program runs after these, and none is tried until the next start (a kNotStarted of a
  // launcher stopped meanwhile is no failure: its running flag is clear).
  restartFailed_ =
      result == kNoFreePort || result == kNoProgram || (result == kNotStarted && running_);
  restarting_ = false;
  if (result != kStarted) return;  // not tried again until a program runs and ends again
  resetAttempts();
  stopped_.reset();
  post([this] { reportStarted(true, true); });
}

void ServerLauncher::onServerDown(CrashAccounting::Time time, bool skipCount) {
  reportState(kStateRestarting);
  std::lock_guard lock(crashes_->mutex);
  crashes_->accounting.onServerDown(time, skipCount);
}

void ServerLauncher::resetAttempts() {
  std::lock_guard lock(crashes_->mutex);
  crashes_->accounting.resetAttempts(now());
}

CrashAccounting ServerLauncher::crashAccounting() const {
  std::lock_guard lock(crashes_->mutex);
  return crashes_->accounting;
}

int findFreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

bool isInstalledServerProgram(const std::string& path, const std::string& programFolder,
                              const std::string& programName) {
  if (programFolder.empty() || programName.empty()) return false;
  std::string prefix = programFolder + "/" + launchnames::kProgramFolderPrefix;
  std::string suffix = "/" + programName;
  if (path.size() <= prefix.size() + suffix.size() || !path.starts_with(prefix) ||
      !path.ends_with(suffix))
    return false;
  std::string_view version(path);
  version = version.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  return version.find('/') == std::string_view::npos;
}

bool ownedByAnotherMonitor(const sentrava::platform::ProcessEntry& server,
                           const std::vector<sentrava::platform::ProcessEntry>& processes,
                           pid_t self, const std::string& monitorProgram) {
  if (server.parent <= 1 || server.parent == self || monitorProgram.empty()) return false;
  for (const auto& process : processes)
    if (process.pid == server.parent)
      return process.owner == server.owner && process.executablePath == monitorProgram;
  return false;  // the parent has gone meanwhile
}

void endLeftoverServers(const std::string& programFolder, const std::string& programName) {
  uid_t user = geteuid();
  pid_t self = getpid();
  const std::string monitorProgram = sentrava::platform::ownExecutablePath();
  const std::vector<sentrava::platform::ProcessEntry> processes =
      sentrava::platform::listProcesses();
  for (const auto& process : processes) {
    if (process.owner != user || process.pid == self ||
        !isInstalledServerProgram(process.executablePath, programFolder, programName))
      continue;
    if (ownedByAnotherMonitor(process, processes, self, monitorProgram)) {
      SV_LOG(HI, kLog, "leaving %s (process %d) to its monitor (process %d)",
             process.executablePath.c_str(), process.pid, process.parent);
      continue;
    }
    SV_LOG(WRN, kLog, "ending leftover %s (process %d)", process.executablePath.c_str(),
           process.pid);
    sentrava::platform::killProcess(process.pid);
  }
}
