#include "monitor/MonitorWindow.h"

#include "apps/LaunchNames.h"
#include "common/Log.h"
#include "common/NamedEvent.h"
#include "monitor/MonitorNames.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

using sentrava::platform::ThreadMessage;

MonitorWindow& MonitorWindow::instance() {
  static MonitorWindow window;
  return window;
}

MonitorWindow::MonitorWindow() : thread_(sentrava::platform::currentThreadId()) {}

std::string MonitorWindow::instanceLockPath() {
  std::string folder = namedObjectFolder();
  if (folder.empty()) return {};
  return folder + "/" + launchnames::kMonitorProgramName + ".lock";
}

bool MonitorWindow::isAnotherInstanceRunning() {
  if (instanceLock_.held()) return false;
  std::string path = instanceLockPath();
  int error = path.empty() ? ENOENT : instanceLock_.acquire(path);
  if (error == EWOULDBLOCK) return true;
  if (error != 0)
    SV_LOG(WRN, monitornames::kLog, "cannot take the instance lock %s: %s", path.c_str(),
           std::strerror(error));
  return false;
}

void MonitorWindow::addListener(std::shared_ptr<PowerListener> listener) {
  std::lock_guard lock(mutex_);
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
    listeners_.push_back(std::move(listener));
}

void MonitorWindow::removeListener(const std::shared_ptr<PowerListener>& listener) {
  std::lock_guard lock(mutex_);
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void MonitorWindow::runMessageLoop() {
  ThreadMessage message;
  while (sentrava::platform::getMessage(message)) windowProc(message);
}

void MonitorWindow::postQuit() {
  sentrava::platform::postThreadMessage(thread_, sentrava::platform::kQuitMessage);
}

bool MonitorWindow::deliverPowerEvent(bool suspending, unsigned waitMs) {
  std::unique_lock lock(mutex_);
  uint64_t ticket = ++nextTicket_;
  if (!sentrava::platform::postThreadMessage(thread_, kPowerBroadcast,
                                             suspending ? kPowerSuspend : kPowerResumeAutomatic,
                                             static_cast<intptr_t>(ticket)))
    return false;
  return handled_.wait_for(lock, std::chrono::milliseconds(waitMs),
                           [&] { return handledTicket_ >= ticket; });
}

void MonitorWindow::windowProc(const ThreadMessage& message) {
  if (message.message != kPowerBroadcast) return;
  std::vector<std::shared_ptr<PowerListener>> listeners;
  {
    std::lock_guard lock(mutex_);
    listeners = listeners_;
  }
  if (message.wParam == kPowerSuspend) {
    SV_LOG(HI, monitornames::kLog, "the system goes to sleep");
    for (const auto& listener : listeners) listener->suspend();
  } else if (message.wParam == kPowerResumeAutomatic) {
    SV_LOG(HI, monitornames::kLog, "the system woke up");
    for (const auto& listener : listeners) listener->resume();
  }
  std::lock_guard lock(mutex_);
  handledTicket_ = std::max(handledTicket_, static_cast<uint64_t>(message.lParam));
  handled_.notify_all();
}
