// The content-directory service against a recording pair of transfer engines: construction,
// the catalogue requests, removal, the status translation, the events, the worker.

#include "server/catalogue/ContentDirectoryService.h"

#include "server/catalogue/CatalogueNames.h"
#include "server/catalogue/ImportTypes.h"

#include "CatalogueTestSupport.h"
#include "WaitUntil.h"
#include "common/Exceptions.h"
#include "common/MoxConfig.h"
#include "common/Uri.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>

using namespace varn;
using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusExceptionWrapper;
using orbel::mox::util::MoxStatusVal;

namespace {

// Every call of both engines, in order, as "<type>:<operation>(<argument>)".
struct EngineLog {
  std::mutex mutex;
  std::vector<std::string> calls;
  void note(const std::string& call) {
    std::lock_guard lock(mutex);
    calls.push_back(call);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
  bool has(const std::string& call) {
    std::lock_guard lock(mutex);
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
};

class RecordingEngine : public IngestManager {
 public:
  RecordingEngine(int32_t type, EngineLog& log) : type_(type), log_(log) {}
  // What the engine answers.
  std::atomic<bool> drains{true}, active{false}, queued{false}, answer{true}, mode{false};
  std::atomic<int> queuedAsked{0};  // the worker's passes (it asks engine 0 in each)
  std::set<std::string> inTransfer, jobs, pending;
  std::set<int32_t> withTransfer;  // record ids
  std::set<int32_t> transferIds;
  MoxStatus lookupAnswer = MoxStatus(MoxStatusVal(3, 16, 1049081));
  MoxStatus outputAnswer = MoxStatus(MoxStatusVal(0, 12, 0));
  std::vector<std::shared_ptr<TransferJob>> jobList;
  int32_t nextNumber = 100;

  void applySetting(int32_t value) override { note("applySetting", value); }
  bool assetOfTransfer(int32_t transfer, Asset& out) override {
    (void)out;
    return transferIds.count(transfer) != 0;
  }
  bool commandA(const Asset& a) override { return note("commandA", a.getRecordId()), answer.load(); }
  bool commandB(const Asset& a) override { return note("commandB", a.getRecordId()), answer.load(); }
  bool commandC(const Asset& a) override { return note("commandC", a.getRecordId()), answer.load(); }
  void commandByIdA(const Asset& a, int32_t, int32_t, int32_t) override {
    note("commandByIdA", a.getRecordId());
  }
  void commandByIdB(const Asset& a, int32_t, int32_t, int32_t) override {
    note("commandByIdB", a.getRecordId());
  }
  MoxStatus commandByIdC(MoxStatus& out, const Asset& a) override {
    note("commandByIdC", a.getRecordId());
    return out = MoxStatus(MoxStatusVal(0, 12, 7));
  }
  MoxStatus commandWithOutput(MoxStatus& out, const Asset& a, int32_t first, int32_t second,
                              int32_t& number) override {
    note("commandWithOutput", std::to_string(a.getRecordId()) + "," + std::to_string(first) + "," +
                                  std::to_string(second));
    number = nextNumber;
    return out = outputAnswer;
  }
  MoxStatus defaultListCommand(MoxStatus& out, const Asset& a, int32_t, int32_t) override {
    note("defaultListCommand", a.getRecordId());
    return out = MoxStatus();
  }
  bool drainTransfers() override { return note("drainTransfers", ""), drains.load(); }
  void dropJob(const std::string& id) override { note("dropJob", id); }
  void dropJobRecord(const std::string& id) override { note("dropJobRecord", id); }
  bool dropPending(const std::string& id) override { return note("dropPending", id), true; }
  bool hasActiveTransfers() override { return active; }
  bool hasQueuedTransfers() override {
    ++queuedAsked;
    return queued;
  }
  bool hasTransferFor(const Asset& a) override { return withTransfer.count(a.getRecordId()) != 0; }
  bool holdsJob(const std::string& id) override { return jobs.count(id) != 0; }
  bool holdsPending(const std::string& id) override { return pending.count(id) != 0; }
  bool isAssetInTransfer(const std::string& id) override { return inTransfer.count(id) != 0; }
  uint32_t jobCount() override { return static_cast<uint32_t>(jobList.size()); }
  bool knowsTransferId(int32_t transfer) override { return transferIds.count(transfer) != 0; }
  void listJobs(std::vector<std::shared_ptr<TransferJob>>& out) override {
    out.insert(out.end(), jobList.begin(), jobList.end());
  }
  MoxStatus lookupTransfer(MoxStatus& out, const std::string&) override { return out = lookupAnswer; }
  bool modeState() override { return mode; }
  int32_t queryAsset(const Asset& a) override { return a.getPriority(); }
  std::string requestA(std::string& out, const std::string&, const std::string&) override { return out; }
  std::string requestB(std::string& out, const std::string&, const std::string&) override { return out; }
  void resetView() override { note("resetView", ""); }
  MoxStatus restartTransfer(MoxStatus& out, const Asset& a) override {
    note("restartTransfer", a.getRecordId());
    return out = MoxStatus();
  }
  void setFlag(bool value) override { note("setFlag", value); }
  void setMode(bool value) override {
    note("setMode", value);
    mode = value;
  }
  void setSettingA(bool value) override { note("setSettingA", value); }
  void setSettingB(bool value) override { note("setSettingB", value); }
  void setStorageUnavailable(bool value) override { note("setStorageUnavailable", value); }
  void setSwitch(bool value) override { note("setSwitch", value); }
  bool settingState() override { return true; }
  std::string sourceCommandA(const std::string& r, const std::string&, const std::string&) override {
    return r;
  }
  MoxStatus sourceCommandB(MoxStatus& out, const std::string&, const std::string&) override {
    return out;
  }
  void startDownload(std::shared_ptr<AssetRecord> record, int32_t& number) override {
    note("startDownload", record->recordId);
    number = nextNumber++;
  }
  void startSession(const Asset& a, int32_t, int32_t, int32_t& number) override {
    note("startSession", a.getRecordId());
    number = nextNumber++;
  }
  void stop() override { note("stop", ""); }
  bool switchState() override { return true; }

 private:
  template <class Value>
  void note(const char* what, const Value& value) {
    std::ostringstream text;
    text << type_ << ":" << what << "(" << value << ")";
    log_.note(text.str());
  }
  int32_t type_;
  EngineLog& log_;
};

struct Job : TransferJob {
  explicit Job(Asset asset) : asset_(std::move(asset)) {}
  Asset asset() const override { return asset_; }
  Asset asset_;
};

// Every event the owner receives, as text.
struct RecordingOwner : quorvinapi::ContentDirectoryListener {
  std::mutex mutex;
  std::vector<std::string> events;
  void note(const std::string& event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
  void onContentSessionResult(int32_t id, const MoxStatus&) override {
    note("session " + std::to_string(id));
  }
  void onItemTexts(int32_t item, const std::string& a, const std::string& b) override {
    note("texts " + std::to_string(item) + " " + a + " " + b);
  }
  void onItemValue(int32_t item, int32_t value) override {
    note("value " + std::to_string(item) + " " + std::to_string(value));
  }
  void onItemBytes(int32_t item, std::shared_ptr<std::vector<uint8_t>> bytes) override {
    note("bytes " + std::to_string(item) + " " + std::to_string(bytes ? bytes->size() : 0));
  }
  void onItemObject(int32_t item, int32_t, std::shared_ptr<void>) override {
    note("object " + std::to_string(item));
  }
  void onItemStatus(int32_t item, const MoxStatus& s) override {
    note("error " + std::to_string(item) + " " + std::to_string(s.first.getCode()));
  }
  void onServiceStatus(const MoxStatus& s) override {
    note("service " + std::to_string(s.first.getCode()));
  }
  void onServiceStatusWord(int32_t value, const MoxStatus& s) override {
    note("pair " + std::to_string(value) + " " + std::to_string(s.second.value()));
  }
  void onCatalogueDate(int32_t id, const std::string& text) override {
    note("message " + std::to_string(id) + " " + text);
  }
  void onTransferProgress(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f,
                          int32_t g) override {
    std::ostringstream text;
    text << "progress " << a << " " << b << " " << c << " " << d << " " << e << " " << f << " " << g;
    note(text.str());
  }
  void onDownloadState(int32_t id, uint32_t state) override {
    note("state " + std::to_string(id) + " " + std::to_string(state));
  }
  void onQueueState(int32_t source, int32_t state, int32_t reason) override {
    note("queue " + std::to_string(source) + " " + std::to_string(state) + " " +
         std::to_string(reason));
  }
  void onTransfersActive(int32_t value) override { note("active " + std::to_string(value)); }
};

// The exception code of an unavailable list: the code of the last failed open decides it.
uint32_t unavailableListCode() {
  switch (assetListUnavailableStatus().first.getCode()) {
    case 11: return 1049105;
    case 12: return 1049106;
    default: return 1049104;
  }
}

uint32_t alCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const MoxStatusExceptionWrapper& error) {
    return error.getStatus().first.getCode();
  }
  return 0;
}

struct ServiceFixture : ::testing::Test {
  EngineLog log;
  std::map<int32_t, std::shared_ptr<RecordingEngine>> engines;
  std::vector<int32_t> madeInOrder;
  std::vector<TransferManagerHandle> sessions;
  std::vector<bool> defaultListGiven;
  RecordingOwner owner;
  std::string folder = cataloguetest::folder("service");
  std::unique_ptr<ContentDirectoryServiceDirect> service;

