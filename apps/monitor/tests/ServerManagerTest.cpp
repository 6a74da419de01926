// The server manager with the stand-in main program: connect and its refusals, pages
// sharing a server, idle servers stopped unless downloads run, remembered brands, suspend
// and resume, and a connect that meets a server being stopped.

#include "ManualTimerClock.h"
#include "MonitorTestSupport.h"
#include "TestSupport.h"

#include "common/ConfigNames.h"
#include "common/FileUtil.h"
#include "common/MoxConfig.h"
#include "monitor/MonitorNames.h"
#include "monitor/ServerManager.h"
#include "rpc/FlagFile.h"
#include "rpc/RpcNames.h"
#include "rpc/SessionWatch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <future>
#include <mutex>

using namespace std::chrono_literals;
using monitor::ConnectCallbackResult;

namespace {

// Notifications the manager sends, as (connection, state).
class RecordedNotifications : public MonitorNotifications {
 public:
  void notify(int32_t connectionId, int state) override {
    std::lock_guard lock(mutex);
    sent.emplace_back(connectionId, state);
  }
  std::vector<std::pair<int32_t, int>> all() {
    std::lock_guard lock(mutex);
    return sent;
  }
  std::mutex mutex;
  std::vector<std::pair<int32_t, int>> sent;
};

FaldrinRPC::Arguments<monitor::ConnectObjectStruct> connectArguments(
    const std::string& brand, const std::string& version,
    std::vector<std::pair<std::string, std::string>> config = {},
    std::optional<std::string> appId = {}) {
  FaldrinRPC::Arguments<monitor::ConnectObjectStruct> arguments;
  arguments.params.monitorApiVersion = 1;
  arguments.params.initParams =
      monitor::InitParamsStruct{brand, version, {std::move(config)}, std::move(appId)};
  return arguments;
}

std::vector<std::string> serviceList() {
  return *MoxConfig::allStrings(monitornames::kServiceListKey);
}

bool hasPorts(const ConnectCallbackResult& reply) {
  return reply.wsPort && reply.wssPort && reply.osUsername;
}

const double kBadParameters =
    static_cast<int32_t>(orbel::mox::util::MoxStatusVal(3, 16, 1049095).value());
const double kNotAvailable =
    static_cast<int32_t>(orbel::mox::util::MoxStatusVal(3, 16, 1049076).value());
const double kServerLimit =
    static_cast<int32_t>(orbel::mox::util::MoxStatusVal(3, 16, 1049344).value());
const double kSettingRefused =
    static_cast<int32_t>(orbel::mox::util::MoxStatusVal(3, 16, 1049345).value());

// Holds one report of a launcher on its way to the manager (in the launcher's hook, before the
// manager sees it), so a test orders it against the manager's own steps.
class ReportGate {
 public:
  // Holds the next report of `report` from a launcher of `brand` until release().
  void holdNext(const std::string& brand, LauncherReport report) {
    std::lock_guard lock(mutex_);
    brand_ = brand;
    report_ = report;
    armed_ = true;
    held_ = false;
    released_ = false;
  }
  // Whether the report has come and is being held.
  bool awaitHeld(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return held_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      armed_ = false;
      released_ = true;
    }
    changed_.notify_all();
  }
  void pass(const ServerLauncher& from, LauncherReport report) {
    std::unique_lock lock(mutex_);
    if (!armed_ || report != report_ || from.brand() != brand_) return;
    armed_ = false;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string brand_;
  LauncherReport report_ = LauncherReport::kStarted;
  bool armed_ = false;
  bool held_ = false;
  bool released_ = false;
};

class Manager : public ::testing::Test {
 protected:
  void TearDown() override { gate->release(); }  // before the manager ends its launchers

  // A manager whose launchers' reports pass the gate.
  void useGatedManager(ManagerSettings settings) {
    settings.launcher.beforeReport = [gate = gate](const ServerLauncher& from,
                                                   LauncherReport report) {
      gate->pass(from, report);
    };
    manager = std::make_shared<ServerManager>(settings);
    manager->setEndpoint(notifications);
  }

