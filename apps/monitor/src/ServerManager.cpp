#include "monitor/ServerManager.h"

#include "common/BrandName.h"
#include "common/FileUtil.h"
#include "common/Log.h"
#include "common/MoxConfig.h"
#include "common/PropertiesFile.h"
#include "monitor/MonitorNames.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "rpc/SessionWatch.h"

#include <algorithm>
#include <cerrno>
#include <climits>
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

monitor::SvStatusStruct failure(uint32_t code, std::string reason) {
  monitor::SvStatusStruct status =
      monitor::statusOf(orbel::mox::util::MoxStatusVal(kStatusSeverity, kStatusComponent, code));
  status.detailedInfo.info = std::move(reason);
  return status;
}

int configured(const char* key, int defaultValue, int minimum) {
  return std::max(minimum, MoxConfig::optionalInt(key, defaultValue, INT_MIN, INT_MAX));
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

bool isValidVersion(const std::string& version) {
  return !version.empty() && onlyCharacters(version, kVersionCharacters) &&
         version.find("..") == std::string::npos;
}

bool isPageSetting(const std::string& key) {
  return std::any_of(std::begin(kPageSettings), std::end(kPageSettings),
                     [&](const char* setting) { return key == setting; });
}

std::optional<ConnectRefusal> refusalOf(const monitor::InitParamsStruct& params) {
  const std::string& brand = params.appRefID;
  if (!orbel::util::isValidBrand(brand)) {
    bool wellFormed =
        !brand.empty() && brand.find_first_not_of(orbel::util::kBrandCharacters) == std::string::npos;
    return ConnectRefusal{kBadParametersCode,
                          wellFormed
                              ? "appRefID " + brand + " names a folder the monitor keeps for itself"
                              : "appRefID must be letters, digits, \"-\", \"_\" or spaces"};
  }
  if (!isValidVersion(params.version))
    return ConnectRefusal{kBadParametersCode, "version must be numbers separated by single dots"};
  PropertiesFile::Batch settings = settingsOf(params);
  // Every text first: a malformed one is bad parameters, whatever its key.
  for (const auto& [key, value] : settings) {
    if (!isValidSettingKey(key))
      return ConnectRefusal{kBadParametersCode,
                            "a setting name must be letters, digits, \".\", \"_\" or \"-\""};
    if (!isValidSettingValue(value))
      return ConnectRefusal{kBadParametersCode,
                            "the value of " + key + " holds a control character"};
    // One line of the settings file each: a longer one could not be stored.
    if (key.size() + 1 + value.size() > PropertiesFile::MAX_LINE)
      return ConnectRefusal{kBadParametersCode,
                            "the setting " + key + " is too long: a name and its value may hold " +
                                std::to_string(PropertiesFile::MAX_LINE - 1) + " bytes in all"};
  }
  for (const auto& setting : settings)
    if (!isPageSetting(setting.first))
      return ConnectRefusal{kSettingRefusedCode, "a page may not set " + setting.first};
  return std::nullopt;
}

ServerManager::ServerEntry::ServerEntry(std::shared_ptr<ServerLauncher> l, std::string b,
                                        std::string major)
    : launcher(std::move(l)),
      brand(std::move(b)),
      majorVersion(std::move(major)),
      downloads(brand, kDownloadsMarker) {}

ServerManager::ServerManager(ManagerSettings settings)
    : settings_(std::move(settings)),
      clock_(settings_.clock ? settings_.clock : sentrava::platform::steadyTimerClock()),
      maxServers_(
          static_cast<size_t>(configured(kMaxServersKey, kDefaultMaxServers, kMinimumMaxServers))) {
}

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
      [self](const ServerLauncher& from, bool up, bool restarted) {
        if (auto manager = self.lock()) manager->onStarted(from, up, restarted);
      },
      [self](const ServerLauncher& from) {
        if (auto manager = self.lock()) manager->onStopped(from);
      },
      [self](const ServerLauncher& from, int state) {
        if (auto manager = self.lock()) manager->onStateChanged(from, state);
      },
      settings_.launcher, crashRecordOf(brand));
}

std::shared_ptr<CrashRecord> ServerManager::crashRecordOf(const std::string& brand) {
  std::shared_ptr<CrashRecord>& record = crashRecords_[brand];
  if (!record) record = makeCrashRecord();
  return record;
}

