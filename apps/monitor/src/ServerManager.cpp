#include "monitor/ServerManager.h"

#include "common/FileUtil.h"
#include "common/Log.h"
#include "common/MoxConfig.h"
#include "common/PropertiesFile.h"
#include "monitor/MonitorNames.h"
#include "platform/Files.h"
#include "rpc/SessionWatch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace monitornames;
using monitor::ConnectCallbackResult;
using monitor::DisconnectCallbackResult;

namespace {

bool onlyCharacters(const std::string& text, const char* allowed) {
  return text.find_first_not_of(allowed) == std::string::npos;
}

// Settings of the page become lines of the server's configuration: a key must be a plain
// dotted name and no value may hold a control character, so no setting can break a line
// or smuggle another in.
bool isValidSettingKey(const std::string& key) {
  return !key.empty() &&
         onlyCharacters(key, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._-");
}

bool isValidSettingValue(const std::string& value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

PropertiesFile::Batch settingsOf(const monitor::InitParamsStruct& params) {
  PropertiesFile::Batch batch = params.config.entries;
  if (params.appId) batch.emplace_back(kAppIdKey, *params.appId);
  return batch;
}

bool areValidSettings(const PropertiesFile::Batch& batch) {
  return std::all_of(batch.begin(), batch.end(), [](const auto& setting) {
    return isValidSettingKey(setting.first) && isValidSettingValue(setting.second);
  });
}

// Replaces the brand's "user.props" with the settings as one step: they are written to a
// file beside it, which then takes its place. False when the settings cannot be stored.
bool writeUserProperties(const std::string& brand, const PropertiesFile::Batch& batch) {
  std::string folder = getUserDataRoot() + "/" + brand;
  if (int error = sentrava::platform::createFolders(folder)) {
    SV_LOG(ERR, kLog, "cannot create %s: %s", folder.c_str(), std::strerror(error));
    return false;
  }
  std::string target = folder + "/" + kUserPropertiesFile;
  std::string staged = target + ".new";
  unlink(staged.c_str());
  try {
    PropertiesFile file(staged, true, false);
    file.setBatch(batch);
  } catch (...) {
    SV_LOG(ERR, kLog, "cannot write the settings of %s", brand.c_str());
    unlink(staged.c_str());
    return false;
  }
  if (std::rename(staged.c_str(), target.c_str()) != 0) {
    SV_LOG(ERR, kLog, "cannot replace %s: %s", target.c_str(), std::strerror(errno));
    unlink(staged.c_str());
    return false;
  }
  return true;
}

monitor::SvStatusStruct failure(uint32_t code) {
  return monitor::statusOf(orbel::mox::util::MoxStatusVal(kStatusSeverity, kStatusComponent, code));
}

std::string serviceValue(const std::string& brand, const std::string& major) {
  return brand + "." + major;
}

std::string majorOf(const std::string& version) { return version.substr(0, version.find('.')); }

// The service list in the configuration: a failure to save it is logged, never fatal.
void rememberService(const std::string& value) {
  try {
    MoxConfig::add(kServiceListKey, value);
  } catch (...) {
    SV_LOG(ERR, kLog, "cannot remember the server %s", value.c_str());
  }
}

void forgetService(const std::string& value) {
  try {
    MoxConfig::removeValue(kServiceListKey, value);
  } catch (...) {
    SV_LOG(ERR, kLog, "cannot forget the server %s", value.c_str());
  }
}

}  // namespace

bool isValidBrand(const std::string& brand) {
  return !brand.empty() && onlyCharacters(brand, kBrandCharacters);
}

bool isValidVersion(const std::string& version) {
  return !version.empty() && onlyCharacters(version, kVersionCharacters) &&
         version.find("..") == std::string::npos;
}

bool areValidConnectTexts(const monitor::InitParamsStruct& params) {
  return isValidBrand(params.appRefID) && isValidVersion(params.version) &&
         areValidSettings(settingsOf(params));
}

ServerManager::ServerEntry::ServerEntry(std::shared_ptr<ServerLauncher> l, std::string b,
                                        std::string major)
    : launcher(std::move(l)),
      brand(std::move(b)),
      majorVersion(std::move(major)),
      downloads(brand, kDownloadsMarker) {}

ServerManager::ServerManager(ManagerSettings settings)
    : settings_(std::move(settings)),
      clock_(settings_.clock ? settings_.clock : sentrava::platform::steadyTimerClock()) {}

ServerManager::~ServerManager() {
  quiet_ = true;
  stopAll();
}

void ServerManager::setEndpoint(std::weak_ptr<MonitorNotifications> endpoint) {
  std::lock_guard lock(mutex_);
  endpoint_ = std::move(endpoint);
}

std::shared_ptr<ServerLauncher> ServerManager::makeLauncher(const std::string& brand,
                                                            const std::string& major,
                                                            const std::string& fullVersion) {
  std::weak_ptr<ServerManager> self = weak_from_this();
  return std::make_shared<ServerLauncher>(
      brand, major, fullVersion,
      [self](const std::string& b, bool up, bool restarted) {
        if (auto manager = self.lock()) manager->onStarted(b, up, restarted);
      },
      [self](const std::string& b) {
        if (auto manager = self.lock()) manager->onStopped(b);
      },
      [self](const std::string& b, int state) {
        if (auto manager = self.lock()) manager->onStateChanged(b, state);
      },
      settings_.launcher);
}

std::shared_ptr<ServerManager::ServerEntry> ServerManager::findActive(
    const std::string& brand) const {
  for (const auto& entry : active_)
    if (entry->brand == brand) return entry;
  return nullptr;
}

void ServerManager::start() {
  killUserProcessesByName(settings_.launcher.programName);
  // Launchers end outside the lock: their workers may be waiting for it.
  std::vector<std::shared_ptr<ServerLauncher>> released;
  {
    std::lock_guard lock(mutex_);
    std::vector<std::string> values;
    try {
      values = *MoxConfig::allStrings(kServiceListKey);
    } catch (...) {
      SV_LOG(ERR, kLog, "cannot read the remembered servers");
    }
    std::vector<std::string> dropped;
    for (const std::string& value : values) {
      size_t dot = value.find('.');
      std::string brand = value.substr(0, dot);
      std::string major = dot == std::string::npos ? "" : value.substr(dot + 1);
      if (dot == std::string::npos || !isValidBrand(brand) || !isValidVersion(major)) {
        dropped.push_back(value);
        continue;
      }
      if (findActive(brand)) continue;
      auto launcher = makeLauncher(brand, major, major);
      if (launcher->start(false) == ServerLauncher::kStarted) {
        active_.push_back(std::make_shared<ServerEntry>(launcher, brand, major));
        SV_LOG(HI, kLog, "started the remembered server %s", value.c_str());
      } else {
        dropped.push_back(value);
        released.push_back(launcher);
      }
    }
    for (const std::string& value : dropped) forgetService(value);
  }
  std::lock_guard lock(wakeMutex_);
  if (!housekeepingRunning_) {
    housekeepingRunning_ = true;
    housekeeper_ = std::thread([this] { housekeeping(); });
  }
}

void ServerManager::stopHousekeeping() {
  std::thread housekeeper;
  {
    std::lock_guard lock(wakeMutex_);
    housekeepingRunning_ = false;
    wakeSet_ = true;
    housekeeper = std::move(housekeeper_);
  }
  wakeCondition_.notify_all();
  if (housekeeper.joinable()) housekeeper.join();  // without the manager lock: a pass takes it
}

void ServerManager::stopAll() {
  stopHousekeeping();
  Entries released;
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : active_) {
      if (!quiet_) onStateChanged(entry->brand, kStateStoppedForSuspend);
      entry->launcher->stop(false);
    }
    released.swap(active_);
  }
}