  void SetUp() override {
    for (const char* major : {"10", "11"}) monitortest::installFakeServer(major);
    for (const std::string& value : serviceList())
      MoxConfig::removeValue(monitornames::kServiceListKey, value);
    manager = std::make_shared<ServerManager>(monitortest::managerSettings());
    manager->setEndpoint(notifications);
  }

  ConnectCallbackResult connect(int32_t connection, const std::string& brand,
                                const std::string& version = "10.1.69701") {
    auto arguments = connectArguments(brand, version);
    return manager->connect(connection, arguments);
  }

  std::optional<ServerManager::EntryView> active(const std::string& brand) {
    for (const auto& entry : manager->activeServers())
      if (entry.brand == brand) return entry;
    return std::nullopt;
  }

  std::shared_ptr<ReportGate> gate = std::make_shared<ReportGate>();
  std::shared_ptr<RecordedNotifications> notifications = std::make_shared<RecordedNotifications>();
  std::shared_ptr<ServerManager> manager;
};

}  // namespace

TEST_F(Manager, RefusesBadParametersBeforeAnythingStarts) {
  const std::vector<FaldrinRPC::Arguments<monitor::ConnectObjectStruct>> cases = {
      connectArguments("a/b", "10.1"),
      connectArguments("a.b", "10.1"),
      connectArguments("", "10.1"),
      connectArguments("brand", "10..1"),
      connectArguments("brand", "10.1a"),
      connectArguments("brand", ""),
      connectArguments("brand", "10.1", {{"key with space", "v"}}),
      connectArguments("brand", "10.1", {{"key=x", "v"}}),
      connectArguments("brand", "10.1", {{"", "v"}}),
      connectArguments("brand", "10.1", {{"key", "line\nother.key=1"}}),
      connectArguments("brand", "10.1", {{"key", std::string("nul\0", 4)}}),
      connectArguments("brand", "10.1", {}, std::string("id\r")),
      // The folders the data root keeps for other things: the monitor's own settings, the
      // named objects (its lock among them), the registry keys.
      connectArguments("PlayerManager", "10.1", {{"appId", "x"}}),
      connectArguments("events", "10.1"),
      connectArguments("Registry", "10.1"),
  };
  // The monitor's own settings (this test's configuration is the monitor's).
  const std::string ownSettings = getUserDataRoot() + "/PlayerManager/user.props";
  const std::string ownBefore = testsupport::readFile(ownSettings);
  for (auto arguments : cases) {
    ConnectCallbackResult reply = manager->connect(1, arguments);
    EXPECT_EQ(3, reply.svStatus.statusType);
    EXPECT_EQ(kBadParameters, reply.svStatus.detailedInfo.statusCode);
    EXPECT_EQ(kBadParameters, reply.svStatus.detailedInfo.payload);
    EXPECT_EQ(monitornames::kMonitorVersion, reply.monitorVersion);
    EXPECT_FALSE(reply.wsPort || reply.wssPort || reply.osUsername);
  }
  FaldrinRPC::Arguments<monitor::ConnectObjectStruct> noInitParams;
  EXPECT_EQ(kBadParameters, manager->connect(1, noInitParams).svStatus.detailedInfo.statusCode);
  EXPECT_TRUE(manager->activeServers().empty());
  EXPECT_FALSE(testsupport::exists(getUserDataRoot() + "/brand/user.props"));
  EXPECT_EQ(ownBefore, testsupport::readFile(ownSettings));
  for (const char* folder : {"events", "Registry"})
    EXPECT_FALSE(testsupport::exists(getUserDataRoot() + "/" + folder + "/user.props")) << folder;
}

