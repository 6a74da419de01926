// Every page method over a real WebSocket connection reaches its operation and answers its
// result record; events of the content directory before "Init" reach the page after it; a
// closing page releases its window and then its content sessions.

#include "FakeContentDirectory.h"
#include "RunningServer.h"

#include "common/MoxConfig.h"
#include "json/Writer.h"
#include "kestrix/OverlayLink.h"
#include "rpc/RecordFields.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <type_traits>

using namespace quorvinapi;

namespace {

constexpr uint32_t kGenericFailureCode = 1049076;

// An overlay controller that records its calls into the directory's log, so one log shows
// the order of both.
class LoggingOverlay : public OverlayController {
 public:
  explicit LoggingOverlay(FakeContentDirectory& log) : log_(log) {}
  void setBridge(std::weak_ptr<OverlayLinkBridge>) override {}
  int deliverText(const std::string&) override { return 0; }
  void overlayPrepare() override { log_.note("overlayPrepare"); }
  void overlayAttach(AttachOptionsStruct) override { log_.note("overlayAttach"); }
  void overlayStopWork() override { log_.note("overlayStopWork"); }
  void overlayShow() override { log_.note("overlayShow"); }

 private:
  FakeContentDirectory& log_;
};

struct ApiTable : ::testing::Test {
  std::shared_ptr<FakeContentDirectory> directory = std::make_shared<FakeContentDirectory>();
  std::unique_ptr<RunningServer> running;
  RpcPage page;

  void SetUp() override {
    MoxConfig::setActiveBrand("testbrand");
    setContentDirectoryFactory([this](ContentDirectoryListener& owner) {
      directory->owner = &owner;
      directory->onStart = [this](int32_t id) {
        directory->owner->onContentSessionResult(id, sessionDoneStatus());
      };
      return directory;
    });
    setOverlayControllerFactory([this](OverlayEventListener&, std::shared_ptr<void>) {
      return std::make_shared<LoggingOverlay>(*directory);
    });
    running = std::make_unique<RunningServer>(true);
    ASSERT_TRUE(page.open(running->port()));
  }
  void TearDown() override {
    running.reset();
    setContentDirectoryFactory(nullptr);
    setOverlayControllerFactory(nullptr);
  }
};

template <class Params>
std::string paramsText() {
  if constexpr (std::is_same_v<Params, NoParams>)
    return "";
  else
    return json::write(JsonRPC::writeRecord(Params{}));
}

TEST_F(ApiTable, EveryPageMethodAnswersItsResultRecord) {
  ASSERT_EQ(0, headerOf(page.call("Init", R"({"initText":"10.1"})")).severity);
  int answered = 0;
#define PAGE_METHOD(name, member, Params, Result, how)                                        \
  if constexpr (std::is_same_v<Result, OneWay>) {                                             \
    page.send(R"({"jsonrpc":"2.0","method":")" name R"(","params":)" + paramsText<Params>() + \
              "}");                                                                           \
  } else if (std::string(name) != "Shutdown") {                                               \
    json::Object result = page.call(name, paramsText<Params>());                              \
    Header header = headerOf(result);                                                         \
    EXPECT_NE(-1, header.severity) << name << " gave no result record";                       \
    const bool generic = (header.status & 0x1FFFFF) == kGenericFailureCode;                   \
    const bool homeDevice = std::string(name).find("HomeDevice") != std::string::npos ||      \
                            std::string(name) == "Discover";                                  \
    EXPECT_EQ(homeDevice, generic) << name;                                                   \
    ++answered;                                                                               \
  }
#define OVERLAY_METHOD(name, member, Params, Result, how)
#include "api/ApiMethods.def"
#undef PAGE_METHOD
#undef OVERLAY_METHOD
  EXPECT_EQ(0, headerOf(page.call("Shutdown")).severity);
  EXPECT_GT(answered, 40);
}

TEST_F(ApiTable, DownloadEventsBeforeInitReachThePageAfterIt) {
  directory->owner->onDownloadState(31, 1);
  directory->owner->onQueueState(1, 0, 0);
  EXPECT_FALSE(page.notification(200).contains("method"));  // held back
  ASSERT_EQ(0, headerOf(page.call("Init", R"({"initText":"10.1"})")).severity);
  json::Object first = page.notification();
  json::Object second = page.notification();
  ASSERT_TRUE(first.contains("method") && second.contains("method"));
  EXPECT_NE(first.at("method").asString(), second.at("method").asString());
  EXPECT_EQ(31, first.at("params").asObject().at("assetId").asNumber());
}

TEST_F(ApiTable, ClosingAPageReleasesItsWindowAndThenItsSessionsInOrder) {
  ASSERT_EQ(0, headerOf(page.call("Init", R"({"initText":"10.1"})")).severity);
  ASSERT_EQ(0, headerOf(page.call("LoadWindow", R"({"attachMode":0})")).severity);
  RpcPage other;
  ASSERT_TRUE(other.open(running->port()));
  EXPECT_EQ(1049085u, headerOf(other.call("LoadWindow", R"({"attachMode":0})")).status & 0x1FFFFF);
  std::string open = json::write(JsonRPC::writeRecord(ContentSessionObjectStruct{}));
  ASSERT_EQ(0, headerOf(page.call("OpenContentSession", open)).severity);
  ASSERT_EQ(0, headerOf(page.call("OpenContentSession", open)).severity);
  page.page().close();
  testclock::waitUntil([&] { return directory->called("releaseSessionByText(text2)"); },
                       std::chrono::seconds(2));
  std::vector<std::string> order;
  for (const std::string& call : directory->calls())
    if (call == "overlayStopWork" || call.rfind("releaseSessionByText", 0) == 0)
      order.push_back(call);
  EXPECT_EQ((std::vector<std::string>{"overlayStopWork", "releaseSessionByText(text1)",
                                      "releaseSessionByText(text2)"}),
            order);
  EXPECT_EQ(0, headerOf(other.call("LoadWindow", R"({"attachMode":0})")).severity);
}

}  // namespace

