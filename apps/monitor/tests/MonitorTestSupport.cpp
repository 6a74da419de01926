#include "MonitorTestSupport.h"

#include "TestSupport.h"

#include "apps/LaunchNames.h"
#include "common/FileUtil.h"
#include "common/MoxConfig.h"
#include "monitor/MonitorNames.h"
#include "platform/Files.h"
#include "platform/Folders.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>
#include "WaitUntil.h"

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

void prepareBrand(const std::string& brand) {
  std::string folder = getUserDataRoot() + "/" + brand;
  sentrava::platform::createFolders(folder);
  testsupport::writeFile(folder + "/sentrava.props", "websocket.policy.port=0\n");
}

std::vector<std::string> recordedStarts(const std::string& brand) {
  std::ifstream in(testsupport::root() + "/fake-" + brand + ".args");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  return testclock::waitUntil(condition, limit, std::chrono::milliseconds(20));
}

std::string connectParams(const std::string& brand, const std::string& version,
                          const std::string& config) {
  return R"({"monitorApiVersion":1,"initParams":{"appRefID":")" + brand + R"(","version":")" +
         version + R"(","config":)" + config + "}}";
}

pid_t recordedPid(const std::string& brand) {
  std::ifstream in(testsupport::root() + "/fake-" + brand + ".pid");
  pid_t pid = 0;
  in >> pid;
  return pid;
}

InstalledMonitor::InstalledMonitor(const std::string& installation)
    : folder(installation.empty() ? testsupport::freshFolder("installed") : installation),
      data(testsupport::freshFolder("data")),
      port(static_cast<uint16_t>(findFreePort())) {
  if (installation.empty())
    std::filesystem::copy_file(std::getenv("MONITOR_PROGRAM"),
                               folder + "/" + launchnames::kMonitorProgramName);
  configure(std::string(monitornames::kUnsecuredPortsKey) + "=" + std::to_string(port));
}

InstalledMonitor::~InstalledMonitor() {
  monitor.kill(SIGINT);
  monitor.wait(20000);
}

std::string InstalledMonitor::userDataRoot() const {
  return data + "/sentrava/LocalLow/Arvenco/Sentrava";
}

std::string InstalledMonitor::serverPath(const std::string& major) const {
  return folder + "/" + launchnames::kProgramFolderPrefix + major + "/" + launchnames::kProgramName;
}

std::string InstalledMonitor::installServer(const std::string& major, const std::string& source) {
  std::string path = serverPath(major);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
  return path;
}

void InstalledMonitor::configure(const std::string& line) {
  std::string config = userDataRoot() + "/PlayerManager";
  std::filesystem::create_directories(config);
  std::ofstream(config + "/sentrava.props", std::ios::app) << line << "\n";
}

void InstalledMonitor::configureBrand(const std::string& brand, const std::string& line) {
  std::string config = userDataRoot() + "/" + brand;
  std::filesystem::create_directories(config);
  std::ofstream(config + "/sentrava.props", std::ios::app) << line << "\n";
}

bool InstalledMonitor::start() {
  // env(1) replaces the variable; an added entry would come after the inherited one.
  if (!monitor.start({"/usr/bin/env", "XDG_DATA_HOME=" + data,
                      folder + "/" + launchnames::kMonitorProgramName}))
    return false;
  return monitor.readLine(20000) ==
         "Sentrava monitor: listening on ws://127.0.0.1:" + std::to_string(port);
}

ServerLauncher::StartedCallback LauncherEvents::started() {
  return [this](const ServerLauncher& from, bool up, bool restarted) {
    add({"started", up, restarted, 0, &from});
  };
}
ServerLauncher::StoppedCallback LauncherEvents::stopped() {
  return [this](const ServerLauncher& from) { add({"stopped", false, false, 0, &from}); };
}
ServerLauncher::StateCallback LauncherEvents::state() {
  return [this](const ServerLauncher& from, int state) {
    add({"state", false, false, state, &from});
  };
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