// Each answered as a failure that says why, never as a success without ports; nothing is
// written for either.
TEST_F(Manager, ALaterInterfaceOrAMissingVersionIsAFailureThatSaysWhy) {
  FaldrinRPC::Arguments<monitor::ConnectObjectStruct> later;
  later.params.monitorApiVersion = 2;
  later.params.initParams = monitor::InitParamsStruct{"laterapi", "10.1", {}, {}};
  ConnectCallbackResult reply = manager->connect(1, later);
  EXPECT_EQ(3, reply.svStatus.statusType);
  EXPECT_EQ(kBadParameters, reply.svStatus.detailedInfo.statusCode);
  EXPECT_EQ("monitorApiVersion 2 is not served: this monitor serves 0 and 1",
            reply.svStatus.detailedInfo.info.value_or(""));
  EXPECT_FALSE(hasPorts(reply));

  reply = connect(1, "nofolder", "12.0.1");
  EXPECT_EQ(3, reply.svStatus.statusType);
  EXPECT_EQ(kNotAvailable, reply.svStatus.detailedInfo.statusCode);
  EXPECT_EQ("no server of version 12 is installed", reply.svStatus.detailedInfo.info.value_or(""));
  EXPECT_FALSE(hasPorts(reply));
  EXPECT_TRUE(manager->activeServers().empty());
  EXPECT_TRUE(serviceList().empty());
  EXPECT_FALSE(testsupport::exists(getUserDataRoot() + "/nofolder/user.props"));
  EXPECT_FALSE(testsupport::exists(getUserDataRoot() + "/laterapi/user.props"));
}

// A setting longer than a line of the settings file could hold was answered as success and
// never written: the server then ran on the earlier page's settings.
TEST_F(Manager, ASettingTooLongToStoreIsRefusedAndTheEarlierSettingsStay) {
  manager->start();
  auto first = connectArguments("longid", "10.1", {}, "first-app");
  ASSERT_EQ(0, manager->connect(1, first).svStatus.statusType);
  manager->disconnect(1);
  const std::string path = getUserDataRoot() + "/longid/user.props";
  const std::string before = testsupport::readFile(path);
  for (auto arguments : {connectArguments("longid", "10.1", {}, std::string(10240, 'a')),
                         connectArguments("longid", "10.1", {{"player.seek.timeout",
                                                              std::string(300, '1')}})}) {
    ConnectCallbackResult reply = manager->connect(2, arguments);
    EXPECT_EQ(3, reply.svStatus.statusType);
    EXPECT_EQ(kBadParameters, reply.svStatus.detailedInfo.statusCode);
    EXPECT_NE(std::string::npos, reply.svStatus.detailedInfo.info.value_or("").find("too long"));
    EXPECT_FALSE(hasPorts(reply));
  }
  EXPECT_EQ(before, testsupport::readFile(path));
  // The longest that fits is stored whole (by a brand of its own: the first server may still
  // be stopping, and a page that joins a running server writes nothing).
  std::string longest(PropertiesFile::MAX_LINE - std::string("appId=").size(), 'b');
  auto fits = connectArguments("longfits", "10.1", {}, longest);
  ASSERT_EQ(0, manager->connect(3, fits).svStatus.statusType);
  PropertiesFile settings(getUserDataRoot() + "/longfits/user.props", false, false);
  EXPECT_EQ(longest, settings.getBeginIterator()->second.at(0));
}

TEST_F(Manager, PagesOfOneBrandShareItsServerUntilTheLastLeaves) {
  manager->start();
  auto arguments = connectArguments("shared", "10.1.69701",
                                    {{"player.seek.timeout", "2500"}, {"appId", "x y=z"}}, "app-7");
  ConnectCallbackResult first = manager->connect(1, arguments);
  ASSERT_EQ(0, first.svStatus.statusType);
  ASSERT_TRUE(hasPorts(first));
  EXPECT_EQ(expectedUserName(), *first.osUsername);
  EXPECT_EQ(std::vector<std::string>{"shared.10"}, serviceList());
  PropertiesFile settings(getUserDataRoot() + "/shared/user.props", false, false);
  EXPECT_EQ(2500, settings.mandatoryInt("player.seek.timeout", 0, 10000));
  auto appId = std::find_if(settings.getBeginIterator(), settings.getEndIterator(),
                            [](const auto& setting) { return setting.first == "appId"; });
  ASSERT_NE(settings.getEndIterator(), appId);
  EXPECT_EQ(std::vector<std::string>{"app-7"}, appId->second);  // the member, after the setting
  EXPECT_EQ(2u, settings.getNameCount());

  ConnectCallbackResult second = connect(2, "shared");
  EXPECT_EQ(*first.wsPort, *second.wsPort);
  EXPECT_EQ(*first.wssPort, *second.wssPort);
  auto entry = active("shared");
  ASSERT_TRUE(entry);
  EXPECT_EQ((std::vector<int32_t>{1, 2}), entry->connections);
  EXPECT_EQ(1u, monitortest::recordedStarts("shared").size());  // no second process

  manager->disconnect(1);
  EXPECT_EQ(ServerManager::kInUse, active("shared")->state);
  pid_t pid = entry->processId;
  manager->removeConnection(2);                               // the page's WebSocket closed
  EXPECT_NE(ServerManager::kInUse, active("shared")->state);  // idle, or already being stopped
  EXPECT_TRUE(monitortest::waitUntil([&] { return kill(pid, 0) != 0; }, 10s));
  EXPECT_TRUE(monitortest::waitUntil([&] { return !active("shared"); }, 5s));
  EXPECT_TRUE(serviceList().empty());
}

