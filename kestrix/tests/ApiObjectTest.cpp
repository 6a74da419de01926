// The API implementation object over a fake content directory: start and stop, "Init", content
// sessions (also racing their results on other threads), downloads, catalogue queries,
// download-policy switches and the content directory's events.

#include "FakeContentDirectory.h"

#include "common/Uri.h"
#include "kestrix/QuorvinAPIImplementation.h"
#include "server/api/RequestUrl.h"
#include "server/platform/InstallationChecker.h"
#include "server/power/KeepAwakeController.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace quorvinapi;
using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusVal;

namespace {

constexpr uint32_t kNotStartedWord = 0xFE000000u | (16u << 21) | 1049084u;

struct ApiFixture : ::testing::Test {
  RecordingCallbacks callbacks;
  std::shared_ptr<FakeContentDirectory> directory = std::make_shared<FakeContentDirectory>();
  std::shared_ptr<QuorvinAPIImplementation> api;

  void SetUp() override {
    setContentDirectoryFactory([this](ContentDirectoryListener& owner) {
      directory->owner = &owner;
      return directory;
    });
    api = std::make_shared<QuorvinAPIImplementation>(&callbacks, false, "testbrand", 1);
  }
  void TearDown() override {
    api->stop();
    setContentDirectoryFactory(nullptr);
  }
  ContentSessionCallbackResult open(ContentSessionRequest request = {}) {
    return api->openContentSession(request);
  }
  template <class Params>
  static Args<Params> args(Params params) {
    Args<Params> a;
    a.params = std::move(params);
    return a;
  }
};

InitObjectStruct version(const std::string& text) { return InitObjectStruct{text}; }

TEST_F(ApiFixture, InitAnswersTheVersionTable) {
  ASSERT_EQ(0u, api->startFull().first.getSeverity());
  struct Case {
    std::string text;
    int severity;
    int32_t state;
  } cases[] = {{"10.1", 0, 0}, {"10.0", 0, 0},   {"10.2", 0, 1},  {"11.0", 0, 1},
               {"9.9", 0, 1},  {"10.1.7", 0, 0}, {"10.-5", 0, 0}, {"+10.1", 0, 0},
               {"", 0, 0},     {"10", 3, 5},     {"10.", 3, 5},   {"10..1", 3, 5},
               {"abc", 3, 5},  {"10.x", 3, 5},   {" 10.1", 3, 5}, {"99999999999.1", 3, 5}};
  for (const Case& c : cases) {
    InitCallbackResult result = api->init(version(c.text));
    EXPECT_EQ(c.severity, result.header.severity) << c.text;
    EXPECT_EQ(c.state, result.state) << c.text;
    if (c.severity == 3) EXPECT_EQ(1049095u, result.header.status.statusValue & 0x1FFFFF) << c.text;
    InitCallbackResult basic = api->initBasic(version(c.text));
    EXPECT_EQ(c.severity, basic.header.severity) << c.text;
    EXPECT_EQ(c.severity == 3 ? 5 : c.state == 1 ? 1 : 3, basic.state) << c.text;
    EXPECT_FALSE(basic.initResultText.has_value());
  }
  api->stop();
  InitCallbackResult stopped = api->init(version("12.0"));
  EXPECT_EQ(kNotStartedWord, stopped.header.status.statusValue);
  EXPECT_EQ(1, stopped.state);
}

TEST_F(ApiFixture, AFailedInitKeepsTheServicesAnsweringNotStarted) {
  api->startFull();
  Args<InitObjectStruct> bad = args(version("abc"));
  EXPECT_EQ(3, api->init(0, bad).header.severity);
  Args<InitObjectStruct> good = args(version("10.1"));
  EXPECT_EQ(kNotStartedWord, api->init(0, good).header.status.statusValue);
}

TEST_F(ApiFixture, WithoutAContentDirectoryEveryOperationThatNeedsItAnswersNotStarted) {
  setContentDirectoryFactory([](ContentDirectoryListener&) { return nullptr; });
  ASSERT_EQ(0u, api->startFull().first.getSeverity());       // a full start that found none
  EXPECT_EQ(0, api->init(version("10.1")).header.severity);  // Init itself goes on
  EXPECT_EQ(kNotStartedWord, open().header.status.statusValue);
  auto assetId = args(DownloadingObjectStruct{5});
  EXPECT_EQ(kNotStartedWord, api->downloadCommand(assetId).header.status.statusValue);
  EXPECT_EQ(kNotStartedWord, api->readAsset(assetId).header.status.statusValue);
  auto count = args(AssetCountObjectStruct{});
  EXPECT_EQ(kNotStartedWord, api->countAssets(count).header.status.statusValue);
  auto list = args(AssetListObjectStruct{});
  EXPECT_EQ(kNotStartedWord, api->listAssets(list).header.status.statusValue);
  auto step = args(ProgressReportStepObjectStruct{});
  EXPECT_EQ(kNotStartedWord, api->setProgressReportStep(step).header.status.statusValue);
  auto policy = args(DownloadPolicyObjectStruct{std::nullopt, {{1, true}}});
  EXPECT_EQ(kNotStartedWord, api->setDownloadPolicy(policy).header.status.statusValue);
  auto request = args(DownloadRequestObjectStruct{});
  EXPECT_EQ(kNotStartedWord, api->requestDownload(request).header.status.statusValue);
  auto info = args(AssetInfoObjectStruct{});
  EXPECT_EQ(kNotStartedWord, api->assetInfo(info).header.status.statusValue);
}

TEST_F(ApiFixture, AFullStartWithoutAFactoryCreatesTheCatalogue) {
  setContentDirectoryFactory(nullptr);
  ASSERT_EQ(0u, api->startFull().first.getSeverity());
  EXPECT_EQ(0, api->init(version("10.1")).header.severity);
  auto count = args(AssetCountObjectStruct{});
  GetAssetsCountCallbackResult counted = api->countAssets(count);
  EXPECT_EQ(0, counted.header.severity);
  EXPECT_EQ(0, counted.count);
  auto list = args(AssetListObjectStruct{});
  EXPECT_EQ(0, api->listAssets(list).header.severity);
  auto missing = args(DownloadingObjectStruct{424242});
  EXPECT_EQ(1049081u, api->readAsset(missing).header.status.statusValue & 0x1FFFFF);
  auto step = args(ProgressReportStepObjectStruct{});
  EXPECT_EQ(0, api->setProgressReportStep(step).header.severity);
}

TEST_F(ApiFixture, StopShutsTheDirectoryDownInOrderAndDropsQueuedEvents) {
  api->startFull();
  api->onDownloadState(3, 1);  // queued: Init has not released the queue
  api->stop();
  EXPECT_EQ((std::vector<std::string>{"shutdownSessions", "shutdownSources"}), directory->calls());
  api->releaseNotificationQueue();
  EXPECT_TRUE(callbacks.events().empty());
}

TEST_F(ApiFixture, DownloadAndQueueEventsWaitForInitAndKeepTheirOrder) {
  api->startFull();
  api->onDownloadState(3, 1);
  api->onQueueState(2, 1, 4);
  api->onDownloadState(4, 0);  // a word of 0 tells nothing
  EXPECT_TRUE(callbacks.events().empty());
  Args<InitObjectStruct> init = args(version("10.1"));
  api->init(0, init);
  EXPECT_EQ((std::vector<std::string>{"download(3,2)", "queue(2,1)"}), callbacks.events());
  api->onDownloadState(5, 3);  // after the release: at once
  EXPECT_EQ("download(5,4)", callbacks.events().back());
}

TEST_F(ApiFixture, SessionIdsCountFromOneAndADoneResultAnswersWithTheData) {
  api->startFull();
  directory->onStart = [&](int32_t id) {
    directory->owner->onContentSessionResult(id, sessionDoneStatus());
  };
  ContentSessionCallbackResult first = open();
  EXPECT_EQ(1u, first.sessionId);
  EXPECT_EQ(0, first.header.severity);
  ASSERT_TRUE(first.sessionInfo && first.sessionInfo->sessionList);
  EXPECT_EQ("result-text", first.sessionInfo->sessionText.value_or(""));
  EXPECT_EQ((std::vector<std::string>{base64Encode("ab"), base64Encode("xyz")}),
            *first.sessionInfo->sessionList);
  EXPECT_EQ(2u, open().sessionId);
  EXPECT_TRUE(callbacks.events().empty());
  ContentSessionRequest given;
  given.sessionId = 40;
  EXPECT_EQ(40u, open(given).sessionId);
  EXPECT_EQ(3u, open().sessionId);  // the counter did not move
}

TEST_F(ApiFixture, ADataResultAlsoTellsThePageAndAFailureStopsTheSession) {
  api->startFull();
  directory->onStart = [&](int32_t id) {
    directory->owner->onContentSessionResult(id, sessionDataStatus());
  };
  EXPECT_EQ(1, open().header.severity);
  EXPECT_EQ((std::vector<std::string>{"data(1,0)"}), callbacks.events());
  directory->onStart = [&](int32_t id) {
    directory->owner->onContentSessionResult(id, sessionFailedStatus());
  };
  ContentSessionCallbackResult failed = open();
  EXPECT_EQ(sessionFailedStatus().first.value(), failed.header.status.statusValue);
  EXPECT_TRUE(directory->called("stopSession(0,2)"));
}

TEST_F(ApiFixture, ALateFailureIsToldAsALostSession) {
  api->startFull();
  directory->onStart = [&](int32_t id) {
    directory->owner->onContentSessionResult(id, sessionDoneStatus());
  };
  open();
  directory->owner->onContentSessionResult(1, sessionFailedStatus());
  EXPECT_EQ("status(1," + std::to_string(sessionLostStatus().first.value()) + ")",
            callbacks.events().back());
  ResultHeader closed;
  api->QuorvinAPIImpl::closeContentSession(closed, 1);
  EXPECT_EQ(0, closed.severity);
  EXPECT_TRUE(directory->called("releaseSessionByText(text1)"));
  size_t before = callbacks.events().size();
  directory->owner->onContentSessionResult(1, sessionFailedStatus());  // closed: nothing
  EXPECT_EQ(before, callbacks.events().size());
}

TEST_F(ApiFixture, KindThreeWithoutAnItemHandleStopsNothing) {
  api->startFull();
  ContentSessionRequest request;
  request.kind = 3;
  ContentSessionCallbackResult result = open(request);
  EXPECT_EQ(0u, result.sessionId);
  EXPECT_EQ(1049095u, result.header.status.statusValue & 0x1FFFFF);
  EXPECT_FALSE(directory->called("stopSession"));
}

TEST_F(ApiFixture, AResultThatNeverComesFailsTheOpenAfterTheTimeOutAndLaterOpensGoOn) {
  api->startFull();
  api->setOpenTimeout(std::chrono::milliseconds(50));
  ContentSessionCallbackResult lost = open();
  EXPECT_EQ(sessionFailedStatus().first.value(), lost.header.status.statusValue);
  EXPECT_TRUE(directory->called("stopSession(0,1)"));
  directory->onStart = [&](int32_t id) {
    directory->owner->onContentSessionResult(id, sessionDoneStatus());
  };
  EXPECT_EQ(0, open().header.severity);
  directory->owner->onContentSessionResult(1, sessionDoneStatus());  // late: a notification
  EXPECT_EQ("status(1," + std::to_string(sessionDoneStatus().first.value()) + ")",
            callbacks.events().back());
}

TEST_F(ApiFixture, OpensRacingResultsAndDoubleResultsFromOtherThreadsEndCleanly) {
  api->startFull();
  api->setOpenTimeout(std::chrono::milliseconds(2000));
  std::vector<std::future<void>> reporters;
  std::mutex reportersMutex;
  directory->onStart = [&](int32_t id) {
    std::lock_guard lock(reportersMutex);
    reporters.push_back(std::async(std::launch::async, [this, id] {
      directory->owner->onContentSessionResult(id, sessionDoneStatus());
      directory->owner->onContentSessionResult(id, sessionDoneStatus());  // a second result
    }));
  };
  std::vector<std::thread> openers;
  std::atomic<int> succeeded{0};
  for (int t = 0; t < 4; ++t)
    openers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) succeeded += open().header.severity == 0;
    });
  for (auto& opener : openers) opener.join();
  {
    std::lock_guard lock(reportersMutex);
    for (auto& reporter : reporters) reporter.get();
  }
  EXPECT_EQ(40, succeeded.load());
  EXPECT_EQ(40u, callbacks.events().size());  // every second result told, once
}