void ServerManager::forgetIdleCrashRecords() {
  auto inUse = [&](const std::string& brand) {
    auto named = [&](const auto& entry) { return entry->brand == brand; };
    return std::any_of(active_.begin(), active_.end(), named) ||
           std::any_of(stopped_.begin(), stopped_.end(), named);
  };
  // A record with nothing counted is a fresh one: only those of brands with no server go.
  std::erase_if(crashRecords_, [&](const auto& item) {
    std::lock_guard lock(item.second->mutex);
    return item.second->accounting.count() == 0 && !item.second->accounting.deactivate() &&
           !inUse(item.first);
  });
}

std::shared_ptr<ServerManager::ServerEntry> ServerManager::findActive(
    const std::string& brand) const {
  for (const auto& entry : active_)
    if (entry->brand == brand) return entry;
  return nullptr;
}

std::shared_ptr<ServerManager::ServerEntry> ServerManager::holderOf(
    const Entries& entries, const ServerLauncher& launcher) {
  for (const auto& entry : entries)
    if (entry->launcher.get() == &launcher) return entry;
  return nullptr;
}

void ServerManager::notifyPages(const ServerEntry& entry, int state) {
  for (int32_t connection : entry.connections)
    if (auto endpoint = endpoint_.lock()) endpoint->notify(connection, state);
}

void ServerManager::start() {
  endLeftoverServers(sentrava::platform::programFolder(), settings_.launcher.programName);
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
      if (dot == std::string::npos || !orbel::util::isValidBrand(brand) || !isValidVersion(major)) {
        dropped.push_back(value);
        continue;
      }
      if (findActive(brand)) continue;
      if (active_.size() >= maxServers_) {  // stays remembered for a start with room
        SV_LOG(WRN, kLog, "not starting the remembered server %s: %zu servers run", value.c_str(),
               active_.size());
        continue;
      }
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
      if (!quiet_) notifyPages(*entry, kStateStoppedForSuspend);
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
  forgetIdleCrashRecords();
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
  if (request.monitorApiVersion >= 2) {
    reply.svStatus = failure(kBadParametersCode, "monitorApiVersion " +
                                                     std::to_string(request.monitorApiVersion) +
                                                     " is not served: this monitor serves 0 and 1");
    return reply;
  }

  monitor::InitParamsStruct params = request.initParams.value_or(monitor::InitParamsStruct{});
  if (auto refusal = refusalOf(params)) {
    SV_LOG(WRN, kLog, "refused a connect: %s", refusal->reason.c_str());
    reply.svStatus = failure(refusal->code, std::move(refusal->reason));
    return reply;
  }
  const std::string& brand = params.appRefID;
  auto served = [&](const ServerLauncher& launcher) {
    reply.wsPort = launcher.port();
    reply.wssPort = launcher.securePort();
    reply.osUsername = expectedUserName();
  };

  // Released after the lock when they are not kept: the last hold of a launcher ends its
  // worker, whose reports take the lock.
  std::shared_ptr<ServerLauncher> launcher;
  std::shared_ptr<ServerEntry> waited;
  std::unique_lock lock(mutex_);
  while (auto entry = findActive(brand)) {
    bool running = entry->state == kInUse || entry->state == kIdle;
    if (running && !entry->launcher->restartFailed()) {
      // Up first: a restart under way has new ports.
      entry->launcher->waitForServerUp();
      served(*entry->launcher);
      if (std::find(entry->connections.begin(), entry->connections.end(), connectionId) ==
          entry->connections.end())
        entry->connections.push_back(connectionId);
      entry->state = kInUse;
      return reply;
    }
    if (running) {
      // Its restart failed: no program runs behind it. A fresh start takes its place.
      SV_LOG(HI, kLog, "replacing the server of %s, whose restart failed", brand.c_str());
      entry->launcher->stop(false);
      entry->state = kStopped;
      forgetService(serviceValue(entry->brand, entry->majorVersion));
    } else {
      // Being stopped: its program's end is waited for without the lock. The launcher's
      // reports take it, and its worker may still have the start's report queued ahead of
      // the exit that completes the stop.
      waited = entry;
      lock.unlock();
      bool ended = waited->launcher->waitStopped(settings_.stopWaitMs);
      lock.lock();
      if (!ended) {
        SV_LOG(ERR, kLog, "the server of %s did not stop in time", brand.c_str());
        reply.svStatus = failure(kServerNotAvailableCode, "the server is still being stopped");
        return reply;
      }
      // Meanwhile its stop report may have moved it, or another connect may have replaced it.
      if (findActive(brand) != waited) continue;
    }
    stopped_.push_back(entry);
    active_.erase(std::find(active_.begin(), active_.end(), entry));
  }
  if (active_.size() >= maxServers_) {
    SV_LOG(WRN, kLog, "refused a server for %s: %zu servers run", brand.c_str(), active_.size());
    reply.svStatus = failure(kServerLimitCode, "the monitor runs " + std::to_string(maxServers_) +
                                                   " servers, as many as it may");
    return reply;
  }

  std::string major = majorOf(params.version);
  launcher = makeLauncher(brand, major, params.version);
  // Nothing is written for a version that is not installed, and no server starts on settings
  // that could not be stored (it would run on an earlier page's).
  auto noProgram = [&] {
    SV_LOG(WRN, kLog, "no server of version %s for %s", params.version.c_str(), brand.c_str());
    reply.svStatus = failure(kServerNotAvailableCode,
                             "no server of version " + major + " is installed");
    return reply;
  };
  if (launcher->programDirectory().empty()) return noProgram();
  if (!writeUserProperties(brand, settingsOf(params))) {
    reply.svStatus = failure(kServerNotAvailableCode, "the page's settings could not be stored");
    return reply;
  }
  switch (launcher->start(true)) {
    case ServerLauncher::kNoProgram: return noProgram();  // removed meanwhile
    case ServerLauncher::kStarted:
    case ServerLauncher::kUpWaitFailed: {
      auto entry = std::make_shared<ServerEntry>(launcher, brand, major);
      entry->connections.push_back(connectionId);
      active_.push_back(entry);
      rememberService(serviceValue(brand, major));
      served(*launcher);
      return reply;
    }
    case ServerLauncher::kNoFreePort:
      reply.svStatus = failure(kServerNotAvailableCode, "no free port for the server");
      return reply;
    default:
      reply.svStatus = failure(kServerNotAvailableCode, "the server program could not be started");
      return reply;
  }
}