namespace {

TEST_F(ApiTable, TheWindowIsAttachedOnceForTheSameRequestAndClosedOnlyByItsPage) {
  ASSERT_EQ(0, headerOf(page.call("Init", R"({"initText":"10.1"})")).severity);
  EXPECT_EQ(1049095u, headerOf(page.call("CloseWindow")).status & 0x1FFFFF);  // never loaded
  ASSERT_EQ(0, headerOf(page.call("LoadWindow", R"({"attachMode":0})")).severity);
  ASSERT_EQ(0, headerOf(page.call("LoadWindow", R"({"attachMode":0})")).severity);
  int prepares = 0, attaches = 0;
  for (const std::string& call : directory->calls()) {
    prepares += call == "overlayPrepare";
    attaches += call == "overlayAttach";
  }
  EXPECT_EQ(2, prepares);
  EXPECT_EQ(1, attaches);
  EXPECT_EQ(0, headerOf(page.call("ShowWindow")).severity);
  EXPECT_TRUE(directory->called("overlayShow"));
  EXPECT_EQ(0, headerOf(page.call("CloseWindow")).severity);
  EXPECT_EQ(1049095u, headerOf(page.call("CloseWindow")).status & 0x1FFFFF);
}

// The clean-up of one page connection, recorded.
struct RecordingCleanup : SessionCleanup {
  std::vector<std::string> calls;
  void releaseExclusiveUse() override { calls.push_back("exclusive"); }
  void stopStreams() override { calls.push_back("players"); }
  void releaseWindowWork() override { calls.push_back("window"); }
  void closeContentSession(int32_t id) override {
    calls.push_back("session " + std::to_string(id));
    if (id == 5)
      throw orbel::mox::util::MoxStatusExceptionWrapper(
          orbel::mox::util::MoxStatusVal(3, 16, 1049076));
  }
};

TEST(PageConnectionClose, ReleasesPlayersThenTheWindowThenTheSessionsInTheirOrder) {
  auto cleanup = std::make_shared<RecordingCleanup>();
  PageConnection connection(cleanup);
  connection.setInitialized(true);
  connection.setStreamsOpen(true);
  connection.setWindowLoaded(true);
  connection.addContentSession(5, 0);  // its failure does not stop the others
  connection.addContentSession(3, 0);
  connection.close();
  EXPECT_EQ((std::vector<std::string>{"players", "window", "session 5", "session 3"}),
            cleanup->calls);
  EXPECT_FALSE(connection.initialized());
  EXPECT_FALSE(connection.windowLoaded());
}

}  // namespace