DownloadRequestObjectStruct downloadRecord() {
  DownloadRequestObjectStruct record;
  record.source = 2;
  record.contentEnum2 = 2;
  record.contentText1 = "t4";
  record.contentText4 = "host7";
  record.downloadNumber = 9;
  record.url = "http://cdn.example/a b";
  record.metadata = R"({"fields":{"title":"News"}})";
  return record;
}

TEST_F(ApiFixture, RequestDownloadBuildsTheUrlAndTheBase64Attributes) {
  api->startFull();
  auto request = args(downloadRecord());
  DownloadManagerCallbackResult result = api->requestDownload(request);
  ASSERT_EQ(0, result.header.severity);
  EXPECT_EQ(700, result.assetId.value_or(0));
  EXPECT_EQ(base64Encode("News"), directory->lastAttributes["title"]);
  EXPECT_EQ(base64Encode("9"), directory->lastAttributes["downloadNumber"]);
  StreamRequestFields fields = readRequestUrl(directory->lastUrl);
  EXPECT_EQ("host7", fields[kStreamRequestHostField]);
  EXPECT_EQ("http://cdn.example/a b", fields[0]);
  EXPECT_EQ("t4", fields[2]);
  EXPECT_TRUE(directory->called("startSession(0)"));

  DownloadRequest direct = DownloadRequest::from(downloadRecord());
  direct.value17 = 12;  // 17 wins over 9
  api->requestDownload(direct);
  EXPECT_EQ(base64Encode("12"), directory->lastAttributes["downloadNumber"]);
}

