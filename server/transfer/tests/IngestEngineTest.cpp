// The base transfer engine through its facade, against the library's double and a real SQLite
// catalogue (checked with sqlite3): one download at a time in queue order, preemption by
// moveToTop, cancels (waiting, running, unknown), bounded probes and waits, the marker file
// while downloads are active, and shutdown with and without a running transfer.
#include "SessionTestSupport.h"

#include "../../catalogue/tests/CatalogueTestSupport.h"
#include "common/MoxConfig.h"
#include "server/catalogue/AssetList.h"
#include "server/catalogue/CatalogueNames.h"
#include "server/transfer/DownloadSession.h"
#include "server/transfer/IngestMgr.h"
#include "server/transfer/TransferNames.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

namespace {

using namespace sessiontest;
using csmfake::CallKind;
using ::TransferStatus;
namespace ds = varn::downloadstate;

// What the catalogue hears, with the thread each call came on.
struct CallbackLog {
  struct State {
    int32_t transfer;
    uint32_t record;
    TransferStatus status;
    std::thread::id thread;
  };
  mutable std::mutex lock;
  std::vector<State> states;
  std::vector<MoxStatus> errors;

  varn::TransferCallbacks callbacks() {
    varn::TransferCallbacks c;
    c.onServiceStatus = [this](MoxStatus s) {
      std::lock_guard hold(lock);
      errors.push_back(s);
    };
    c.onTransferStatus = [this](int32_t id, uint32_t record, TransferStatus s) {
      std::lock_guard hold(lock);
      states.push_back({id, record, s, std::this_thread::get_id()});
    };
    c.onTransferProgress = [](int32_t, uint64_t, uint64_t, uint32_t, uint32_t) {};
    c.onQueueStateChanged = [](QuorvinTypes::SourceType, QuorvinTypes::QueueState,
                               QuorvinTypes::SuspendReason) {};
    return c;
  }
  bool saw(uint32_t record, TransferStatus status) const {
    std::lock_guard hold(lock);
    for (const State& s : states)
      if (s.record == record && s.status == status) return true;
    return false;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard hold(lock);
    std::vector<std::thread::id> out;
    for (const State& s : states) out.push_back(s.thread);
    return out;
  }
};

class IngestEngine : public FakeLibraryTest {
 protected:
  void SetUp() override {
    FakeLibraryTest::SetUp();
    folder_ = cataloguetest::folder("engine");
    ASSERT_EQ(componentSuccessStatus(),
              library_.openList(varn::names::kDefaultList, "file://" + folder_ + "/catalogue",
                                false, list_));
  }
  void TearDown() override {
    manager_.reset();
    FakeLibraryTest::TearDown();
  }

  // The bound of probes and waits is the engine's own unless a test is about the bound: a
  // loaded machine may take longer than a short bound to answer.
  void makeManager(std::chrono::milliseconds waitLimit = std::chrono::milliseconds(10000)) {
    varn::IngestEngineOptions options = options_;
    options.waitLimit = waitLimit;
    options.cancelAllPerDownload = std::chrono::milliseconds(2000);
    options.markerFolder = "engine-test-brand";
    manager_ = std::make_unique<varn::IngestMgr>(varn::XferManager(api()), list_,
                                                 log_.callbacks(), std::move(options));
    manager_->setTransfersAllowed(true);
    manager_->setEnabled(true);
    manager_->setAccountId(true, "account-1");
    manager_->engine()->waitForControl();
  }

  // The second variant, in mode 1 (its queue runs) unless told otherwise.
  void makeSecond(int mode = 1) {
    varn::IngestEngineOptions options = options_;
    options.markerFolder = "engine-test-brand";
    auto engine = std::make_shared<varn::IngestMgrOttImpl>(varn::XferManager(api()), list_,
                                                           log_.callbacks(), std::move(options));
    manager_ = std::make_unique<varn::IngestMgr>(engine, log_.callbacks());
    manager_->setTransfersAllowed(true);
    manager_->setEnabled(true);
    second()->setPolicyMode(mode);
    manager_->setAccountState(true, "account-1");
    manager_->engine()->waitForControl();
  }
  varn::IngestMgrOttImpl* second() {
    return static_cast<varn::IngestMgrOttImpl*>(manager_->engine().get());
  }