void ServerManager::wakeHousekeeping() {
  {
    std::lock_guard lock(wakeMutex_);
    wakeSet_ = true;
  }
  wakeCondition_.notify_all();
}

void ServerManager::housekeeping() {
  for (;;) {
    {
      std::lock_guard lock(wakeMutex_);
      if (!housekeepingRunning_) return;
    }
    Entries released;
    housekeepingPass(released);
    released.clear();
    std::unique_lock lock(wakeMutex_);
    auto due = clock_->now() + std::chrono::milliseconds(settings_.housekeepingMs);
    while (!wakeSet_ && housekeepingRunning_ && clock_->now() < due)
      clock_->waitUntil(wakeCondition_, lock, due);
    wakeSet_ = false;
  }
}

void ServerManager::housekeepingPass(Entries& released) {
  std::lock_guard lock(mutex_);
  auto gone = std::stable_partition(stopped_.begin(), stopped_.end(),
                                    [](const auto& e) { return e->state != kStopped; });
  released.insert(released.end(), gone, stopped_.end());
  stopped_.erase(gone, stopped_.end());
  for (const auto& entry : active_) {
    if (entry->launcher->isRestarting() || entry->state != kIdle || entry->downloads.exists())
      continue;
    SV_LOG(HI, kLog, "stopping the idle server of %s", entry->brand.c_str());
    entry->launcher->stop(true);
    entry->state = kStopping;
    forgetService(serviceValue(entry->brand, entry->majorVersion));
  }
}