TEST_F(ApiFixture, RequestDownloadRefusals) {
  api->startFull();
  auto kindFive = args(downloadRecord());
  kindFive.params.contentEnum3 = 5;
  DownloadManagerCallbackResult created = api->requestDownload(kindFive);
  EXPECT_EQ(0, created.header.severity);
  EXPECT_EQ(700, created.assetId.value_or(0));
  EXPECT_FALSE(directory->called("startSession"));
  auto badJson = args(downloadRecord());
  badJson.params.metadata = "{not json";
  EXPECT_EQ(1049082u, api->requestDownload(badJson).header.status.statusValue & 0x1FFFFF);
  directory->allowRequest = false;
  auto plain = args(downloadRecord());
  EXPECT_EQ(1049094u, api->requestDownload(plain).header.status.statusValue & 0x1FFFFF);
  directory->allowDownload = false;
  EXPECT_EQ(101u, api->requestDownload(plain).header.status.statusValue & 0x1FFFFF);
}

CatalogueAssetRecord asset(int32_t id, int32_t source) {
  CatalogueAssetRecord record;
  record.assetId = id;
  record.sourceType = source;
  record.size = 4096;
  return record;
}

TEST_F(ApiFixture, QueuedDownloadOperationsAnswerTheirCodes) {
  api->startFull();
  directory->catalogue = {asset(1, 0), asset(2, 0)};
  directory->transfers = {1, 2};
  directory->inUse = {2};
  auto first = args(DownloadingObjectStruct{1});
  auto second = args(DownloadingObjectStruct{2});
  auto unknown = args(DownloadingObjectStruct{9});
  EXPECT_EQ(1049091u, api->moveDownloadToFront(first).header.status.statusValue & 0x1FFFFF);
  EXPECT_EQ(0, api->moveDownloadToFront(second).header.severity);
  EXPECT_EQ(1049103u, api->deleteDownload(second).header.status.statusValue & 0x1FFFFF);
  EXPECT_FALSE(directory->called("releaseSessionByText(2)"));
  EXPECT_EQ(0, api->deleteDownload(first).header.severity);
  EXPECT_TRUE(directory->called("releaseSessionByText(1)"));
  EXPECT_EQ(1049081u, api->downloadCommand(unknown).header.status.statusValue & 0x1FFFFF);
  EXPECT_EQ(9, api->downloadCommand(unknown).assetId.value_or(0));
  api->stop();
  DownloadManagerCallbackResult stopped = api->moveDownloadLater(first);
  EXPECT_EQ(0, stopped.header.severity);
  EXPECT_FALSE(stopped.assetId.has_value());
}