  // A download asset of the catalogue file, owned by `owner`, of the source type `kind`.
  varn::Asset add(int32_t record, const std::string& owner = "account-1", int32_t kind = 1) {
    varn::Asset asset;
    EXPECT_EQ(componentSuccessStatus(),
              list_.addAsset(record, "asset" + std::to_string(record), "key", "origin", "Title",
                             0, "movie", "", "", 1000, "1500", 0, "{}", kind, asset));
    asset.record()->sourceUri = request("provider=p");
    asset.record()->path = folder_ + "/content" + std::to_string(record);
    asset.setOwner(owner);
    return asset;
  }
  int queue(const varn::Asset& asset) {
    int id = -1;
    manager_->queueDownload(asset, id);
    return id;
  }
  // A column of a row as sqlite3 reads it from the file; it waits while the engine writes.
  std::string column(const char* name, int32_t record) {
    const std::string out = cataloguetest::sqliteShell(
        folder_ + "/catalogue.db", std::string("PRAGMA busy_timeout = 10000; SELECT ") + name +
                                       " FROM Assets WHERE recordId = " + std::to_string(record));
    return out.substr(out.find('\n') + 1);  // after the pragma's own answer
  }
  // The catalogue stores a download state by its name.
  static std::string statusName(int state) {
    return std::string(varn::names::kAssetStatusNames[state]) + "\n";
  }
  bool waitStarts(int n) {
    return testclock::waitUntil([&] { return fake().count(CallKind::kStart) >= n; });
  }
  bool waitState(const varn::Asset& asset, int state) {
    return testclock::waitUntil([&] { return asset.getStatus() == state; });
  }
  // The library's end event for the running download (once its session has started).
  void complete() {
    ASSERT_TRUE(testclock::waitUntil([&] { return fake().running(fake().lastSession()); }));
    ASSERT_TRUE(fake().fireEvent(fake().lastSession(), 0, 10, 0));
  }
  bool markerExists() const {
    return std::filesystem::exists(manager_->engine()->markerPath());
  }

  std::string folder_;
  varn::AssetLibrary library_;
  varn::AssetList list_;
  CallbackLog log_;
  varn::IngestEngineOptions options_;
  std::unique_ptr<varn::IngestMgr> manager_;
};

TEST_F(IngestEngine, AFreshEngineHasAnEmptyQueueAndNoMarker) {
  makeManager();
  EXPECT_EQ(0, manager_->queueLength());
  EXPECT_FALSE(manager_->isQueuedKey("1"));
  EXPECT_FALSE(markerExists());
}

TEST_F(IngestEngine, OneDownloadAtATimeInQueueOrder) {
  makeManager();
  varn::Asset a = add(1), b = add(2);
  queue(a);
  queue(b);
  ASSERT_TRUE(waitStarts(1));
  ASSERT_TRUE(waitState(a, ds::kTransferring));
  ASSERT_TRUE(waitState(b, ds::kWaiting));
  EXPECT_EQ("0\n", column("ifnull(priority, 0)", 1));
  EXPECT_EQ("1\n", column("ifnull(priority, 0)", 2));
  EXPECT_EQ(statusName(ds::kTransferring), column("status", 1));
  EXPECT_EQ(2, manager_->queueLength());
  EXPECT_TRUE(markerExists());

  complete();
  ASSERT_TRUE(testclock::waitUntil([&] { return log_.saw(1, TransferStatus::Completed); }));
  ASSERT_TRUE(waitStarts(2));
  ASSERT_TRUE(waitState(b, ds::kTransferring));
  EXPECT_FALSE(manager_->isQueued(a));
  EXPECT_EQ(statusName(ds::kFinished), column("status", 1));
  EXPECT_EQ("0\n", column("ifnull(priority, 0)", 2));  // b moved up to the head

  complete();
  ASSERT_TRUE(testclock::waitUntil([&] { return manager_->queueLength() == 0; }));
  ASSERT_TRUE(testclock::waitUntil([&] { return !markerExists(); }));
  // Every state reached the catalogue on the one worker thread, not on the test's.
  std::vector<std::thread::id> threads = log_.threads();
  ASSERT_FALSE(threads.empty());
  for (std::thread::id t : threads) {
    EXPECT_EQ(threads.front(), t);
    EXPECT_NE(std::this_thread::get_id(), t);
  }
}

TEST_F(IngestEngine, MoveToTopPreemptsTheRunningDownloadWith221) {
  makeManager();
  varn::Asset a = add(1), b = add(2);
  queue(a);
  queue(b);
  ASSERT_TRUE(waitState(a, ds::kTransferring));
  ASSERT_TRUE(waitState(b, ds::kWaiting));
  EXPECT_TRUE(manager_->moveToTop(b));
  ASSERT_TRUE(waitState(b, ds::kTransferring));
  ASSERT_TRUE(waitState(a, ds::kPaused));
  EXPECT_EQ(varn::xfercode::kQueueFailure, a.getStatusDetail().first.getCode());
  EXPECT_EQ("1\n", column("ifnull(priority, 0)", 1));
  EXPECT_EQ("0\n", column("ifnull(priority, 0)", 2));
  EXPECT_EQ(2, fake().count(CallKind::kStart));
}

TEST_F(IngestEngine, CancelsOfAWaitingARunningAndAnUnknownDownload) {
  makeManager();
  varn::Asset a = add(1), b = add(2);
  queue(a);
  queue(b);
  ASSERT_TRUE(waitState(b, ds::kWaiting));
  manager_->cancelTransfer(b.getObjectId());
  EXPECT_TRUE(manager_->waitForFinished(b.getObjectId()));
  EXPECT_FALSE(manager_->isQueued(b));
  EXPECT_EQ(varn::DOWNLOAD_IMPORT_TYPE::getName(), a.getImportType());

  manager_->cancelTransfer(a.getObjectId());
  EXPECT_TRUE(manager_->waitForFinished(a.getObjectId()));
  EXPECT_EQ(0, manager_->queueLength());
  EXPECT_EQ(fake().count(CallKind::kCreate), fake().count(CallKind::kDestroySession));

  manager_->cancelTransfer("no-such-asset");  // releases the wait at once
  EXPECT_TRUE(manager_->waitForFinished("no-such-asset"));
}

TEST_F(IngestEngine, ARequeuedAssetsWaitIsForTheNewJob) {
  makeManager(std::chrono::milliseconds(200));
  varn::Asset a = add(1);
  queue(a);
  ASSERT_TRUE(waitState(a, ds::kTransferring));
  manager_->cancelTransfer(a.getObjectId());
  ASSERT_TRUE(testclock::waitUntil([&] { return manager_->queueLength() == 0; }));
  // Nobody took the key of the first job's end: it must not answer for the second job.
  queue(a);
  ASSERT_TRUE(waitStarts(2));
  EXPECT_FALSE(manager_->waitForFinished(a.getObjectId()));
  EXPECT_TRUE(manager_->isQueued(a));
}

TEST_F(IngestEngine, ProbesAnswerFromTheJobAndUnqueuedAssetsAt106) {
  makeManager();
  varn::Asset a = add(1), b = add(2), c = add(3);
  queue(a);
  queue(b);
  ASSERT_TRUE(waitState(b, ds::kWaiting));
  EXPECT_EQ(varn::xferSuccess(), manager_->probeActive(a));
  EXPECT_EQ(MoxStatus(MoxStatusVal(3, 16, 1049100)), manager_->probeWaiting(a));
  EXPECT_EQ(varn::xferSuccess(), manager_->probeWaiting(b));
  EXPECT_EQ(MoxStatus(MoxStatusVal(3, 16, 1049079)), manager_->probeActive(b));
  EXPECT_EQ(varn::xferStatus(3, varn::xfercode::kNotQueued), manager_->probeWaiting(c));
  EXPECT_EQ(varn::xferStatus(3, varn::xfercode::kNotQueued), manager_->probeActive(c));
}

// A policy that, once armed, runs a hook inside its next decision on an engine thread.
class HookedPolicy : public varn::IngestMgrPolicy {
 public:
  std::function<void()> hook;  // set before it is armed
  std::atomic<bool> armed{false};
  const std::thread::id testThread = std::this_thread::get_id();
  using varn::IngestMgrPolicy::raiseChanged;

