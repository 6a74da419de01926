// The engine's streaming and local session lists through the facade, against the library's
// double: open, close and reopen as the policy switches, the stored results, the order and
// threads of the catalogue's session callbacks, query sessions outside the policy's count,
// the session text, and two concurrent opens of one key.
#include "SessionTestSupport.h"

#include "server/catalogue/AssetList.h"
#include "server/transfer/IngestMgr.h"

#include <thread>

namespace {

using namespace sessiontest;
using csmfake::CallKind;

// What the catalogue hears of sessions, in arrival order, with the thread of each call.
struct SessionLog {
  struct Call {
    std::string what;
    uint32_t key;
    std::string detail;
    std::thread::id thread;
  };
  mutable std::mutex lock;
  std::vector<Call> calls;
  std::vector<MoxStatus> statuses;

  void note(std::string what, uint32_t key, std::string detail) {
    std::lock_guard hold(lock);
    calls.push_back({std::move(what), key, std::move(detail), std::this_thread::get_id()});
  }
  varn::TransferCallbacks callbacks() {
    varn::TransferCallbacks c;
    c.onQueueStateChanged = [](QuorvinTypes::SourceType, QuorvinTypes::QueueState,
                               QuorvinTypes::SuspendReason) {};
    c.onTransferError = [this](uint32_t key, const MoxStatus& s) {
      {
        std::lock_guard hold(lock);
        statuses.push_back(s);
      }
      note("status", key, s.first.toString());
    };
    c.onTransferMessage = [this](int32_t id, const std::string& text) {
      note("text", static_cast<uint32_t>(id), text);
    };
    c.onTransferHeaders = [this](uint32_t key,
                                 std::shared_ptr<std::vector<QuorvinTypes::HTTPHeader>> h) {
      note("headers", key, h->empty() ? "" : h->front().name + "=" + h->front().value);
    };
    c.onTransferChunk = [this](uint32_t key, uint32_t, const uint8_t* bytes, uint32_t length) {
      note("buffer", key, std::string(bytes, bytes + length));
    };
    c.onTransferData = [this](uint32_t key, std::shared_ptr<std::vector<uint8_t>> data,
                              uint32_t length) {
      note("data", key, std::string(data->begin(), data->begin() + length));
    };
    return c;
  }
  size_t count() const {
    std::lock_guard hold(lock);
    return calls.size();
  }
  std::vector<MoxStatus> reported() const {
    std::lock_guard hold(lock);
    return statuses;
  }
};

class SessionLists : public FakeLibraryTest {
 protected:
  void SetUp() override {
    FakeLibraryTest::SetUp();
    varn::IngestEngineOptions options;
    options.markerFolder = "session-lists-test-brand";
    options.waitLimit = std::chrono::milliseconds(300);
    manager_ = std::make_unique<varn::IngestMgr>(varn::XferManager(api()), varn::AssetList(),
                                                 log_.callbacks(), std::move(options));
    manager_->setEnabled(true);
  }
  void TearDown() override {
    manager_.reset();
    FakeLibraryTest::TearDown();
  }
  varn::IngestMgrImpl& engine() { return *manager_->engine(); }
  static varn::Asset vod(int32_t record = 7) {
    varn::Asset a = makeAsset(varn::VOD_IMPORT_TYPE::getName(), request("rq10=0"));
    a.record()->recordId = record;
    return a;
  }
  int open(const varn::Asset& asset, int key) {
    int id = -1;
    manager_->startSession(asset, 0, key, id);
    return id;
  }
  bool waitReports(size_t n) {
    return testclock::waitUntil([&] { return log_.reported().size() >= n; });
  }