TEST_F(Manager, AnIdleServerWithDownloadsKeepsRunning) {
  auto clock = std::make_shared<sentrava::platform::ManualTimerClock>();
  ManagerSettings settings = monitortest::managerSettings();
  settings.clock = clock;
  manager = std::make_shared<ServerManager>(settings);
  manager->setEndpoint(notifications);
  manager->start();
  FlagFile downloads("busy", monitornames::kDownloadsMarker);
  ASSERT_TRUE(downloads.set());
  ASSERT_TRUE(hasPorts(connect(1, "busy")));
  ASSERT_TRUE(hasPorts(connect(2, "witness")));  // idle without downloads: a pass stops it
  manager->disconnect(1);
  manager->disconnect(2);
  // The pass that stops the witness found the server with downloads idle, and kept it.
  ASSERT_TRUE(monitortest::waitUntil(
      [&] { return !active("witness") || active("witness")->state != ServerManager::kIdle; }, 10s));
  ASSERT_TRUE(active("busy"));
  EXPECT_EQ(ServerManager::kIdle, active("busy")->state);

  // A whole housekeeping period later, the timed pass keeps it too.
  ASSERT_TRUE(clock->awaitWaiting());
  clock->advance(std::chrono::milliseconds(settings.housekeepingMs));
  ASSERT_TRUE(clock->awaitWaiting());  // the timed pass has run: it waits for the next
  ASSERT_TRUE(active("busy"));
  EXPECT_EQ(ServerManager::kIdle, active("busy")->state);

  downloads.remove();
  clock->advance(std::chrono::milliseconds(settings.housekeepingMs));
  EXPECT_TRUE(monitortest::waitUntil([&] { return !active("busy"); }, 10s));
}

TEST_F(Manager, RemembersBrandsAndStartsThemAgain) {
  MoxConfig::add(monitornames::kServiceListKey, "kept.10");
  MoxConfig::add(monitornames::kServiceListKey, "gone.12");  // no folder for version 12
  MoxConfig::add(monitornames::kServiceListKey, "nodot");
  MoxConfig::add(monitornames::kServiceListKey, "bad/brand.10");
  FlagFile downloads("kept", monitornames::kDownloadsMarker);
  ASSERT_TRUE(downloads.set());  // so housekeeping keeps it for the check below
  manager->start();
  EXPECT_EQ(std::vector<std::string>{"kept.10"}, serviceList());
  ASSERT_TRUE(active("kept"));
  EXPECT_TRUE(
      monitortest::waitUntil([&] { return active("kept")->state == ServerManager::kIdle; }, 10s));
  downloads.remove();
  EXPECT_TRUE(monitortest::waitUntil([&] { return !active("kept"); }, 12s));
  EXPECT_TRUE(serviceList().empty());
}