 protected:
  void beforeDecision() override {
    if (std::this_thread::get_id() != testThread && armed.exchange(false)) hook();
  }
};

TEST_F(IngestEngine, AProbeWhileTheSchedulerRaisesAChangeDoesNotDeadlock) {
  auto policy = std::make_shared<HookedPolicy>();
  options_.policy = policy;
  makeManager(std::chrono::milliseconds(3000));
  varn::Asset a = add(1), b = add(2);
  queue(a);
  ASSERT_TRUE(waitState(a, ds::kTransferring));
  std::atomic<bool> probing{false};
  // b's admission decides on the scheduler thread; it raises the change (as a failure with
  // 139 or 223 does there) once the probe holds the operation lock and has posted its item.
  policy->hook = [&] {
    testclock::waitUntil([&] { return probing && manager_->engine()->schedulerPending() > 0; });
    policy->raiseChanged();
  };
  policy->armed = true;
  queue(b);
  probing = true;
  EXPECT_EQ(varn::xferSuccess(), manager_->probeActive(a));
  ASSERT_TRUE(waitState(b, ds::kWaiting));
  manager_->engine()->waitForControl();
}

TEST_F(IngestEngine, ShutdownWithARunningTransferEndsItAndStopsTheThreads) {
  makeManager();
  varn::Asset a = add(1), b = add(2);
  queue(a);
  queue(b);
  ASSERT_TRUE(waitState(a, ds::kTransferring));
  EXPECT_FALSE(manager_->shutdown());
  EXPECT_TRUE(manager_->engine()->stopped());
  EXPECT_EQ(fake().count(CallKind::kCreate), fake().count(CallKind::kDestroySession));
  EXPECT_FALSE(fake().running(fake().lastSession()));
  EXPECT_FALSE(markerExists());
  EXPECT_FALSE(manager_->shutdown());  // a second call does nothing
  // The stored state lets a later start resume the download.
  EXPECT_NE(statusName(ds::kFinished), column("status", 1));
}

TEST_F(IngestEngine, ShutdownWithoutTransfers) {
  makeManager();
  EXPECT_FALSE(manager_->shutdown());
  EXPECT_TRUE(manager_->engine()->stopped());
}

TEST_F(IngestEngine, OneEnginesEndDoesNotDeleteTheOthersMarker) {
  makeManager();
  varn::IngestEngineOptions options;
  options.markerFolder = "engine-test-brand";
  varn::IngestMgr other(varn::XferManager(api()), list_, log_.callbacks(), options);
  varn::Asset a = add(1);
  queue(a);
  ASSERT_TRUE(waitState(a, ds::kTransferring));
  ASSERT_TRUE(markerExists());
  EXPECT_FALSE(other.shutdown());  // the other engine, idle, ends first
  EXPECT_TRUE(markerExists());
  complete();
  ASSERT_TRUE(testclock::waitUntil([&] { return !markerExists(); }));
}

}  // namespace