TEST_F(ApiFixture, RetryAndRestartOfAFailedDownload) {
  api->startFull();
  CatalogueAssetRecord failed = asset(1, 0);
  failed.state = 3;
  directory->catalogue = {failed, asset(2, 0)};
  directory->transfers = {1};
  EXPECT_EQ(0, api->restartFailedDownload(1, 0, 0).header.severity);
  EXPECT_EQ(1049109u, api->restartFailedDownload(2, 0, 0).header.status.statusValue & 0x1FFFFF);
  EXPECT_EQ(1049081u, api->restartFailedDownload(9, 0, 0).header.status.statusValue & 0x1FFFFF);
  auto retry = args(DownloadingObjectStruct{1});
  EXPECT_EQ(0, api->retryDownload(retry).header.severity);
  EXPECT_TRUE(directory->called("startSession(1)"));
  auto noTransfer = args(DownloadingObjectStruct{2});
  EXPECT_EQ(1049080u, api->retryDownload(noTransfer).header.status.statusValue & 0x1FFFFF);
}

TEST_F(ApiFixture, ListAssetsSlicesSafely) {
  api->startFull();
  directory->catalogue = {asset(1, 0), asset(2, 1), asset(3, 1),
                          asset(4, 1), asset(5, 1), asset(6, 1)};
  directory->queue = {asset(7, 0), asset(8, 1)};
  auto list = [&](Opt<int32_t> source, bool queue, Opt<int32_t> offset, Opt<int32_t> limit) {
    auto a = args(AssetListObjectStruct{source, queue, offset, limit});
    return api->listAssets(a);
  };
  AssetsCallbackResult catalogue = list(1, false, 2, 3);
  ASSERT_TRUE(catalogue.assetList);
  ASSERT_EQ(3u, catalogue.assetList->size());
  EXPECT_EQ(3u, (*catalogue.assetList)[0].assetId.value_or(0));
  EXPECT_EQ(4u, (*catalogue.assetList)[0].progress1.value_or(0));  // 4096 bytes in KiB
  AssetsCallbackResult past = list(std::nullopt, true, 5, 1);
  ASSERT_TRUE(past.assetList);
  EXPECT_TRUE(past.assetList->empty());
  EXPECT_EQ(1u, list(std::nullopt, true, 1, std::nullopt).assetList->size());
  EXPECT_EQ(1049095u, list(std::nullopt, true, -1, 1).header.status.statusValue & 0x1FFFFF);
  EXPECT_EQ(1049095u, list(std::nullopt, false, 0, -3).header.status.statusValue & 0x1FFFFF);
  directory->queue.clear();
  EXPECT_FALSE(list(std::nullopt, true, 0, 1).assetList.has_value());
  EXPECT_TRUE(list(3, false, 0, 10).assetList->empty());
}