  SessionLog log_;
  std::unique_ptr<varn::IngestMgr> manager_;
};

TEST_F(SessionLists, OpenCloseAndReopenAsThePolicySwitches) {
  const int id = open(vod(), 5);
  EXPECT_GE(id, 0);
  EXPECT_TRUE(engine().hasStreamingSessions());
  EXPECT_TRUE(engine().policy()->hasOpenSessions());
  EXPECT_TRUE(manager_->knowsTransferId(5));
  const int first = fake().lastSession();
  EXPECT_TRUE(fake().running(first));

  // Withheld: the session stops, the entry stays wanted open.
  manager_->setEnabled(false);
  EXPECT_FALSE(fake().exists(first));
  EXPECT_TRUE(engine().isStreamingSessionWantedOpen(vod().getObjectId()));
  EXPECT_TRUE(engine().hasStreamingSessions());
  std::string text = "x";
  EXPECT_EQ(varn::xferFailure(), engine().getSessionText(5, text));  // held by no session
  EXPECT_EQ("", text);

  // Allowed again: opened anew.
  manager_->setEnabled(true);
  EXPECT_EQ(2, fake().count(CallKind::kStart));
  EXPECT_TRUE(fake().running(fake().lastSession()));

  // Closed by the catalogue's session id: gone, and the policy counts none.
  EXPECT_TRUE(manager_->closeSessionOfKey(5));
  EXPECT_FALSE(engine().hasStreamingSessions());
  EXPECT_FALSE(engine().policy()->hasOpenSessions());
  EXPECT_FALSE(fake().exists(fake().lastSession()));
  EXPECT_FALSE(manager_->closeSessionOfKey(5));
  EXPECT_FALSE(manager_->knowsTransferId(5));
}

TEST_F(SessionLists, StoredResultsOfTheLists) {
  open(vod(), 5);
  // The same key again: reported, and the first session is left as it was.
  const int before = fake().count(CallKind::kCreate);
  int id = 1234;
  manager_->startSession(vod(8), 0, 5, id);
  EXPECT_EQ(1234, id);
  ASSERT_TRUE(waitReports(1));
  EXPECT_EQ(varn::xferStatus(3, 105), log_.reported()[0]);
  EXPECT_EQ(before, fake().count(CallKind::kCreate));
  EXPECT_TRUE(fake().running(fake().lastSession()));

  // Not enabled: reported with 131, nothing made.
  manager_->setEnabled(false);
  open(vod(9), 6);
  ASSERT_TRUE(waitReports(2));
  EXPECT_EQ(varn::xferStatus(3, 131), log_.reported()[1]);
  EXPECT_FALSE(engine().hasStreamingSessionWithKey(6));

  // A local session of an asset without downloaded bytes; an unknown key.
  MoxStatus status;
  varn::Asset empty = makeAsset(varn::DOWNLOAD_IMPORT_TYPE::getName(), request("rq10=0"));
  int number = -1;
  manager_->commandWithOutput(status, empty, 0, 3, number);
  EXPECT_EQ(MoxStatus(MoxStatusVal(3, 16, 1049101)), status);
  EXPECT_EQ(-1, number);
  EXPECT_FALSE(engine().hasLocalSessions());
  EXPECT_EQ(MoxStatus(MoxStatusVal(3, 16, 1049081)), manager_->lookupTransfer(status, "77"));
  EXPECT_EQ(MoxStatus(MoxStatusVal(3, 16, 1049081)), manager_->lookupTransfer(status, "7x"));
  EXPECT_EQ(MoxStatus(MoxStatusVal(3, 16, 1049081)),
            engine().closeStreamingSession(status, 77));
  // The entry's result reads without a session: (0, 12, 105), the argument untouched.
  std::shared_ptr<varn::QueryResultList> list = std::make_shared<varn::QueryResultList>();
  auto held = list;
  EXPECT_EQ(varn::xferSuccess(), engine().getStreamingSessionStatus(status, 5));
  EXPECT_EQ(varn::noSessionResult(), engine().getStreamingSessionResult(status, 5, list));
  EXPECT_EQ(held, list);  // 5 was closed by the switch-off, kept wanted open
}

TEST_F(SessionLists, ALocalSessionOfADownloadedAssetStartsThroughTheTransferManager) {
  varn::Asset a = makeAsset(varn::DOWNLOAD_IMPORT_TYPE::getName(),
                            request("rq10=0&uri=http%3A%2F%2Fother%2Fx.m3u8"));
  a.record()->path = "/downloads/7";
  a.record()->extraText4 = "/downloads/7/download_content/7";
  a.record()->transferredBytes = 4096;
  MoxStatus status;
  int number = -1;
  manager_->commandWithOutput(status, a, 0, 3, number);
  EXPECT_EQ(varn::xferSuccess(), status);
  EXPECT_GE(number, 0);
  const int h = fake().lastSession();
  EXPECT_TRUE(fake().running(h));
  EXPECT_EQ("/downloads/7/download_content/7", fake().lastOption(h, 9)->text);
  EXPECT_TRUE(engine().hasLocalSession(a.getObjectId()));
  EXPECT_TRUE(engine().hasLocalSessionWithKey(3));
  EXPECT_FALSE(engine().hasStreamingSessions());
  EXPECT_FALSE(engine().policy()->hasOpenSessions());  // local playback is not counted
  // The same key again.
  manager_->commandWithOutput(status, a, 0, 3, number);
  EXPECT_EQ(varn::xferStatus(3, 105), status);
  // A key only a local session uses is closed by closeSession.
  EXPECT_TRUE(engine().closeSession(3));
  EXPECT_FALSE(engine().hasLocalSessions());
  EXPECT_FALSE(fake().exists(h));
}

TEST_F(SessionLists, ForwardersReachTheCatalogueInOrderOnTheWorkerAndDataOnTheCallersThread) {
  open(vod(), 5);
  const int h = fake().lastSession();
  std::vector<uint8_t> buffer = {'b', 'u', 'f'};
  auto items = std::make_shared<varn::HeaderItems>(varn::HeaderItems{{"Name", "Value"}});
  engine().reportSessionStatus(1, varn::xferStatus(1, 100));
  engine().forwardText(2, "text");
  engine().forwardHeaders(3, items);
  engine().forwardBuffer(4, 0, buffer.data(), 3);
  buffer.assign(3, 'x');  // the caller's buffer lives only for the call
  ASSERT_TRUE(fake().fireSourceEvent(h, "payload", "7"));
  ASSERT_TRUE(testclock::waitUntil([&] { return log_.count() >= 5; }));
  std::lock_guard hold(log_.lock);
  std::vector<std::string> posted;
  std::thread::id worker;
  for (const SessionLog::Call& c : log_.calls) {
    if (c.what == "data") {
      EXPECT_EQ(std::this_thread::get_id(), c.thread);
      EXPECT_EQ(5u, c.key);
      EXPECT_EQ("payload", c.detail);
      continue;
    }
    posted.push_back(c.what + ":" + std::to_string(c.key) + ":" + c.detail);
    if (worker == std::thread::id()) worker = c.thread;
    EXPECT_EQ(worker, c.thread);
    EXPECT_NE(std::this_thread::get_id(), c.thread);
  }
  EXPECT_EQ((std::vector<std::string>{"status:1:" + varn::xferStatus(1, 100).first.toString(),
                                      "text:2:text", "headers:3:Name=Value", "buffer:4:buf"}),
            posted);
  EXPECT_EQ(std::vector<std::string>{"payload"}, engine().sessionData(5));
}

TEST_F(SessionLists, QuerySessionsAreNotCountedAndAnswerTheCataloguesSessionCalls) {
  varn::Asset query = makeAsset(varn::QUERY_IMPORT_TYPE::getName(), request("rq10=0"));
  open(query, 11);
  EXPECT_TRUE(engine().hasStreamingSessions());
  EXPECT_FALSE(engine().policy()->hasOpenSessions());
  const int h = fake().lastSession();
  char v1[] = "v1", n1[] = "n1", n3[] = "n3";
  csm_rendition items[3] = {};
  items[0] = {0, v1, n1};
  items[1] = {2, nullptr, n3};
  csm_rendition_list renditions{2, items};
  csm_variant_entry variants[1] = {{800000, 1, nullptr, 1, 640, 360}};
  csm_variant_list variantList{1, variants};
  fake().publishPointer(h, 4, &renditions);
  fake().publishPointer(h, 3, &variantList);
  ASSERT_TRUE(fake().fireEvent(h, 0, 7, 0));
  std::vector<varn::VideoLevel> levels;
  ASSERT_TRUE(manager_->sessionVariantsOf(11, levels));
  ASSERT_EQ(1u, levels.size());
  EXPECT_EQ(800000, levels[0].bitrate);
  EXPECT_EQ(640, levels[0].width);
  EXPECT_EQ(360, levels[0].height);
  std::map<int, std::vector<std::pair<std::string, std::string>>> tracks;
  ASSERT_TRUE(manager_->sessionTrackListsOf(11, tracks));
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"n1", "v1"}}), tracks[1]);
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"n3", ""}}), tracks[2]);
  std::vector<std::string> data;
  EXPECT_TRUE(manager_->sessionDataOf(11, data));
  EXPECT_TRUE(data.empty());
  EXPECT_FALSE(manager_->sessionVariantsOf(12, levels));
  EXPECT_FALSE(manager_->sessionDataOf(12, data));
  // The session text: empty with (3, 12, 105) for an open session and an unknown key.
  std::string text = "x";
  EXPECT_EQ(varn::xferFailure(), engine().getSessionText(11, text));
  EXPECT_EQ("", text);
  text = "x";
  EXPECT_EQ(varn::xferFailure(), engine().getSessionText(99, text));
  EXPECT_EQ("", text);
  EXPECT_TRUE(manager_->closeSessionOfKey(11));
  EXPECT_FALSE(engine().policy()->hasOpenSessions());
}

TEST_F(SessionLists, TwoConcurrentOpensOfOneKeyMakeOneSession) {
  for (int round = 0; round < 20; ++round) {
    const int key = 100 + round;
    const int created = fake().count(CallKind::kCreate);
    std::thread a([&] { open(vod(), key); });
    std::thread b([&] { open(vod(), key); });
    a.join();
    b.join();
    EXPECT_EQ(created + 1, fake().count(CallKind::kCreate));
    ASSERT_TRUE(waitReports(static_cast<size_t>(round) + 1));
    EXPECT_TRUE(manager_->closeSessionOfKey(key));
  }
  EXPECT_FALSE(engine().policy()->hasOpenSessions());
}

}  // namespace