namespace {

TEST_F(IngestEngine, TheInstalledFactoryMakesBothEnginesAndKeepsAFactorySetBefore) {
  varn::setIngestEngineFactory(nullptr);
  ASSERT_FALSE(varn::hasIngestEngineFactory());
  varn::installIngestEngines();
  ASSERT_TRUE(varn::hasIngestEngineFactory());
  auto manager = std::make_shared<varn::XferManager>(api());
  varn::IngestEngineFactory make = varn::ingestEngineFactory();
  std::shared_ptr<varn::IngestManager> base = make(1, manager, list_, log_.callbacks());
  std::shared_ptr<varn::IngestManager> second = make(0, manager, list_, log_.callbacks());
  EXPECT_NE(nullptr, dynamic_cast<varn::IngestMgr*>(base.get()));
  auto* variant = dynamic_cast<varn::IngestMgr*>(second.get());
  ASSERT_NE(nullptr, variant);
  EXPECT_NE(nullptr, dynamic_cast<varn::IngestMgrOttImpl*>(variant->engine().get()));
  EXPECT_EQ(nullptr, dynamic_cast<varn::IngestMgrOttImpl*>(
                         dynamic_cast<varn::IngestMgr*>(base.get())->engine().get()));
  base->stop();
  second->stop();

  bool called = false;
  varn::setIngestEngineFactory([&](int32_t, const varn::TransferManagerHandle&,
                                   const varn::AssetList&, const varn::TransferCallbacks&) {
    called = true;
    return varn::makeIdleIngestManager();
  });
  varn::installIngestEngines();
  varn::ingestEngineFactory()(1, manager, list_, log_.callbacks());
  EXPECT_TRUE(called);
  varn::setIngestEngineFactory(nullptr);
}

}  // namespace