TEST_F(ApiFixture, SwitchesSnapshotAndPolicy) {
  api->startFull();
  EXPECT_TRUE(api->refreshSourceSwitchSnapshot());
  EXPECT_FALSE(api->refreshSourceSwitchSnapshot());
  auto policy = args(DownloadPolicyObjectStruct{std::nullopt, {{1, true}}});
  EXPECT_EQ(0, api->setDownloadPolicy(policy).header.severity);
  EXPECT_TRUE(directory->switches[1][kAllSources]);
  auto step = args(ProgressReportStepObjectStruct{std::nullopt, 5});
  api->setProgressReportStep(step);
  EXPECT_TRUE(directory->called("setProgressReportStep(4,5)"));
}

TEST_F(ApiFixture, AssetInfoOpensAndClosesOneSessionPerRequest) {
  api->startFull();
  directory->onStart = [&](int32_t id) {
    directory->owner->onContentSessionResult(id, sessionDoneStatus());
  };
  AssetInfoRequestStruct request;
  request.assetText = "label";
  auto info = args(AssetInfoObjectStruct{{request, request}});
  AssetsInfoCallbackResult result = api->assetInfo(info);
  ASSERT_TRUE(result.assetsInfo);
  ASSERT_EQ(2u, result.assetsInfo->size());
  const AssetInfoEntryStruct& entry = (*result.assetsInfo)[0];
  EXPECT_EQ("label", entry.assetText.value_or(""));
  ASSERT_TRUE(entry.renditions);
  EXPECT_EQ(1080, (*entry.renditions)[0].height);
  EXPECT_EQ("de", (*entry.languages2)[0].shortName);
  EXPECT_TRUE(directory->called("releaseSessionByText(text1)"));
  EXPECT_TRUE(directory->called("releaseSessionByText(text2)"));
}

