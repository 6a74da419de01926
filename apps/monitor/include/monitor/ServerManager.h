#pragma once
// The monitor's servers: one launcher per brand a page has asked for, the pages that use
// each, the running brands remembered in the configuration (started again when the monitor
// starts and when the machine wakes up), and the stop of servers no page uses and no
// download needs.

#include "monitor/MonitorRecords.h"
#include "monitor/ServerLauncher.h"
#include "rpc/FlagFile.h"
#include "rpc/MethodBinding.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// What the power events call: resume after a wake-up, suspend before sleep.
class PowerListener {
 public:
  virtual ~PowerListener() = default;
  virtual void resume() = 0;
  virtual void suspend() = 0;
};

// How the manager reaches the pages: the state notification to one connection.
class MonitorNotifications {
 public:
  virtual ~MonitorNotifications() = default;
  virtual void notify(int32_t connectionId, int state) = 0;
};

struct ManagerSettings {
  LauncherSettings launcher;
  unsigned housekeepingMs = 5000;
  unsigned stopWaitMs = 60000;  // how long a connect waits for a server being stopped
  // The clock housekeeping is timed on (null: the steady clock).
  std::shared_ptr<sentrava::platform::TimerClock> clock;
};

class ServerManager : public PowerListener, public std::enable_shared_from_this<ServerManager> {
 public:
  enum EntryState { kInUse = 0, kIdle = 1, kStopping = 2, kStopped = 3 };

  struct ServerEntry {
    ServerEntry(std::shared_ptr<ServerLauncher> launcher, std::string brand,
                std::string majorVersion);
    std::shared_ptr<ServerLauncher> launcher;
    std::string brand;
    std::string majorVersion;
    std::vector<int32_t> connections;
    int state = kInUse;
    FlagFile downloads;  // the server keeps it while downloads run
  };

  explicit ServerManager(ManagerSettings settings = {});
  // Stops every server without notifying the pages.
  ~ServerManager() override;

  // Ends this user's leftover main programs of this installation, starts the remembered
  // brands (as many as the server limit lets) and the housekeeping (at start and after
  // every wake-up).
  void start();
  // Stops housekeeping and every server; the remembered brands stay remembered.
  void stopAll();
  void resume() override { start(); }
  void suspend() override { stopAll(); }

  // The endpoint's methods, on its worker thread. Disconnect lets the first server in use
  // that holds the connection go.
  monitor::ConnectCallbackResult connect(
      int32_t connectionId, FaldrinRPC::Arguments<monitor::ConnectObjectStruct>& arguments);
  monitor::DisconnectCallbackResult disconnect(int32_t connectionId);
  // A page connection has gone: every server that holds it lets it go.
  void removeConnection(int32_t connectionId);

  void setEndpoint(std::weak_ptr<MonitorNotifications> endpoint);

  // The launcher callbacks. Each acts on the entry that holds the launcher making the report,
  // never on another entry of its brand: a stop report completes that entry (being stopped,
  // or among the stopped ones); a report of a launcher that no entry holds any more (its
  // entry replaced by the brand's new one, or gone at a suspend) is ignored.
  void onStarted(const ServerLauncher& from, bool up, bool restarted);
  void onStopped(const ServerLauncher& from);
  void onStateChanged(const ServerLauncher& from, int state);

  // For tests and diagnostics: copies of the entries.
  struct EntryView {
    std::string brand;
    std::string majorVersion;
    std::vector<int32_t> connections;
    int state;
    int port;
    pid_t processId;
    int crashCount;
  };
  std::vector<EntryView> activeServers() const;
  std::vector<EntryView> stoppedServers() const;

 private:
  using Entries = std::vector<std::shared_ptr<ServerEntry>>;

  std::shared_ptr<ServerLauncher> makeLauncher(const std::string& brand, const std::string& major,
                                               const std::string& fullVersion);
  std::shared_ptr<ServerEntry> findActive(const std::string& brand) const;
  // The entry of `entries` that holds the launcher (null when none does).
  static std::shared_ptr<ServerEntry> holderOf(const Entries& entries,
                                               const ServerLauncher& launcher);
  // The state notification to every page of the entry.
  void notifyPages(const ServerEntry& entry, int state);
  // The brand's crash accounting, made on first use and kept across its launchers.
  std::shared_ptr<CrashRecord> crashRecordOf(const std::string& brand);
  void forgetIdleCrashRecords();
  // Takes the connection from the entry; an entry in use left without one becomes idle.
  bool releaseConnection(ServerEntry& entry, int32_t connectionId);
  void housekeeping();
  void housekeepingPass(Entries& released);
  void wakeHousekeeping();
  void stopHousekeeping();
  static std::vector<EntryView> view(const Entries& entries);

  const ManagerSettings settings_;
  const std::shared_ptr<sentrava::platform::TimerClock> clock_;
  std::weak_ptr<MonitorNotifications> endpoint_;
  const size_t maxServers_;
  Entries active_;
  Entries stopped_;
  std::map<std::string, std::shared_ptr<CrashRecord>> crashRecords_;
  mutable std::recursive_mutex mutex_;

  std::thread housekeeper_;
  std::mutex wakeMutex_;
  std::condition_variable wakeCondition_;
  bool wakeSet_ = false;
  bool housekeepingRunning_ = false;  // under wakeMutex_
  bool quiet_ = false;
};

// A page's version text: digits and dots without "..", not empty. (Its brand is checked by
// orbel::util::isValidBrand of common/BrandName.h.)
bool isValidVersion(const std::string& version);
// Whether a page may give its server the setting `key` (monitornames::kPageSettings).
bool isPageSetting(const std::string& key);

// Why a connect is refused before anything starts: its status code and a sentence for the
// page ("detailedInfo"."info").
struct ConnectRefusal {
  uint32_t code;
  std::string reason;
};
// The brand, the version and the settings of a connect: bad parameters (1049095) for a bad
// brand or version, a setting key that is not a plain dotted name (letters, digits, ".", "_"
// and "-") or a value with a control character; a refused setting (1049345) for a
// well-formed key that no page may set. Nothing when the texts may be served.
std::optional<ConnectRefusal> refusalOf(const monitor::InitParamsStruct& params);
inline bool areValidConnectTexts(const monitor::InitParamsStruct& params) {
  return !refusalOf(params);
}