// The second variant: its downloads prepare first, its failures end in state 9, its restore
// table, preparation results for another account, and the texts and values it passes on.
namespace {

// Notes each state the asset takes: the catalogue tells its change listeners on the thread
// that set the value, right after the store, so no state is missed however short it lasts.
struct StateTrail : varn::AssetChangeListener {
  std::mutex lock;
  std::vector<int> states;
  varn::Asset asset;
  void watch(varn::Asset watched) {
    asset = std::move(watched);
    states.push_back(asset.getStatus());
    varn::assetChangeNotifier::instance().add(this);
  }
  void onAssetChanged(const std::string&) override {
    std::lock_guard hold(lock);
    const int now = asset.getStatus();
    if (states.back() != now) states.push_back(now);
  }
  std::vector<int> end() {
    varn::assetChangeNotifier::instance().remove(this);
    std::lock_guard hold(lock);
    return states;
  }
  ~StateTrail() override { varn::assetChangeNotifier::instance().remove(this); }
};

TEST_F(IngestEngine, SecondVariantNewDownloadPassesPreparingWaitingTransferringFinished) {
  makeSecond();
  varn::Asset a = add(1, "account-1", 0);
  StateTrail trail;
  trail.watch(a);
  queue(a);
  ASSERT_TRUE(waitState(a, ds::kPreparing));
  EXPECT_EQ(statusName(ds::kPreparing), column("status", 1));
  ASSERT_TRUE(testclock::waitUntil([&] { return fake().running(fake().lastSession()); }));
  const int preparation = fake().lastSession();
  ASSERT_TRUE(fake().fireEvent(preparation, 0, 7, 0));  // the session is ready
  ASSERT_TRUE(waitState(a, ds::kTransferring));
  EXPECT_FALSE(fake().exists(preparation));  // leaving Preparing stopped its session
  complete();
  ASSERT_TRUE(testclock::waitUntil([&] { return manager_->queueLength() == 0; }));
  const std::vector<int> states = trail.end();
  EXPECT_EQ((std::vector<int>{1, ds::kPreparing, ds::kWaiting, ds::kTransferring, ds::kFinished}),
            states);
  EXPECT_EQ(statusName(ds::kFinished), column("status", 1));
}

TEST_F(IngestEngine, SecondVariantCancelDuringPreparationStopsItsSession) {
  makeSecond();
  varn::Asset a = add(1, "account-1", 0);
  queue(a);
  ASSERT_TRUE(waitState(a, ds::kPreparing));
  ASSERT_TRUE(testclock::waitUntil([&] { return fake().running(fake().lastSession()); }));
  manager_->cancelTransfer(a.getObjectId());
  EXPECT_TRUE(manager_->waitForFinished(a.getObjectId()));
  EXPECT_EQ(0, manager_->queueLength());
  EXPECT_EQ(fake().count(CallKind::kCreate), fake().count(CallKind::kDestroySession));
}

TEST_F(IngestEngine, SecondVariantPreemptDuringPreparationOnAnAccountSwitchFailsWith214) {
  makeSecond();
  varn::Asset a = add(1, "account-1", 0);
  queue(a);
  ASSERT_TRUE(waitState(a, ds::kPreparing));
  manager_->setAccountState(true, "account-2");  // suspends, discards and restores
  manager_->engine()->waitForControl();
  ASSERT_TRUE(waitState(a, ds::kFailed));
  EXPECT_EQ(varn::xferStatus(3, varn::xfercode::kStoredDetail177), a.getStatusDetail());
  EXPECT_EQ(statusName(ds::kFailed), column("status", 1));
  EXPECT_EQ(0, manager_->queueLength());  // account-2 owns nothing
  EXPECT_EQ(fake().count(CallKind::kCreate), fake().count(CallKind::kDestroySession));
}

TEST_F(IngestEngine, SecondVariantShutdownDuringPreparationPreemptsItWith214) {
  makeSecond();
  varn::Asset a = add(1, "account-1", 0);
  queue(a);
  ASSERT_TRUE(waitState(a, ds::kPreparing));
  ASSERT_TRUE(testclock::waitUntil([&] { return fake().running(fake().lastSession()); }));
  EXPECT_FALSE(manager_->shutdown());  // waits for the preparing download to leave state 10
  EXPECT_EQ(ds::kFailed, a.getStatus());
  EXPECT_EQ(varn::xferStatus(3, varn::xfercode::kStoredDetail177), a.getStatusDetail());
  EXPECT_EQ(statusName(ds::kFailed), column("status", 1));
  EXPECT_EQ(fake().count(CallKind::kCreate), fake().count(CallKind::kDestroySession));
  EXPECT_FALSE(markerExists());
}

TEST_F(IngestEngine, SecondVariantRestoreTable) {
  struct Row {
    int32_t record;
    int stored;
    const char* owner;
    int32_t kind;
    bool queued;
    int after;
  };
  const std::vector<Row> rows = {
      {1, ds::kNew, "account-1", 0, false, ds::kFailed},
      {2, ds::kTransferring, "account-1", 0, true, ds::kWaiting},
      {3, ds::kFinished, "account-1", 0, false, ds::kFinished},
      {4, ds::kPaused, "account-1", 0, true, ds::kPaused},
      {5, ds::kSuspended, "account-1", 0, true, ds::kSuspended},
      {6, ds::kWaiting, "account-1", 0, true, ds::kWaiting},
      {7, ds::kRemoved, "account-1", 0, false, ds::kRemoved},
      {9, ds::kFailed, "account-1", 0, false, ds::kFailed},
      {10, ds::kPreparing, "account-1", 0, false, ds::kFailed},
      {11, ds::kWaiting, "account-2", 0, false, ds::kWaiting},  // another account's
      {12, ds::kWaiting, "account-1", 1, false, ds::kWaiting},  // the base engine's
  };
  std::vector<varn::Asset> assets;
  int position = 0;
  for (const Row& r : rows) {
    varn::Asset a = add(r.record, r.owner, r.kind);
    a.setStatus(r.stored);
    a.setPriority(position++);
    assets.push_back(a);
  }
  makeSecond(0);  // mode 0: the queue stays suspended, nothing starts
  ASSERT_TRUE(testclock::waitUntil([&] { return manager_->queueLength() == 4; }));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].record);
    EXPECT_TRUE(waitState(assets[i], rows[i].after));
    EXPECT_EQ(rows[i].queued, manager_->isQueued(assets[i]));
    EXPECT_EQ(statusName(rows[i].after), column("status", rows[i].record));
  }
  // States 1 and 10: failed with (3, 12, 214) caused by (3, 12, 224); 2 queued again without
  // a last error.
  const MoxStatus failed = varn::xferStatus(3, varn::xfercode::kStoredDetail177,
                                            MoxStatusVal(3, 12, varn::xfercode::kVariantFailure));
  EXPECT_EQ(failed, assets[0].getStatusDetail());
  EXPECT_EQ(failed, assets[8].getStatusDetail());
  EXPECT_NE(varn::xfercode::kQueueFailure, assets[1].getStatusDetail().first.getCode());
  EXPECT_EQ(0, fake().count(CallKind::kCreate));
  // The waiting download answers the waiting probe and is suspended; the active probe
  // brings it back. A paused one answers false, a suspended one true; neither changes.
  EXPECT_EQ(varn::xferSuccess(), manager_->probeWaiting(assets[5]));
  EXPECT_TRUE(waitState(assets[5], ds::kSuspended));
  EXPECT_EQ(varn::xferSuccess(), manager_->probeActive(assets[5]));
  EXPECT_TRUE(waitState(assets[5], ds::kWaiting));
  EXPECT_EQ(MoxStatus(MoxStatusVal(3, 16, 1049100)), manager_->probeWaiting(assets[3]));
  EXPECT_EQ(ds::kPaused, assets[3].getStatus());
  EXPECT_EQ(varn::xferSuccess(), manager_->probeWaiting(assets[4]));
  EXPECT_EQ(ds::kSuspended, assets[4].getStatus());
}