TEST_F(Manager, SuspendStopsEveryServerAndResumeStartsThemAgain) {
  manager->start();
  for (const char* brand : {"suspendA", "suspendB"})
    FlagFile(brand, monitornames::kDownloadsMarker).set();
  ConnectCallbackResult a = connect(1, "suspendA");
  ConnectCallbackResult b = connect(2, "suspendB", "11.0");
  ASSERT_TRUE(hasPorts(a) && hasPorts(b));
  pid_t pidA = active("suspendA")->processId;
  pid_t pidB = active("suspendB")->processId;

  manager->suspend();
  EXPECT_TRUE(manager->activeServers().empty());
  EXPECT_EQ((std::vector<std::pair<int32_t, int>>{{1, 1}, {2, 1}}), notifications->all());
  EXPECT_TRUE(
      monitortest::waitUntil([&] { return kill(pidA, 0) != 0 && kill(pidB, 0) != 0; }, 10s));
  EXPECT_EQ(2u, serviceList().size());  // still remembered

  manager->resume();
  ASSERT_TRUE(active("suspendA"));
  ASSERT_TRUE(active("suspendB"));
  EXPECT_EQ("11", active("suspendB")->majorVersion);
  EXPECT_TRUE(monitortest::waitUntil(
      [&] { return monitortest::recordedStarts("suspendB").size() == 2; }, 5s));
  manager.reset();  // the final stop tells nobody
  EXPECT_EQ(2u, notifications->all().size());
}

TEST_F(Manager, ACrashTellsThePagesAndTheRestartedServerBecomesIdle) {
  manager->start();
  ASSERT_TRUE(hasPorts(connect(5, "upcrashpage")));
  EXPECT_TRUE(monitortest::waitUntil([&] { return !notifications->all().empty(); }, 5s));
  EXPECT_EQ((std::pair<int32_t, int>{5, monitornames::kStateRestarting}),
            notifications->all().front());
  // The pages' connections went with the old process: once restarted, nothing uses it.
  EXPECT_TRUE(monitortest::waitUntil(
      [&] {
        auto entry = active("upcrashpage");
        return !entry || entry->connections.empty();
      },
      10s));
}

TEST_F(Manager, AConnectWaitsForAServerBeingStoppedThenStartsAFreshOne) {
  manager->start();
  ConnectCallbackResult first = connect(1, "slowstop");
  ASSERT_TRUE(hasPorts(first));
  pid_t pid = active("slowstop")->processId;
  manager->disconnect(1);
  ASSERT_TRUE(monitortest::waitUntil(
      [&] { return active("slowstop")->state == ServerManager::kStopping; }, 8s));
  ConnectCallbackResult second = connect(2, "slowstop");  // the old one takes 2 s to end
  ASSERT_TRUE(hasPorts(second));
  EXPECT_NE(0, kill(pid, 0));
  EXPECT_NE(pid, active("slowstop")->processId);
  EXPECT_EQ(ServerManager::kInUse, active("slowstop")->state);
  EXPECT_EQ(2u, monitortest::recordedStarts("slowstop").size());
}

// The launcher's worker still has the first start's report queued ahead of the exit that
// completes the stop when the second connect comes: the connect waits for the stop without
// the manager's lock, which that report takes, and meanwhile the manager answers.
TEST_F(Manager, AConnectWaitingForAStopLeavesTheManagerFreeForTheLaunchersReports) {
  ManagerSettings settings = monitortest::managerSettings();
  settings.stopWaitMs = 20000;  // the old program ends 2 s after the stop request
  useGatedManager(settings);
  manager->start();
  gate->holdNext("slowreport", LauncherReport::kStarted);
  ASSERT_TRUE(hasPorts(connect(1, "slowreport")));
  ASSERT_TRUE(gate->awaitHeld(10s));
  pid_t pid = active("slowreport")->processId;
  manager->disconnect(1);
  ASSERT_TRUE(monitortest::waitUntil(
      [&] { return active("slowreport")->state == ServerManager::kStopping; }, 8s));

  auto second = std::async(std::launch::async, [&] { return connect(2, "slowreport"); });
  ASSERT_TRUE(monitortest::waitUntil([&] { return kill(pid, 0) != 0; }, 10s));  // it ended
  // The connect waits for the stop, whose completion is queued behind the held report.
  auto answered = std::async(std::launch::async, [&] { return active("slowreport")->state; });
  ASSERT_EQ(std::future_status::ready, answered.wait_for(10s)) << "the manager's lock is held";
  EXPECT_EQ(ServerManager::kStopping, answered.get());
  gate->release();
  ConnectCallbackResult reply = second.get();
  ASSERT_TRUE(hasPorts(reply));
  EXPECT_NE(pid, active("slowreport")->processId);
  EXPECT_EQ(ServerManager::kInUse, active("slowreport")->state);
  EXPECT_EQ(2u, monitortest::recordedStarts("slowreport").size());
}