TEST_F(ApiFixture, BusinessRulesAreTheThirdPartyElementInsideTheDocument) {
  api->startFull();
  const std::string element = "<BusinessRules source=\"ThirdParty\">\n<r/>\n</BusinessRules>";
  struct Case {
    std::string document, rules;
  } cases[] = {{"<doc>\n" + element + "\n</doc>", element},
               {element, ""},  // nothing before and after it
               {"<doc><BusinessRules source=\"Other\">x</BusinessRules></doc>", ""}};
  for (const Case& c : cases) {
    directory->rules = c.document;
    QuorvinAPIImpl::BusinessRulesResult result = api->getBusinessRules("item");
    EXPECT_EQ(0, result.header.severity);
    EXPECT_EQ(c.rules, result.rules) << c.document;
  }
}

TEST_F(ApiFixture, MinutesUntilDateAndItemStatusCodes) {
  // 2026-01-01 00:00:00 is 10592 days after 1997-01-01.
  api->setTimeSource([] { return int64_t(10592) * 86400; });
  EXPECT_EQ(1, api->minutesUntilDate("2026-01-01T00:01:30").minutes);
  EXPECT_EQ(-1, api->minutesUntilDate("2026-01-01T00:00:00").minutes);
  EXPECT_EQ(0, api->minutesUntilDate("garbage").minutes);
  const int32_t until2038 = api->minutesUntilDate("2038-01-18T23:59:07").minutes;
  EXPECT_EQ(until2038, api->minutesUntilDate("2040-06-01T00:00:00").minutes);
  EXPECT_EQ(until2038, api->minutesUntilDate("2038-01-01T00:00:00").minutes);
  api->onItemStatus(4, MoxStatus(MoxStatusVal(3, 12, 231)));
  api->onItemStatus(5, MoxStatus(MoxStatusVal(3, 12, 232)));
  EXPECT_EQ((std::vector<std::string>{"itemStatus(4,71)", "itemStatus(5,232)"}),
            callbacks.events());
}

struct FixedChecker : InstallationChecker {
  bool isInstalled(const std::string& name) override { return name == "present"; }
};
struct FixedKeepAwake : KeepAwakeController {
  bool answer = true;
  std::vector<bool> asked;
  FixedKeepAwake() : KeepAwakeController(nullptr, nullptr) {}
  bool setAllowScreenSaver(bool allow) override {
    asked.push_back(allow);
    return answer;
  }
};

TEST_F(ApiFixture, ScreenSaverAndInstallationCheckAnswerTheirServices) {
  auto checker = args(CheckInstallationObjectStruct{"present"});
  auto absent = args(CheckInstallationObjectStruct{"absent"});
  api->setInstallationChecker(std::make_shared<FixedChecker>());
  EXPECT_EQ(1, api->checkInstallation(checker).installValue);
  EXPECT_EQ(0, api->checkInstallation(absent).installValue);
  EXPECT_EQ(0u, api->checkInstallation(absent).header.status.statusValue);
  api->setInstallationChecker(nullptr);
  CheckInstallationCallbackResult none = api->checkInstallation(checker);
  EXPECT_EQ(2, none.installValue);
  EXPECT_EQ(3u, none.header.status.statusValue);  // the raw word 3: no answer
  EXPECT_EQ(0, none.header.severity);

  auto keepAwake = std::make_shared<FixedKeepAwake>();
  api->setKeepAwakeController(keepAwake);
  auto forbid = args(AllowScreenSaverObjectStruct{false});
  EXPECT_EQ(0u, api->allowScreenSaver(forbid).header.status.statusValue);
  keepAwake->answer = false;
  EXPECT_EQ(3u, api->allowScreenSaver(forbid).header.status.statusValue);
  EXPECT_EQ((std::vector<bool>{false, false}), keepAwake->asked);
  api->setKeepAwakeController(nullptr);
  EXPECT_EQ(3u, api->allowScreenSaver(forbid).header.status.statusValue);
}

TEST_F(ApiFixture, RefreshWhileStoppedRefreshesNothing) {
  ResultHeader status;
  api->refreshContentDirectory(status);
  EXPECT_EQ(0u, status.status.statusValue);
  api->startFull();
  api->stop();
  api->refreshContentDirectory(status);
  EXPECT_FALSE(directory->called("refreshSources"));
  api->startFull();
  api->refreshContentDirectory(status);
  EXPECT_TRUE(directory->called("refreshSources"));
}

}  // namespace