// A download session that answers its stop with a failure and goes on running.
class StopRefusingDownload : public varn::DownloadSessionImpl {
 public:
  using varn::DownloadSessionImpl::DownloadSessionImpl;
  MoxStatus stop() override { return varn::xferFailure(); }
};

// The waiting probe of a transferring download closes its session: when the session refuses
// to stop, the probe answers false and the download goes on (and still finishes); when it
// stops, the probe answers true and the download is suspended.
TEST_F(IngestEngine, SecondVariantProbeOfATransferringDownloadWhoseStopIsRefusedOrTaken) {
  for (const bool refuses : {true, false}) {
    SCOPED_TRACE(refuses ? "stop refused" : "stop taken");
    varn::XferManager sessions(api());
    sessions.setSessionMaker([refuses](const varn::Asset& asset, uint32_t number,
                                       const std::string& name, bool localFlag,
                                       const varn::CsmApi& library)
                                 -> std::shared_ptr<varn::XferSessionImpl> {
      const bool transfer = asset.getImportType() == varn::DOWNLOAD_IMPORT_TYPE::getName() &&
                            !localFlag && asset.getExtraKind() == 0;
      if (refuses && transfer)
        return std::make_shared<StopRefusingDownload>(asset, number, library);
      return varn::XferManager::defaultSession(asset, number, name, localFlag, library);
    });
    varn::IngestEngineOptions options = options_;
    options.markerFolder = "engine-test-brand";
    auto engine = std::make_shared<varn::IngestMgrOttImpl>(sessions, list_, log_.callbacks(),
                                                           std::move(options));
    manager_ = std::make_unique<varn::IngestMgr>(engine, log_.callbacks());
    manager_->setTransfersAllowed(true);
    manager_->setEnabled(true);
    second()->setPolicyMode(1);
    manager_->setAccountState(true, "account-1");
    manager_->engine()->waitForControl();

    const int32_t record = refuses ? 1 : 2;
    varn::Asset a = add(record, "account-1", 0);
    queue(a);
    ASSERT_TRUE(waitState(a, ds::kPreparing));
    ASSERT_TRUE(testclock::waitUntil([&] { return fake().running(fake().lastSession()); }));
    ASSERT_TRUE(fake().fireEvent(fake().lastSession(), 0, 7, 0));  // prepared
    ASSERT_TRUE(waitState(a, ds::kTransferring));
    ASSERT_TRUE(testclock::waitUntil([&] { return fake().running(fake().lastSession()); }));
    const int transfer = fake().lastSession();
    if (refuses) {
      EXPECT_EQ(MoxStatus(MoxStatusVal(3, 16, 1049100)), manager_->probeWaiting(a));
      EXPECT_EQ(ds::kTransferring, a.getStatus());
      EXPECT_EQ(statusName(ds::kTransferring), column("status", record));
      EXPECT_TRUE(fake().running(transfer));  // nothing stopped it
      complete();
      EXPECT_TRUE(waitState(a, ds::kFinished));
      EXPECT_EQ(statusName(ds::kFinished), column("status", record));
    } else {
      EXPECT_EQ(varn::xferSuccess(), manager_->probeWaiting(a));
      EXPECT_TRUE(waitState(a, ds::kSuspended));
      EXPECT_EQ(statusName(ds::kSuspended), column("status", record));
      EXPECT_FALSE(fake().running(transfer));
    }
    manager_.reset();
  }
}