DisconnectCallbackResult ServerManager::disconnect(int32_t connectionId) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : active_)
      if (entry->state == kInUse && releaseConnection(*entry, connectionId)) break;
  }
  DisconnectCallbackResult reply;
  reply.svStatus = monitor::successStatus();
  return reply;
}

void ServerManager::removeConnection(int32_t connectionId) {
  std::lock_guard lock(mutex_);
  for (const auto& entry : active_) releaseConnection(*entry, connectionId);
}

bool ServerManager::releaseConnection(ServerEntry& entry, int32_t connectionId) {
  auto found = std::find(entry.connections.begin(), entry.connections.end(), connectionId);
  if (found == entry.connections.end()) return false;
  entry.connections.erase(found);
  if (entry.connections.empty() && entry.state == kInUse) {
    entry.state = kIdle;
    wakeHousekeeping();
  }
  return true;
}

void ServerManager::onStarted(const ServerLauncher& from, bool, bool restarted) {
  std::lock_guard lock(mutex_);
  auto entry = holderOf(active_, from);
  if (!entry) return;
  if (restarted) entry->connections.clear();  // the pages' connections went with the old process
  if (entry->connections.empty() && entry->state == kInUse) {
    entry->state = kIdle;
    wakeHousekeeping();
  }
}

void ServerManager::onStopped(const ServerLauncher& from) {
  std::lock_guard lock(mutex_);
  if (auto entry = holderOf(active_, from); entry && entry->state == kStopping) {
    entry->state = kStopped;
    stopped_.push_back(entry);
    active_.erase(std::find(active_.begin(), active_.end(), entry));
    return;
  }
  // Moved to the stopped ones by a connect that waited for the stop: completed by its own
  // launcher's report (another stopped entry of the brand may still wait for its program).
  if (auto entry = holderOf(stopped_, from)) entry->state = kStopped;
}

void ServerManager::onStateChanged(const ServerLauncher& from, int state) {
  std::lock_guard lock(mutex_);
  if (auto entry = holderOf(active_, from)) notifyPages(*entry, state);
}

std::vector<ServerManager::EntryView> ServerManager::view(const Entries& entries) {
  std::vector<EntryView> views;
  for (const auto& e : entries)
    views.push_back({e->brand, e->majorVersion, e->connections, e->state, e->launcher->port(),
                     e->launcher->processId(), e->launcher->crashAccounting().count()});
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