  void SetUp() override {
    setIngestEngineFactory([this](int32_t type, const TransferManagerHandle& session,
                                  const AssetList& defaultList, const TransferCallbacks& callbacks) {
      madeInOrder.push_back(type);
      sessions.push_back(session);
      defaultListGiven.push_back(!defaultList.isEmpty());
      this->callbacks = callbacks;
      auto engine = std::make_shared<RecordingEngine>(type, log);
      engines[type] = engine;
      return engine;
    });
    MoxConfig::set(names::kContentFolderKey, folder);
  }
  void TearDown() override {
    service.reset();
    setIngestEngineFactory(nullptr);
    MoxConfig::set(names::kContentFolderKey, std::string());
  }
  void start() { service = std::make_unique<ContentDirectoryServiceDirect>(owner, 0); }
  RecordingEngine& engine(int32_t type) { return *engines.at(type); }

  // A download asset of the default list, through the calls a download request makes.
  int32_t download(int32_t sourceType = 1, const std::string& title = "Title") {
    EXPECT_TRUE(service->capabilityA());
    EXPECT_TRUE(service->capabilityB());
    AssetInfoRecord record;
    record.setExtraKind(sourceType);
    service->reserveRecordId(names::kDefaultList, record);
    ContentDirectoryServiceDirect::CatalogueEntry entry = {{"title", title}, {"genre", "drama"}};
    service->addAsset(names::kDefaultList, record, entry);
    return record.getRecordId();
  }
  Asset asset(int32_t id) {
    Asset found;
    service->library()->findByRecordIdInAll(static_cast<uint32_t>(id), found);
    return found;
  }
  TransferCallbacks callbacks;
};

TEST_F(ServiceFixture, ConstructionMakesTheLibraryThenEngineOneThenEngineZero) {
  start();
  EXPECT_EQ((std::vector<int32_t>{1, 0}), madeInOrder);
  ASSERT_EQ(2u, sessions.size());
  EXPECT_TRUE(sessions[0] == sessions[1]);  // one transfer session for both
  EXPECT_EQ((std::vector<bool>{true, true}), defaultListGiven);
  EXPECT_TRUE(callbacks.onTransferError && callbacks.onTransferValue);
  EXPECT_EQ(folder, service->contentFolder());
  EXPECT_TRUE(service->contentFolderConfigured());
  EXPECT_FALSE(service->catalogsFolderFailed());
  EXPECT_EQ("3\n", cataloguetest::sqliteShell(folder + "/catalogs/catalogue.db",
                                              "PRAGMA user_version"));
  AssetList list;
  for (const char* name : {names::kDefaultList, names::kVodList, names::kLinearList,
                           names::kLinearEventList, names::kQueryList})
    EXPECT_EQ(0u, service->library()->getList(name, list).first.getSeverity()) << name;
  EXPECT_TRUE(log.take().empty());  // the content folder was there: no engine was told
}

TEST_F(ServiceFixture, AContentFolderThatCannotBeMadeMarksBothEnginesAndLeavesTheListUnopened) {
  testsupport::writeFile(folder + "/file", "x");
  MoxConfig::set(names::kContentFolderKey, folder + "/file/content");
  start();
  EXPECT_EQ((std::vector<std::string>{"0:setStorageUnavailable(1)", "1:setStorageUnavailable(1)"}),
            log.take());
  EXPECT_TRUE(service->catalogsFolderFailed());
  AssetList list;
  EXPECT_EQ(3u, service->library()->getList(names::kDefaultList, list).first.getSeverity());
  EXPECT_EQ(0u, service->library()->getList(names::kVodList, list).first.getSeverity());
  AssetInfoRecord record;
  EXPECT_EQ(unavailableListCode(),
            alCodeOf([&] { service->reserveRecordId(names::kDefaultList, record); }));
}

TEST_F(ServiceFixture, WithoutTheKeyTheFoldersComeFromTheUserDataPaths) {
  MoxConfig::set(names::kContentFolderKey, std::string());
  start();
  EXPECT_FALSE(service->contentFolderConfigured());
  EXPECT_EQ(getUserDataFile(), service->contentFolder());
  EXPECT_TRUE(testsupport::exists(*MoxConfig::getBaseDirectory() + "/catalogs/catalogue.db"));
}

TEST_F(ServiceFixture, ADownloadRequestReservesAddsAndStartsOnTheAssetsEngine) {
  start();
  const int32_t id = download(1);
  const std::string idText = std::to_string(id);
  Asset added = asset(id);
  ASSERT_FALSE(added.isEmpty());
  EXPECT_EQ(folder + "/" + idText, added.getPath());
  EXPECT_EQ(folder + "/" + idText + "/" + idText + ".m3u8", added.getExtraText4());
  EXPECT_TRUE(testsupport::exists(folder + "/" + idText));
  EXPECT_EQ("Title", added.getTitle());
  EXPECT_EQ("drama", added.getCategory());
  std::string transfer;
  service->startTransfer("http://origin/a.m3u8", added.getImportUrl(), transfer, 0, 0);
  EXPECT_EQ("100", transfer);
  EXPECT_EQ((std::vector<std::string>{"1:startDownload(" + idText + ")"}), log.take());
  // A second source URI for a download that has one already is refused.
  EXPECT_EQ(1u, alCodeOf([&] {
              service->startTransfer("http://other", added.getImportUrl(), transfer, 0, 0);
            }));
  // Retry: the engine holds a transfer, so it restarts and the number is 0.
  engine(1).withTransfer.insert(id);
  service->startTransfer("", added.getImportUrl(), transfer, 0, 0);
  EXPECT_EQ("0", transfer);
  EXPECT_EQ((std::vector<std::string>{"1:restartTransfer(" + idText + ")"}), log.take());
  // No transfer and not new: (3, 12, 153).
  engine(1).withTransfer.clear();
  added.setStatus(2);
  EXPECT_EQ(153u, alCodeOf([&] {
              service->startTransfer("", added.getImportUrl(), transfer, 0, 0);
            }));
  // A record without object id only reserves, with consecutive numbers.
  AssetInfoRecord a, b;
  ContentDirectoryServiceDirect::CatalogueEntry none;
  service->addAsset(names::kDefaultList, a, none);
  service->addAsset(names::kDefaultList, b, none);
  EXPECT_EQ(a.getRecordId() + 1, b.getRecordId());
}

TEST_F(ServiceFixture, AMemoryOnlyListCreatesAnAssetAndStartsASession) {
  start();
  AssetInfoRecord record;
  record.setExtraKind(0);
  ContentDirectoryServiceDirect::CatalogueEntry entry;
  service->addAsset(names::kVodList, record, entry);
  EXPECT_EQ(std::string(names::kVodList) + "/id_" + std::to_string(record.getRecordId()),
            record.getAssetId());
  std::string transfer;
  service->startTransfer("http://origin/live", record.getImportUrl(), transfer, 3, 4);
  EXPECT_EQ("100", transfer);
  EXPECT_EQ((std::vector<std::string>{"0:startSession(" + std::to_string(record.getRecordId()) + ")"}),
            log.take());
}

TEST_F(ServiceFixture, TheRecordIdFamilyAndThePerAssetFamily) {
  start();
  const int32_t id = download(1);
  const std::string idText = std::to_string(id);
  EXPECT_EQ(1049095u, alCodeOf([&] { service->assetCommandByIdB("12a", 0, 0, 0); }));
  EXPECT_EQ(1049081u, alCodeOf([&] { service->assetCommandByIdB("99999", 0, 0, 0); }));
  service->assetCommandByIdB(idText, 1, 2, 3);
  EXPECT_EQ((std::vector<std::string>{"1:commandByIdB(" + idText + ")"}), log.take());
  EXPECT_EQ(MoxStatus(MoxStatusVal(3, 16, 1049080)), service->assetCommandByIdC(idText));
  engine(1).withTransfer.insert(id);
  EXPECT_TRUE(service->hasTransferFor(static_cast<uint32_t>(id)));
  EXPECT_EQ(MoxStatus(MoxStatusVal(0, 12, 7)), service->assetCommandByIdC(idText));
  log.take();

  AssetInfoRecord record;
  record.setImportUrl(asset(id).getImportUrl());
  EXPECT_TRUE(service->assetCommandA(record));
  EXPECT_TRUE(service->assetCommandB(record));
  EXPECT_TRUE(service->assetCommandC(record));
  EXPECT_EQ((std::vector<std::string>{"1:commandA(" + idText + ")", "1:commandB(" + idText + ")",
                                      "1:commandC(" + idText + ")"}),
            log.take());
  engine(1).answer = false;
  EXPECT_EQ(1049091u, alCodeOf([&] { service->assetCommandB(record); }));
  AssetInfoRecord unknown;
  unknown.setImportUrl("nothing");
  EXPECT_TRUE(service->assetCommandA(unknown));  // no such asset: nothing is done
  EXPECT_TRUE(log.take().size() == 1);
  EXPECT_EQ(1049080u, alCodeOf([&] { service->assetQuery(unknown); }));
}

TEST_F(ServiceFixture, RemovalDropsTheJobsAndRefusesAssetsInTransfer) {
  start();
  const int32_t a = download(1), b = download(0), c = download(1);
  const std::string aText = std::to_string(a), bText = std::to_string(b), cText = std::to_string(c);
  engine(1).inTransfer.insert(aText);
  EXPECT_EQ(1049103u, alCodeOf([&] { service->removeAsset(aText); }));
  EXPECT_FALSE(asset(a).isEmpty());
  engine(0).jobs.insert(bText);
  service->removeAsset(bText);
  EXPECT_EQ((std::vector<std::string>{"0:dropJob(" + bText + ")", "0:dropJobRecord(" + bText + ")"}),
            log.take());
  EXPECT_TRUE(asset(b).isEmpty());
  EXPECT_FALSE(testsupport::exists(folder + "/" + bText));
  engine(1).pending.insert(cText);
  service->removeAsset(cText);
  EXPECT_EQ((std::vector<std::string>{"1:dropPending(" + cText + ")"}), log.take());
  EXPECT_EQ(1049081u, alCodeOf([&] { service->removeAsset("all"); }));
  EXPECT_EQ("1\n", cataloguetest::sqliteShell(folder + "/catalogs/catalogue.db",
                                              "SELECT count(*) FROM Assets"));
}

TEST_F(ServiceFixture, ARemovalOutsideTheContentFolderIsRefusedAndRemovesNothing) {
  start();
  const int32_t id = download(1);
  const std::string outside = cataloguetest::folder("elsewhere");
  testsupport::writeFile(outside + "/precious", "x");
  asset(id).setPath(outside);
  EXPECT_EQ(1049103u, alCodeOf([&] { service->removeAsset(std::to_string(id)); }));
  EXPECT_EQ("x", testsupport::readFile(outside + "/precious"));
  EXPECT_FALSE(asset(id).isEmpty());
}

TEST_F(ServiceFixture, AllWithAnEngineThatDoesNotDrainRemovesNothing) {
  start();
  const int32_t a = download(0), b = download(1);
  engine(1).drains = false;
  EXPECT_EQ(1049078u, alCodeOf([&] { service->removeAsset("ALL"); }));
  EXPECT_FALSE(asset(a).isEmpty());
  EXPECT_FALSE(asset(b).isEmpty());
  EXPECT_FALSE(deferredStatusWrites());  // flushed on the way out
  EXPECT_EQ((std::vector<std::string>{"0:drainTransfers()", "1:drainTransfers()"}), log.take());
  // Both drain: everything not in transfer goes; the one in transfer stays and is reported.
  engine(1).drains = true;
  engine(0).inTransfer.insert(std::to_string(a));
  EXPECT_EQ(1049078u, alCodeOf([&] { service->removeAsset("ALL"); }));
  EXPECT_FALSE(asset(a).isEmpty());
  EXPECT_TRUE(asset(b).isEmpty());
  engine(0).inTransfer.clear();
  service->deleteAll(0);
  EXPECT_TRUE(asset(a).isEmpty());
}

TEST_F(ServiceFixture, PerSourceOperationsAndTheirCombinedAnswers) {
  start();
  const int32_t a = download(0), b = download(1);
  engine(0).jobList = {std::make_shared<Job>(asset(a))};
  engine(1).jobList = {std::make_shared<Job>(asset(b)), std::make_shared<Job>(asset(b))};
  EXPECT_EQ(3u, service->countTransfers(4));
  EXPECT_EQ(2u, service->countTransfers(1));
  ContentDirectoryServiceDirect::Jobs jobs;
  service->listTransfers(4, jobs);
  ASSERT_EQ(3u, jobs.size());
  EXPECT_EQ(a, jobs[0]->asset().getRecordId());
  std::vector<quorvinapi::CatalogueAssetRecord> queue = service->queueContents(4);
  ASSERT_EQ(3u, queue.size());
  EXPECT_EQ(b, queue[2].assetId);
  EXPECT_EQ(1, queue[2].sourceType);

  service->setProgressReportStep(4, 5);
  EXPECT_EQ((std::vector<std::string>{"0:setFlag(1)", "1:setFlag(1)"}), log.take());
  service->enableSwitch0(1);
  service->disableSwitch0(4);
  service->enableSwitch1(0);
  service->enableSwitch1(0);  // already on: nothing
  service->disableSwitch1(1);  // only for 0
  service->enableSwitch2(4);
  EXPECT_EQ((std::vector<std::string>{"1:setSettingB(1)", "0:setSettingB(0)", "1:setSettingB(0)",
                                      "0:setMode(1)", "0:setSwitch(1)", "1:setSwitch(1)"}),
            log.take());
  EXPECT_EQ("0", *MoxConfig::optionalString(names::kSettingBKey, ""));
  EXPECT_TRUE(service->isModeOn(0));
  EXPECT_FALSE(service->isModeOn(1));
  service->disableSettingA();
  EXPECT_EQ((std::vector<std::string>{"0:setSettingA(1)", "0:setSettingB(1)"}), log.take());

  MoxStatus out;
  engine(1).lookupAnswer = MoxStatus(MoxStatusVal(0, 12, 0));
  EXPECT_EQ(MoxStatus(MoxStatusVal(0, 12, 0)), service->lookupTransfer(out, 4, "x"));
  engine(1).lookupAnswer = MoxStatus(MoxStatusVal(3, 16, 1049081));
  EXPECT_EQ(MoxStatus(MoxStatusVal(3, 16, 1049081)), service->lookupTransfer(out, 4, "x"));
}

TEST_F(ServiceFixture, AnUnknownSourceTypeAnswersTheGenericFailure) {
  start();
  EXPECT_EQ(1049076u, alCodeOf([&] { service->countTransfers(2); }));
  ContentDirectoryServiceDirect::Jobs jobs;
  EXPECT_EQ(1049076u, alCodeOf([&] { service->listTransfers(3, jobs); }));
  EXPECT_EQ(1049076u, alCodeOf([&] { service->switchSourceOn(7); }));
  EXPECT_EQ(1049076u, alCodeOf([&] { service->setSourceFlag(-1, true); }));
  EXPECT_FALSE(service->sourceState(2));
  EXPECT_FALSE(service->isSettingActive(9));
  // An asset whose kind names no engine.
  const int32_t id = download(3);
  engine(0).jobs.insert(std::to_string(id));
  EXPECT_EQ(1049076u, alCodeOf([&] { service->assetCommandByIdA(std::to_string(id), 0, 0, 0); }));
  EXPECT_FALSE(asset(id).isEmpty());
}

TEST_F(ServiceFixture, LibraryStatusesBecomeTheirExceptions) {
  start();
  struct Case {
    uint32_t libraryCode, alCode;
  };
  for (const Case& c : {Case{3, 1049081}, {8, 1049103}, {4, 1049104}, {10, 1049104},
                        {11, 1049105}, {12, 1049106}, {101, 1049107}, {7, 1049076}}) {
    const MoxStatus library(MoxStatusVal(3, 14, c.libraryCode));
    try {
      service->throwForLibraryStatus(library);
      ADD_FAILURE();
    } catch (const MoxStatusExceptionWrapper& error) {
      EXPECT_EQ(MoxStatus(MoxStatusVal(3, 16, c.alCode), library.second), error.getStatus())
          << c.libraryCode;
    }
    EXPECT_EQ(MoxStatus(MoxStatusVal(3, 16, c.alCode), library.second),
              service->exceptionStatusForLibraryStatus(library));
  }
}

TEST_F(ServiceFixture, TheRevisionCountsOnlyDownloadChanges) {
  start();
  ContentDirectoryServiceDirect::Records records;
  EXPECT_EQ("0", service->getAssets("0", records));
  EXPECT_TRUE(records.empty());
  const int32_t id = download(1);
  const int32_t afterAdd = service->downloadListRevision();
  EXPECT_GT(afterAdd, 0);
  AssetInfoRecord vod;
  ContentDirectoryServiceDirect::CatalogueEntry entry;
  service->addAsset(names::kVodList, vod, entry);
  Asset memory;
  service->library()->findByRecordIdInAll(static_cast<uint32_t>(vod.getRecordId()), memory);
  memory.setStatus(3);
  EXPECT_EQ(afterAdd, service->downloadListRevision());
  Asset download = asset(id);
  download.setStatus(4);
  download.setPriority(2);
  download.setExpiresAt("2030-01-01");
  EXPECT_EQ(afterAdd + 3, service->downloadListRevision());
  EXPECT_EQ(std::to_string(afterAdd + 3), service->getAssets(names::kDefaultList, records));
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(id, records[0].getRecordId());
  EXPECT_EQ("DOWNLOADING", records[0].getStatus());
  EXPECT_EQ(1u, records[0].getSizeKiB() + 1);  // size 0 before any transfer
  EXPECT_EQ(unavailableListCode(), alCodeOf([&] { service->getAssets("nothing", records); }));
}

TEST_F(ServiceFixture, EventsReachTheOwnerAndTheErrorFilterDropsTwoCodes) {
  start();
  callbacks.onTransferStatus(-5, 1, TransferStatus::Completed);
  callbacks.onTransferProgress(7, (uint64_t(1) << 32) | 2, 3, 4, 5);
  for (MoxStatusVal word : {MoxStatusVal(3, 12, 133), MoxStatusVal(1, 12, 100),
                            MoxStatusVal(3, 12, 134), MoxStatusVal(3, 14, 133)})
    callbacks.onTransferError(9, MoxStatus(word));
  callbacks.onQueueStateChanged(QuorvinTypes::SourceType::HomeDevice, QuorvinTypes::QueueState::Running,
                                QuorvinTypes::SuspendReason::Storage);
  callbacks.onTransferMessage(3, "2030-01-01T00:00:00");
  callbacks.onTransferTexts(4, "a", "b");
  callbacks.onTransferValue(5, 6);
  callbacks.onServiceStatus(MoxStatus(MoxStatusVal(3, 12, 9)));
  const uint8_t bytes[3] = {1, 2, 3};
  callbacks.onTransferChunk(6, 0, bytes, 3);
  callbacks.onTransferData(8, std::make_shared<std::vector<uint8_t>>(2), 2);
  callbacks.onTransferStatusPair(2, MoxStatusVal(1), MoxStatusVal(77));
  EXPECT_EQ((std::vector<std::string>{
                "state -5 5", "progress 7 2 1 3 0 4 5", "error 9 134", "error 9 133",
                "queue 1 1 3", "message 3 2030-01-01T00:00:00", "texts 4 a b", "value 5 6",
                "service 9", "bytes 6 3", "bytes 8 2", "pair 2 77"}),
            owner.take());
}

TEST_F(ServiceFixture, TheWorkerTellsTheOwnerWhileTransfersRunAndJoinsAtOnce) {
  // The worker's own period is an hour: every pass here is one the test wakes.
  service = std::make_unique<ContentDirectoryServiceDirect>(
      owner, 0, ContentDirectoryServiceDirect::Options{std::chrono::hours(1)});
  std::atomic<int>& passes = engine(0).queuedAsked;
  // Waking the worker makes one more pass; the passes run one after the other on its thread,
  // so once pass n + 1 has begun, pass n has told the owner what it tells.
  auto pass = [&] {
    const int before = passes;
    service->wakeWorker();
    ASSERT_TRUE(testclock::waitUntil([&] { return passes > before; }));
  };
  pass();
  pass();
  EXPECT_TRUE(owner.take().empty());  // nothing queued: nothing told
  engine(0).queued = true;
  pass();
  pass();
  const std::vector<std::string> told = owner.take();  // at least the pass before the last
  ASSERT_FALSE(told.empty());
  for (const std::string& event : told) EXPECT_EQ("active 1", event);
  service->setNotifyWhileActive(false);
  pass();
  owner.take();  // a pass that read the switch before it changed
  pass();
  pass();
  EXPECT_TRUE(owner.take().empty());
  // Releasing the service wakes the worker from its hour-long wait and joins it.
  std::atomic<bool> released{false};
  std::thread release([&] {
    service.reset();
    released = true;
  });
  EXPECT_TRUE(testclock::waitUntil([&] { return released.load(); }));
  release.join();
  EXPECT_TRUE(owner.take().empty());
}

TEST_F(ServiceFixture, MetadataPlaybackAndSidecarRequests) {
  start();
  const int32_t id = download(1);
  MoxStatus out;
  EXPECT_EQ(MoxStatus(), service->setAssetExtraText5(out, static_cast<uint32_t>(id), "{\"a\":1}"));
  EXPECT_EQ(base64Encode("{\"a\":1}"), asset(id).getExtraText5());
  const std::string wrapped = base64Encode(std::string(names::kWrappedTextPrefix) + "{}");
  service->setAssetExtraText5(out, static_cast<uint32_t>(id), wrapped);
  EXPECT_EQ(wrapped, asset(id).getExtraText5());
  EXPECT_EQ(MoxStatus(MoxStatusVal(3, 16, 1049081), MoxStatusVal(3, 14, 3)),
            service->setAssetExtraText5(out, 99999, "x"));

  asset(id).setPlaybackUri("http://127.0.0.1/p.m3u8");
  AssetInfoRecord record;
  record.setRecordId(static_cast<uint32_t>(id));
  EXPECT_EQ(100, service->assetCommandWithOutput(record, 1, 2));
  EXPECT_TRUE(log.has("1:commandWithOutput(" + std::to_string(id) + ",2,1)"));
  EXPECT_EQ("http://127.0.0.1/p.m3u8", service->playbackUriOf(static_cast<uint32_t>(id)));
  engine(1).outputAnswer = MoxStatus(MoxStatusVal(3, 12, 105));
  EXPECT_EQ(105u, alCodeOf([&] { service->assetCommandWithOutput(record, 1, 2); }));
  record.setRecordId(99999);
  EXPECT_EQ(106u, alCodeOf([&] { service->assetCommandWithOutput(record, 1, 2); }));

  const std::string written = service->writeAssetSidecar(static_cast<uint32_t>(id), "rules");
  EXPECT_EQ("rules\n", testsupport::readFile(written));
  EXPECT_EQ("", service->writeAssetSidecar(99999, "rules"));
}

TEST_F(ServiceFixture, TheApiObjectsViewMapsOntoTheCatalogue) {
  start();
  quorvinapi::ContentDirectory& directory = *service;
  quorvinapi::ContentRequestRecord request;
  request.sourceType = 1;
  directory.createAssetRecord(request);
  MoxStatus status;
  directory.prepareRequest(status, request, {{"title", "T"}});
  EXPECT_EQ(std::to_string(request.assetId), request.keyText);
  EXPECT_EQ(std::to_string(request.assetId) + names::kImportUrlSuffix, request.requestText);
  EXPECT_EQ("100", directory.startSession("http://origin/x.m3u8", request.requestText, 0, ""));
  quorvinapi::CatalogueAssetRecord record;
  EXPECT_EQ(0u, directory.readAssetRecord(request.assetId, record).first.getSeverity());
  EXPECT_EQ(request.assetId, record.assetId);
  EXPECT_EQ(1, record.sourceType);
  EXPECT_EQ(1, record.state);
  EXPECT_EQ(3u, directory.readAssetRecord(99999, record).first.getSeverity());
  std::vector<quorvinapi::CatalogueAssetRecord> assets;
  EXPECT_EQ(0u, directory.queryCatalogue("assets.all", assets).first.getSeverity());
  EXPECT_EQ(1u, assets.size());
  std::vector<quorvinapi::ContentRecord> records;
  directory.queryAssets("assets.all", records);
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(request.assetId, records[0].getRecordId());
  directory.releaseSessionByText(request.keyText);
  EXPECT_EQ(3u, directory.readAssetRecord(request.assetId, record).first.getSeverity());
  directory.shutdownSessions();
  directory.shutdownSources();
  EXPECT_TRUE(log.has("0:stop()") && log.has("1:stop()"));
}

}  // namespace