TEST_F(IngestEngine, SecondVariantPreparationResultsForAnotherAccountOrOfAnotherComponent) {
  makeSecond();
  varn::Asset ready = add(1, "account-2", 0), failed = add(2, "account-2", 0),
              ignored = add(3, "account-1", 0);
  for (varn::Asset a : {ready, failed, ignored}) a.setStatus(ds::kPreparing);
  auto data = [&](varn::Asset a) {
    return std::make_shared<varn::TransferData>(100 + a.getRecordId(), a,
                                                sentrava::platform::MonotonicTime());
  };
  second()->onPrepareResult(varn::xferStatus(0, varn::xfercode::kReady), data(ready));
  second()->onPrepareResult(varn::xferStatus(3, 139), data(failed));
  EXPECT_EQ(ds::kWaiting, ready.getStatus());
  EXPECT_EQ(ds::kFailed, failed.getStatus());
  EXPECT_EQ(varn::xferStatus(3, varn::xfercode::kStoredDetail177), failed.getStatusDetail());
  // Another component, or an asset no longer preparing: nothing.
  second()->onPrepareResult(MoxStatus(MoxStatusVal(3, 16, 1)), data(ignored));
  EXPECT_EQ(ds::kPreparing, ignored.getStatus());
  ready.setStatus(ds::kPaused);
  second()->onPrepareResult(varn::xferStatus(3, 139), data(ready));
  EXPECT_EQ(ds::kPaused, ready.getStatus());
}

TEST_F(IngestEngine, TextsAndValuesReachTheCatalogueInOrderOnlyFromTheSecondVariant) {
  std::mutex lock;
  std::vector<std::string> heard;
  varn::TransferCallbacks callbacks = log_.callbacks();
  callbacks.onTransferTexts = [&](uint32_t id, const std::string& a, const std::string& b) {
    std::lock_guard hold(lock);
    heard.push_back(std::to_string(id) + ":" + a + "," + b);
  };
  callbacks.onTransferValue = [&](uint32_t id, int32_t value) {
    std::lock_guard hold(lock);
    heard.push_back(std::to_string(id) + "=" + std::to_string(value));
  };
  {
    varn::IngestMgr base(varn::XferManager(api()), list_, callbacks, options_);
    base.engine()->notifyTexts(1, "a", "b");
    base.engine()->notifyValue(1, 5);
    EXPECT_FALSE(base.shutdown());  // the worker ran all it had
  }
  EXPECT_TRUE(heard.empty());
  auto engine =
      std::make_shared<varn::IngestMgrOttImpl>(varn::XferManager(api()), list_, callbacks, options_);
  varn::IngestMgr variant(engine, callbacks);
  engine->notifyTexts(1, "a", "b");
  engine->notifyValue(2, 5);
  engine->notifyTexts(3, "c", "d");
  ASSERT_TRUE(testclock::waitUntil([&] {
    std::lock_guard hold(lock);
    return heard.size() == 3;
  }));
  EXPECT_EQ((std::vector<std::string>{"1:a,b", "2=5", "3:c,d"}), heard);
}

}  // namespace