ConnectCallbackResult ServerManager::connect(
    int32_t connectionId, FaldrinRPC::Arguments<monitor::ConnectObjectStruct>& arguments) {
  const monitor::ConnectObjectStruct& request = arguments.params;
  ConnectCallbackResult reply;
  reply.svStatus = monitor::successStatus();
  reply.monitorVersion = kMonitorVersion;
  if (request.monitorApiVersion >= 2) return reply;  // not served

  monitor::InitParamsStruct params = request.initParams.value_or(monitor::InitParamsStruct{});
  PropertiesFile::Batch settings = settingsOf(params);
  if (!areValidConnectTexts(params)) {
    SV_LOG(WRN, kLog, "refused a connect with bad parameters");
    reply.svStatus = failure(kBadParametersCode);
    return reply;
  }
  const std::string& brand = params.appRefID;
  auto served = [&](const ServerLauncher& launcher) {
    reply.wsPort = launcher.port();
    reply.wssPort = launcher.securePort();
    reply.osUsername = expectedUserName();
  };

  std::shared_ptr<ServerLauncher> launcher;  // released after the lock when it is not kept
  std::lock_guard lock(mutex_);
  if (auto entry = findActive(brand)) {
    if (entry->state == kInUse || entry->state == kIdle) {
      served(*entry->launcher);
      entry->launcher->waitForServerUp();
      entry->connections.push_back(connectionId);
      entry->state = kInUse;
      return reply;
    }
    if (!entry->launcher->waitStopped(settings_.stopWaitMs)) {
      SV_LOG(ERR, kLog, "the server of %s did not stop in time", brand.c_str());
      reply.svStatus = failure(kServerNotAvailableCode);
      return reply;
    }
    stopped_.push_back(entry);
    active_.erase(std::find(active_.begin(), active_.end(), entry));
  }

  if (!writeUserProperties(brand, settings))
    SV_LOG(WRN, kLog, "the server of %s starts without the page's settings", brand.c_str());

  std::string major = majorOf(params.version);
  launcher = makeLauncher(brand, major, params.version);
  switch (launcher->start(true)) {
    case ServerLauncher::kNoProgram: return reply;  // no server of that version here: not served
    case ServerLauncher::kStarted:
    case ServerLauncher::kUpWaitFailed: {
      auto entry = std::make_shared<ServerEntry>(launcher, brand, major);
      entry->connections.push_back(connectionId);
      active_.push_back(entry);
      rememberService(serviceValue(brand, major));
      served(*launcher);
      return reply;
    }
    default:  // no free port, or the program could not be started
      reply.svStatus = failure(kServerNotAvailableCode);
      return reply;
  }
}

DisconnectCallbackResult ServerManager::disconnect(int32_t connectionId) {
  removeConnection(connectionId);
  DisconnectCallbackResult reply;
  reply.svStatus = monitor::successStatus();
  return reply;
}

void ServerManager::removeConnection(int32_t connectionId) {
  std::lock_guard lock(mutex_);
  for (const auto& entry : active_) {
    if (entry->state != kInUse) continue;
    auto found = std::find(entry->connections.begin(), entry->connections.end(), connectionId);
    if (found == entry->connections.end()) continue;
    entry->connections.erase(found);
    if (entry->connections.empty()) {
      entry->state = kIdle;
      wakeHousekeeping();
    }
    return;
  }
}

void ServerManager::onStarted(const std::string& brand, bool, bool restarted) {
  std::lock_guard lock(mutex_);
  auto entry = findActive(brand);
  if (!entry) return;
  if (restarted) entry->connections.clear();  // the pages' connections went with the old process
  if (entry->connections.empty() && entry->state == kInUse) {
    entry->state = kIdle;
    wakeHousekeeping();
  }
}

void ServerManager::onStopped(const std::string& brand) {
  std::lock_guard lock(mutex_);
  if (auto entry = findActive(brand); entry && entry->state == kStopping) {
    entry->state = kStopped;
    stopped_.push_back(entry);
    active_.erase(std::find(active_.begin(), active_.end(), entry));
    return;
  }
  for (const auto& entry : stopped_)
    if (entry->brand == brand) {
      entry->state = kStopped;
      return;
    }
}

void ServerManager::onStateChanged(const std::string& brand, int state) {
  std::lock_guard lock(mutex_);
  auto entry = findActive(brand);
  if (!entry) return;
  for (int32_t connection : entry->connections)
    if (auto endpoint = endpoint_.lock()) endpoint->notify(connection, state);
}

std::vector<ServerManager::EntryView> ServerManager::view(const Entries& entries) {
  std::vector<EntryView> views;
  for (const auto& e : entries)
    views.push_back({e->brand, e->majorVersion, e->connections, e->state, e->launcher->port(),
                     e->launcher->processId()});
  return views;
}

std::vector<ServerManager::EntryView> ServerManager::activeServers() const {
  std::lock_guard lock(mutex_);
  return view(active_);
}

std::vector<ServerManager::EntryView> ServerManager::stoppedServers() const {
  std::lock_guard lock(mutex_);
  return view(stopped_);
}
