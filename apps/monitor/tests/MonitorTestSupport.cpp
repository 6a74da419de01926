#include "MonitorTestSupport.h"

#include "TestSupport.h"

#include "common/MoxConfig.h"
#include "monitor/MonitorNames.h"
#include "platform/Files.h"
#include "platform/Folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace monitortest {

std::string programName() { return "ArvencoSentravaT" + std::to_string(getpid()); }

std::string programFolderOf(const std::string& major) {
  return sentrava::platform::programFolder() + "/Sentrava" + major;
}

void installProgram(const std::string& source, const std::string& major) {
  std::string folder = programFolderOf(major);
  sentrava::platform::createFolders(folder);
  // Beside it first, then over it: a program still running from an earlier test keeps its
  // file.
  std::string target = folder + "/" + programName();
  std::filesystem::copy_file(source, target + ".new",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(target + ".new", std::filesystem::perms::owner_all);
  std::filesystem::rename(target + ".new", target);
}

void installFakeServer(const std::string& major) {
  installProgram(std::getenv("FAKE_SERVER"), major);
}
void installMainProgram(const std::string& major) {
  installProgram(std::getenv("MAIN_PROGRAM"), major);
}

LauncherSettings launcherSettings(unsigned upWaitMs) {
  LauncherSettings settings;
  settings.programName = programName();
  settings.upWaitMs = upWaitMs;
  settings.upPollMs = 50;
  return settings;
}

ManagerSettings managerSettings(unsigned upWaitMs) {
  ManagerSettings settings;
  settings.launcher = launcherSettings(upWaitMs);
  return settings;
}

std::vector<std::string> recordedStarts(const std::string& brand) {
  std::ifstream in(testsupport::root() + "/fake-" + brand + ".args");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

ServerLauncher::StartedCallback LauncherEvents::started() {
  return [this](const std::string&, bool up, bool restarted) {
    add({"started", up, restarted, 0});
  };
}
ServerLauncher::StoppedCallback LauncherEvents::stopped() {
  return [this](const std::string&) { add({"stopped"}); };
}
ServerLauncher::StateCallback LauncherEvents::state() {
  return [this](const std::string&, int state) { add({"state", false, false, state}); };
}

void LauncherEvents::add(Event event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
  changed_.notify_all();
}

std::vector<LauncherEvents::Event> LauncherEvents::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

size_t LauncherEvents::countLocked(const std::string& kind) const {
  size_t n = 0;
  for (const Event& e : events_) n += e.kind == kind;
  return n;
}

size_t LauncherEvents::count(const std::string& kind) const {
  std::lock_guard lock(mutex_);
  return countLocked(kind);
}

bool LauncherEvents::waitFor(const std::string& kind, size_t wanted,
                             std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return countLocked(kind) >= wanted; });
}

}  // namespace monitortest

namespace {

// The tests' configuration is the monitor's own: its brand and its process type.
class MonitorConfigurationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    MoxConfig::setActiveBrand(monitornames::kMonitorBrand);
    MoxConfig::setProcessType(MoxConfig::PlayerManagerProcess);
  }
};

const auto* environment = ::testing::AddGlobalTestEnvironment(new MonitorConfigurationEnvironment);

}  // namespace