// The base engine's restore and its account changes: a sign-out, the same account again and a
// switch to another account.
namespace {

std::vector<int32_t> recordsOf(const std::vector<varn::Asset>& assets) {
  std::vector<int32_t> out;
  for (const varn::Asset& a : assets) out.push_back(a.getRecordId());
  return out;
}

TEST_F(IngestEngine, RestoreTakesTheAccountsRestorableDownloadsInStoredOrder) {
  struct Row {
    int32_t record;
    int stored;
    const char* owner;
    int32_t kind;
    int32_t position;
  };
  const std::vector<Row> rows = {
      {1, ds::kNew, "account-1", 1, 5},          {2, ds::kTransferring, "account-1", 1, 1},
      {3, ds::kFinished, "account-1", 1, 0},     {4, ds::kPaused, "account-1", 1, 3},
      {5, ds::kSuspended, "account-1", 1, 2},    {6, ds::kWaiting, "account-1", 1, 4},
      {7, ds::kWaiting, "account-2", 1, 0},      // another account's
      {8, ds::kWaiting, "account-1", 0, 0},      // the second variant's kind
      {9, ds::kFailed, "account-1", 1, 0},       {10, ds::kRemoved, "account-1", 1, 0},
      {11, ds::kWaiting, "account-1", 2, 0},     // a kind the base engine does not restore
      {12, ds::kWaiting, "account-10", 1, 0},    // an owner that only begins like the account
  };
  std::map<int32_t, varn::Asset> assets;
  for (const Row& r : rows) {
    varn::Asset a = add(r.record, r.owner, r.kind);
    a.setStatus(r.stored);
    a.setPriority(r.position);
    assets[r.record] = a;
  }
  makeManager();  // its account, account-1, restores the queue
  std::vector<varn::Asset> queued;
  manager_->listQueuedAssets(queued);
  EXPECT_EQ((std::vector<int32_t>{2, 5, 4, 6, 1}), recordsOf(queued));  // by stored position
  // 2 was running when the process ended: paused with 221. 4 stays paused, 5 suspended; the
  // first waiting download of the queue (6) starts, the other (1) waits.
  ASSERT_TRUE(waitState(assets[2], ds::kPaused));
  EXPECT_EQ(varn::xferStatus(3, varn::xfercode::kQueueFailure), assets[2].getStatusDetail());
  EXPECT_EQ(statusName(ds::kPaused), column("status", 2));
  ASSERT_TRUE(waitState(assets[6], ds::kTransferring));
  ASSERT_TRUE(waitState(assets[1], ds::kWaiting));
  EXPECT_EQ(ds::kPaused, assets[4].getStatus());
  EXPECT_EQ(ds::kSuspended, assets[5].getStatus());
  for (int32_t other : {3, 7, 8, 9, 10, 11, 12}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(manager_->isQueued(assets[other]));
    EXPECT_EQ(statusName(rows[static_cast<size_t>(other - 1)].stored), column("status", other));
  }
  EXPECT_EQ(1, fake().count(CallKind::kCreate));
}

TEST_F(IngestEngine, ASignOutDiscardsTheQueueOnlyAfterTheRunningDownloadLeftState2) {
  makeManager();
  varn::Asset a = add(1), b = add(2);
  queue(a);
  queue(b);
  ASSERT_TRUE(waitState(a, ds::kTransferring));
  ASSERT_TRUE(waitState(b, ds::kWaiting));
  manager_->setAccountId(false, "");
  manager_->engine()->waitForControl();
  EXPECT_EQ(0, manager_->queueLength());
  // Discarded while still running, the download would keep state 2 in the file; it was
  // preempted first, so a later sign-in resumes it from state 4.
  EXPECT_EQ(ds::kPaused, a.getStatus());
  EXPECT_EQ(varn::xferStatus(3, varn::xfercode::kQueueFailure), a.getStatusDetail());
  EXPECT_EQ(statusName(ds::kPaused), column("status", 1));
  EXPECT_EQ(statusName(ds::kWaiting), column("status", 2));
  EXPECT_EQ(fake().count(CallKind::kCreate), fake().count(CallKind::kDestroySession));
  EXPECT_FALSE(markerExists());
}

TEST_F(IngestEngine, TheSameAccountAgainKeepsTheQueueAndItsRunningDownload) {
  makeManager();
  varn::Asset a = add(1), b = add(2);
  queue(a);
  queue(b);
  ASSERT_TRUE(waitState(a, ds::kTransferring));
  ASSERT_TRUE(waitState(b, ds::kWaiting));
  ASSERT_TRUE(testclock::waitUntil([&] { return fake().running(fake().lastSession()); }));
  const int session = fake().lastSession();
  manager_->setAccountId(true, "account-1");
  manager_->engine()->waitForControl();
  manager_->engine()->waitForScheduler();
  EXPECT_TRUE(fake().running(session));
  EXPECT_EQ(1, fake().count(CallKind::kCreate));
  EXPECT_EQ(0, fake().count(CallKind::kDestroySession));
  EXPECT_EQ(ds::kTransferring, a.getStatus());
  EXPECT_EQ(ds::kWaiting, b.getStatus());
  EXPECT_NE(varn::xfercode::kQueueFailure, a.getStatusDetail().first.getCode());
  std::vector<varn::Asset> queued;
  manager_->listQueuedAssets(queued);
  EXPECT_EQ((std::vector<int32_t>{1, 2}), recordsOf(queued));
}

TEST_F(IngestEngine, ASwitchOfAccountSuspendsDiscardsAndRestoresTheOtherAccountsQueue) {
  makeManager();
  varn::Asset a = add(1), b = add(2);
  varn::Asset c = add(3, "account-2"), d = add(4, "account-2");
  c.setStatus(ds::kWaiting);
  c.setPriority(1);
  d.setStatus(ds::kNew);
  d.setPriority(0);
  queue(a);
  queue(b);
  ASSERT_TRUE(waitState(a, ds::kTransferring));
  ASSERT_TRUE(waitState(b, ds::kWaiting));
  manager_->setAccountId(true, "account-2");
  manager_->engine()->waitForControl();
  std::vector<varn::Asset> queued;
  manager_->listQueuedAssets(queued);
  EXPECT_EQ((std::vector<int32_t>{4, 3}), recordsOf(queued));
  // account-1's running download was preempted before its job went; both keep their rows.
  EXPECT_EQ(statusName(ds::kPaused), column("status", 1));
  EXPECT_EQ(varn::xferStatus(3, varn::xfercode::kQueueFailure), a.getStatusDetail());
  EXPECT_EQ(statusName(ds::kWaiting), column("status", 2));
  EXPECT_FALSE(manager_->isQueued(a));
  EXPECT_FALSE(manager_->isQueued(b));
  ASSERT_TRUE(waitState(d, ds::kTransferring));
  ASSERT_TRUE(waitState(c, ds::kWaiting));
  // The transferring job makes its library session after it has said so.
  ASSERT_TRUE(testclock::waitUntil([&] { return fake().count(CallKind::kCreate) >= 2; }));
  EXPECT_EQ(2, fake().count(CallKind::kCreate));
  EXPECT_EQ(1, fake().count(CallKind::kDestroySession));
}

}  // namespace