TEST_F(Manager, NoFreePortOrNoStartIsAFailure) {
  std::string program = monitortest::programFolderOf("10") + "/" + monitortest::programName();
  std::filesystem::permissions(program, std::filesystem::perms::owner_read);
  ConnectCallbackResult reply = connect(1, "cannotstart");
  EXPECT_EQ(3, reply.svStatus.statusType);
  EXPECT_EQ(kNotAvailable, reply.svStatus.detailedInfo.statusCode);
  EXPECT_FALSE(hasPorts(reply));
  EXPECT_TRUE(manager->activeServers().empty());
  EXPECT_TRUE(serviceList().empty());
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

TEST_F(Manager, EverySettingThatDecidesAdmissionPortsOrFilesIsRefusedAndNeverWritten) {
  namespace n = sentrava::names;
  // Every key the programs read, but the page's own: the transport's admission and ports,
  // the loggers' destinations and levels, the monitor's own settings, the brand file's maker.
  std::vector<std::string> keys = {rpcnames::kAllowedOriginsKey,
                                   rpcnames::kPolicyPortKey,
                                   monitornames::kUnsecuredPortsKey,
                                   monitornames::kSecuredPortsKey,
                                   monitornames::kServiceListKey,
                                   monitornames::kMaxServersKey,
                                   monitornames::kCrashThresholdKey,
                                   monitornames::kCrashWindowKey,
                                   n::kBrandKey,
                                   "made.up.key"};
  for (const char* suffix : {n::kLogMaskSuffix, n::kLogHostSuffix, n::kLogFileSuffix,
                             n::kLogPortSuffix, n::kLogConsoleSuffix, n::kLogDiscardSuffix,
                             n::kLogMappedSuffix, n::kLogStdoutSuffix, n::kLogDebuggerSuffix})
    keys.push_back(std::string(kestrixnames::kLogGroup) + suffix);
  for (const std::string& key : keys) {
    auto arguments =
        connectArguments("guarded", "10.1", {{kestrixnames::kSeekTimeoutKey, "5000"}, {key, "1"}});
    ConnectCallbackResult reply = manager->connect(1, arguments);
    EXPECT_EQ(3, reply.svStatus.statusType) << key;
    EXPECT_EQ(kSettingRefused, reply.svStatus.detailedInfo.statusCode) << key;
    EXPECT_EQ(kSettingRefused, reply.svStatus.detailedInfo.payload) << key;
    EXPECT_EQ("a page may not set " + key, reply.svStatus.detailedInfo.info.value_or(""));
    EXPECT_FALSE(hasPorts(reply)) << key;
  }
  EXPECT_TRUE(manager->activeServers().empty());
  EXPECT_FALSE(testsupport::exists(getUserDataRoot() + "/guarded/user.props"));

  for (const char* key : monitornames::kPageSettings) EXPECT_TRUE(isPageSetting(key)) << key;
  EXPECT_TRUE(isPageSetting(kestrixnames::kSeekTimeoutKey));
  EXPECT_FALSE(isPageSetting("player.seek.timeout.x"));
  EXPECT_FALSE(isPageSetting(""));
}

TEST_F(Manager, NoMoreThanEightServersRunUnlessConfigured) {
  ASSERT_EQ(8, monitornames::kDefaultMaxServers);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(hasPorts(connect(1, "capped" + std::to_string(i)))) << i;
  ConnectCallbackResult refused = connect(1, "capped8");
  EXPECT_EQ(3, refused.svStatus.statusType);
  EXPECT_EQ(kServerLimit, refused.svStatus.detailedInfo.statusCode);
  EXPECT_EQ("the monitor runs 8 servers, as many as it may",
            refused.svStatus.detailedInfo.info.value_or(""));
  EXPECT_FALSE(hasPorts(refused));
  EXPECT_EQ(8u, manager->activeServers().size());
  EXPECT_TRUE(monitortest::recordedStarts("capped8").empty());
  EXPECT_TRUE(hasPorts(connect(2, "capped3")));  // a running server is shared all the same

  MoxConfig::set(monitornames::kMaxServersKey, 0);  // at least one
  auto one = std::make_shared<ServerManager>(monitortest::managerSettings());
  MoxConfig::set(monitornames::kMaxServersKey, monitornames::kDefaultMaxServers);
  auto arguments = connectArguments("single", "10.1");
  EXPECT_TRUE(hasPorts(one->connect(1, arguments)));
  arguments = connectArguments("single2", "10.1");
  EXPECT_EQ(kServerLimit, one->connect(1, arguments).svStatus.detailedInfo.statusCode);
}

TEST_F(Manager, ReleasingAConnectionTakesItFromEveryServerButDisconnectFromTheFirstOnly) {
  std::vector<FlagFile> downloads;  // kept running once idle
  for (const char* brand : {"relA", "relB", "relC"}) {
    downloads.emplace_back(brand, monitornames::kDownloadsMarker);
    ASSERT_TRUE(downloads.back().set());
  }
  ASSERT_TRUE(hasPorts(connect(1, "relA")));
  ASSERT_TRUE(hasPorts(connect(1, "relA")));
  ASSERT_TRUE(hasPorts(connect(2, "relA")));
  ASSERT_TRUE(hasPorts(connect(1, "relB")));
  ASSERT_TRUE(hasPorts(connect(1, "relC")));
  EXPECT_EQ((std::vector<int32_t>{1, 2}), active("relA")->connections);  // 1 once

  manager->disconnect(1);
  EXPECT_EQ(std::vector<int32_t>{2}, active("relA")->connections);
  EXPECT_EQ(std::vector<int32_t>{1}, active("relB")->connections);
  EXPECT_EQ(ServerManager::kInUse, active("relB")->state);

  manager->removeConnection(1);  // its WebSocket closed
  EXPECT_EQ(std::vector<int32_t>{2}, active("relA")->connections);
  EXPECT_EQ(ServerManager::kInUse, active("relA")->state);
  for (const char* brand : {"relB", "relC"}) {
    EXPECT_TRUE(active(brand)->connections.empty()) << brand;
    EXPECT_EQ(ServerManager::kIdle, active(brand)->state) << brand;
  }
  for (FlagFile& marker : downloads) marker.remove();
}

// The brand's entry is replaced while the old launcher's stop report is on its way: the old
// server was stopped by housekeeping and ended by force, a page connected (so a fresh server
// took the entry's place) and left again, and the fresh server is being stopped in turn (deaf
// to the request, its forced end still to come). The late report completes the old entry only.
TEST_F(Manager, AReplacedLaunchersLateStopReportLeavesTheBrandsNewEntryStopping) {
  auto launcherClock = std::make_shared<sentrava::platform::ManualTimerClock>();  // forced ends
  ManagerSettings settings = monitortest::managerSettings();
  settings.launcher.clock = launcherClock;
  // Housekeeping on a clock nobody moves: it passes only when woken (a page left).
  settings.clock = std::make_shared<sentrava::platform::ManualTimerClock>();
  useGatedManager(settings);
  manager->start();
  auto stateOf = [&](const std::string& brand) {
    auto entry = active(brand);
    return entry ? entry->state : -1;
  };

  ASSERT_TRUE(hasPorts(connect(1, "deafswap")));
  pid_t oldPid = active("deafswap")->processId;
  gate->holdNext("deafswap", LauncherReport::kStopped);
  manager->disconnect(1);
  ASSERT_TRUE(
      monitortest::waitUntil([&] { return stateOf("deafswap") == ServerManager::kStopping; }, 10s));
  ASSERT_TRUE(launcherClock->awaitWaiting());  // its forced end
  launcherClock->advance(10s);
  ASSERT_TRUE(gate->awaitHeld(10s));  // ended; its stop report waits on the way

  ASSERT_TRUE(hasPorts(connect(2, "deafswap")));  // the stop is complete: a fresh server
  pid_t newPid = active("deafswap")->processId;
  ASSERT_NE(0, newPid);
  ASSERT_NE(oldPid, newPid);
  manager->disconnect(2);
  ASSERT_TRUE(
      monitortest::waitUntil([&] { return stateOf("deafswap") == ServerManager::kStopping; }, 10s));

  gate->release();
  auto completed = [&](size_t count) {
    auto stopped = manager->stoppedServers();
    return static_cast<size_t>(std::count_if(stopped.begin(), stopped.end(), [](const auto& e) {
             return e.state == ServerManager::kStopped;
           })) == count;
  };
  ASSERT_TRUE(monitortest::waitUntil([&] { return completed(1); }, 10s));
  auto entry = active("deafswap");
  ASSERT_TRUE(entry) << "the old launcher's report stopped the new entry";
  EXPECT_EQ(ServerManager::kStopping, entry->state);
  EXPECT_EQ(newPid, entry->processId);
  EXPECT_EQ(0, kill(newPid, 0));
  ASSERT_EQ(1u, manager->stoppedServers().size());  // the old entry, complete

  // The new launcher's own report completes its entry once its program is ended by force.
  ASSERT_TRUE(launcherClock->awaitWaiting());
  launcherClock->advance(10s);
  ASSERT_TRUE(monitortest::waitUntil([&] { return completed(2); }, 10s));
  EXPECT_FALSE(active("deafswap"));
  EXPECT_NE(0, kill(newPid, 0));
  EXPECT_TRUE(notifications->all().empty());
}

// The old server ends on its own, and while the launcher's report of it is on its way the
// machine sleeps and wakes up: a fresh server of the brand takes the entry's place and a page
// connects to it. The late report reaches no page of the new entry; the crash still counts for
// the brand, and the new launcher's own report reaches its page.
TEST_F(Manager, AReplacedLaunchersLateCrashReportReachesNoPageOfTheBrandsNewEntry) {
  useGatedManager(monitortest::managerSettings());
  FlagFile downloads("swapcrash", monitornames::kDownloadsMarker);
  ASSERT_TRUE(downloads.set());  // so housekeeping keeps the new server while nobody uses it
  manager->start();
  ASSERT_TRUE(hasPorts(connect(1, "swapcrash")));
  pid_t oldPid = active("swapcrash")->processId;
  gate->holdNext("swapcrash", LauncherReport::kStateChanged);
  ASSERT_EQ(0, kill(oldPid, SIGKILL));
  ASSERT_TRUE(gate->awaitHeld(10s));

  manager->suspend();
  manager->resume();
  ASSERT_TRUE(hasPorts(connect(2, "swapcrash")));
  pid_t newPid = active("swapcrash")->processId;
  ASSERT_NE(0, newPid);
  ASSERT_NE(oldPid, newPid);

  gate->release();
  // The old launcher counts the crash for the brand once the manager has had its report.
  ASSERT_TRUE(monitortest::waitUntil([&] { return active("swapcrash")->crashCount == 1; }, 10s));
  const std::vector<std::pair<int32_t, int>> suspendOnly = {
      {1, monitornames::kStateStoppedForSuspend}};
  EXPECT_EQ(suspendOnly, notifications->all());
  auto entry = active("swapcrash");
  EXPECT_EQ(std::vector<int32_t>{2}, entry->connections);
  EXPECT_EQ(ServerManager::kInUse, entry->state);
  EXPECT_EQ(newPid, entry->processId);
  EXPECT_EQ(0, kill(newPid, 0));

  ASSERT_EQ(0, kill(newPid, SIGKILL));
  ASSERT_TRUE(monitortest::waitUntil([&] { return notifications->all().size() == 2; }, 10s));
  EXPECT_EQ((std::pair<int32_t, int>{2, monitornames::kStateRestarting}),
            notifications->all().back());
  downloads.remove();
}
