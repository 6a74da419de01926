// HTTP transfers over the message client: the 752-byte pieces with a scripted client, then
// the real cmc_* against the local origin: ranges, statuses, redirects reported and not
// followed, header lookup by name, cancellation, refusal, the client's time-out, and the
// refusal of anything but http and https.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "csm/cmc.h"
#include "enginetest/EngineManualClock.h"
#include "enginetest/OriginServer.h"
#include "enginetest/StreamFixtures.h"
#include "session/HttpRequest.h"
#include "session/MessageClientTransport.h"

namespace {

using namespace orbel::abr;

// The session core's side for the scripted client: keeps each piece (and frees it, as the
// receiver of pieces it owns) and answers the headers as told.
class ScriptedOwner : public HttpRequestOwner {
 public:
  void requestData(HttpRequest& request, TransferListener*, const TransferPiece* piece) override {
    if (piece == nullptr) {
      pieces.emplace_back();
      return;
    }
    pieces.emplace_back(piece->data, piece->data + piece->length);
    if (request.mode() != 1) std::free(piece->data);
  }
  int32_t requestHeaders(HttpRequest&, TransferListener*, int32_t status) override {
    statuses.push_back(status);
    return accept;
  }
  void requestComplete(HttpRequest&, TransferListener*, int32_t code) override {
    codes.push_back(code);
  }
  void noteRefusedStatus(int32_t status) override { refused = status; }

  std::vector<size_t> sizes() const {
    std::vector<size_t> s;
    for (const auto& p : pieces) s.push_back(p.size());
    return s;
  }

  std::vector<std::vector<uint8_t>> pieces;
  std::vector<int32_t> statuses;
  std::vector<int32_t> codes;
  int32_t accept = 1;
  int32_t refused = 0;
};

std::vector<uint8_t> patternBytes(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

int sendData(HttpRequest& r, const uint8_t* p, size_t n) {
  return HttpRequest::callbacks().data(1, 1, p, static_cast<int32_t>(n), &r);
}
int sendComplete(HttpRequest& r, int result) {
  return HttpRequest::callbacks().complete(1, 1, result, &r);
}

TEST(HttpRequestPieces, BodiesAreCutInto752ByteMultiples) {
  struct Case {
    std::vector<size_t> chunks;
    std::vector<std::vector<size_t>> afterEach;  // piece sizes after each chunk
    std::vector<size_t> atEnd;
  };
  const Case cases[] = {
      {{1000}, {{752}}, {752, 248}},
      {{500, 500}, {{}, {752}}, {752, 248}},
      {{1504}, {{1504}}, {1504}},
      {{100, 100, 2000}, {{}, {}, {1504}}, {1504, 696}},
  };
  for (const Case& c : cases) {
    ScriptedOwner owner;
    HttpRequest request(&owner);
    request.setPieceMode(false);
    size_t total = 0;
    for (size_t n : c.chunks) total += n;
    const std::vector<uint8_t> body = patternBytes(total);
    size_t at = 0;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      EXPECT_EQ(sendData(request, body.data() + at, c.chunks[i]), 0);
      at += c.chunks[i];
      EXPECT_EQ(owner.sizes(), c.afterEach[i]);
    }
    EXPECT_EQ(sendComplete(request, 0), 0);
    EXPECT_EQ(owner.sizes(), c.atEnd);
    EXPECT_EQ(owner.codes, std::vector<int32_t>{0});
    std::vector<uint8_t> joined;
    for (const auto& p : owner.pieces) joined.insert(joined.end(), p.begin(), p.end());
    EXPECT_EQ(joined, body);
  }
}

// Freed after delivery, pieces are views of the client's bytes: a unit cut by a callback
// border comes alone, the whole units after it in one piece.
TEST(HttpRequestPieces, PiecesFreedAfterDeliveryAreWholeUnitsToo) {
  ScriptedOwner owner;
  HttpRequest request(&owner);
  request.setPieceMode(true);
  const std::vector<uint8_t> body = patternBytes(4000);
  sendData(request, body.data(), 100);
  EXPECT_TRUE(owner.pieces.empty());
  sendData(request, body.data() + 100, 2100);  // 752 + 752, 696 left
  EXPECT_EQ(owner.sizes(), (std::vector<size_t>{752, 752}));
  sendData(request, body.data() + 2200, 1800);  // 752 + 1504, 240 left
  sendComplete(request, 0);
  EXPECT_EQ(owner.sizes(), (std::vector<size_t>{752, 752, 752, 1504, 240}));
  std::vector<uint8_t> joined;
  for (const auto& p : owner.pieces) joined.insert(joined.end(), p.begin(), p.end());
  EXPECT_EQ(joined, body);
}

TEST(HttpRequestPieces, LibraryResultsBecomeCodesAndAFailureKeepsTheCarry) {
  struct Case {
    int result;
    int32_t code;
  };
  for (const Case& c : {Case{0, 0}, Case{1, -1}, Case{3, -2}, Case{4, -2}}) {
    ScriptedOwner owner;
    HttpRequest request(&owner);
    const auto body = patternBytes(100);
    sendData(request, body.data(), body.size());
    sendComplete(request, c.result);
    EXPECT_EQ(owner.codes, std::vector<int32_t>{c.code});
    EXPECT_EQ(owner.pieces.size(), c.code == 0 ? 1u : 0u);
  }
}

TEST(HttpRequestPieces, CallbackArgumentsAreChecked) {
  ScriptedOwner owner;
  HttpRequest request(&owner);
  const uint8_t byte = 0;
  const cmc_callbacks& cb = HttpRequest::callbacks();
  EXPECT_EQ(cb.data(1, 1, &byte, 1, nullptr), 1);
  EXPECT_EQ(cb.data(-1, 1, &byte, 1, &request), 2);
  EXPECT_EQ(cb.data(1, -1, &byte, 1, &request), 3);
  EXPECT_EQ(cb.headers(1, 1, nullptr, &request), 1);
  EXPECT_EQ(cb.complete(-1, 1, 0, &request), 2);
  EXPECT_TRUE(owner.codes.empty());
}

TEST(HttpRequestHeaders, LookupIsByNameInAnyCaseAndTheLastValueWins) {
  ScriptedOwner owner;
  HttpRequest request(&owner);
  const char* value = nullptr;
  EXPECT_EQ(request.responseValue("Location", &value), 1);  // before the headers
  const cmc_header headers[] = {{"location", "/a"}, {"X-Bitrate", "1"}, {"LOCATION", "/b"}};
  const cmc_response response{302, 0, -1, headers, 3};
  EXPECT_EQ(HttpRequest::callbacks().headers(1, 1, &response, &request), 0);
  ASSERT_EQ(request.responseValue("Location", &value), 0);
  EXPECT_STREQ(value, "/b");
  ASSERT_EQ(request.responseValue("x-bitrate", &value), 0);
  EXPECT_STREQ(value, "1");
  EXPECT_EQ(request.responseValue("Date", &value), 1);
  EXPECT_EQ(request.status(), 302);
}

TEST(HttpRequestHeaders, ARefusedResponseIsCancelledForGood) {
  ScriptedOwner owner;
  owner.accept = 0;
  HttpRequest request(&owner);
  const cmc_response response{403, 0, -1, nullptr, 0};
  EXPECT_EQ(HttpRequest::callbacks().headers(1, 1, &response, &request), 1);
  EXPECT_TRUE(request.cancelled());
  EXPECT_EQ(owner.refused, 403);
  const auto body = patternBytes(2000);
  sendData(request, body.data(), body.size());
  sendComplete(request, 0);
  EXPECT_TRUE(owner.pieces.empty());
  EXPECT_EQ(owner.codes, std::vector<int32_t>{-1});
}

TEST(HttpRequestStart, OnlyHttpAndHttpsAreFetched) {
  struct Case {
    const char* url;
    bool web;
  };
  for (const Case& c :
       {Case{"http://h/a", true}, Case{"HTTPS://h/a", true}, Case{"HtTp://h/a", true},
        Case{"file:///etc/passwd", false}, Case{"ftp://h/a", false}, Case{"/local/path", false},
        Case{"data:text/plain,x", false}, Case{"httpx://h", false}, Case{"://h", false}}) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(isWebUrl(c.url), c.web);
  }
  ScriptedOwner owner;
  HttpRequest request(&owner);
  TransferStart start;
  start.url = "file:///etc/passwd";
  EXPECT_EQ(request.start(1, true, start), -1);
  EXPECT_FALSE(request.holdsMessage());
}

// ---- against the origin, through the real message client ----

class RecordingListener : public TransferListener {
 public:
  explicit RecordingListener(HttpTransport& transport) : transport_(transport) {}
  void onTransferData(HttpRequest* request, const TransferPiece* piece, int32_t, int32_t) override {
    std::lock_guard lock(mutex_);
    if (piece == nullptr) return;
    pieces.emplace_back(piece->data, piece->data + piece->length);
    if (request->mode() == 0) transport_.releasePieces(true, 0, piece, 1);
    changed_.notify_all();
  }
  int32_t onTransferHeaders(HttpRequest*, int32_t s, int32_t) override {
    std::lock_guard lock(mutex_);
    status = s;
    return accept;
  }
  void onTransferComplete(HttpRequest*, int32_t code, int32_t) override {
    std::lock_guard lock(mutex_);
    codes.push_back(code);
    changed_.notify_all();
  }
  // Guards against a hang, never a measure.
  bool waitComplete() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !codes.empty(); });
  }
  bool waitPiece() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return !pieces.empty() || !codes.empty(); });
  }
  std::vector<uint8_t> body() {
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> all;
    for (const auto& p : pieces) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
  bool piecesAreWholeUnits() {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
      if (pieces[i].empty() || pieces[i].size() % kPieceUnit != 0) return false;
    }
    return !pieces.empty() && !pieces.back().empty();
  }

  std::vector<std::vector<uint8_t>> pieces;
  std::vector<int32_t> codes;
  int32_t status = -1;
  int32_t accept = 1;

 private:
  HttpTransport& transport_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

class OriginTransfers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new enginetest::TempFolder("session-origin");
    ASSERT_FALSE(folder_->path().empty());
    root_ = new std::string(folder_->path());
    file_ = new std::vector<uint8_t>(patternBytes(100000, 7));
    std::ofstream(*root_ + "/media.ts", std::ios::binary)
        .write(reinterpret_cast<const char*>(file_->data()), std::streamsize(file_->size()));
    std::ofstream(*root_ + "/small.ts", std::ios::binary)
        .write(reinterpret_cast<const char*>(file_->data()), 3000);
    origin_ = new enginetest::OriginServer(*root_);
  }
  static void TearDownTestSuite() {
    delete origin_;
    delete folder_;
    delete root_;
    delete file_;
  }
  void SetUp() override {
    ASSERT_TRUE(origin_->running());
    ASSERT_EQ(cmc_create(&context_.channel), 0);
    ASSERT_GE(context_.channel, 0);
    transport_.setContext(&context_);
    origin_->resetLog();
  }
  void TearDown() override { cmc_destroy(context_.channel); }

  // One transfer to its completion.
  void run(RecordingListener& listener, const std::string& path, uint64_t first = 0,
           uint64_t length = 0, bool freeAfter = true) {
    HttpRequest* request = transport_.createRequest(0, 0, 0);
    TransferStart start{&listener, origin_->url(path), first, length, 0};
    ASSERT_EQ(transport_.startRequest(request, freeAfter, start), 0);
    ASSERT_TRUE(listener.waitComplete());
    last_ = request;
  }
  void TearDownRequest() {
    if (last_ != nullptr) transport_.destroyRequest(last_);
    last_ = nullptr;
  }

  static enginetest::TempFolder* folder_;
  static std::string* root_;
  static std::vector<uint8_t>* file_;
  static enginetest::OriginServer* origin_;
  enginetest::EngineManualClock clock_;
  MessageClientContext context_;
  MessageClientTransport transport_{clock_, this};
  HttpRequest* last_ = nullptr;
};

enginetest::TempFolder* OriginTransfers::folder_ = nullptr;
std::string* OriginTransfers::root_ = nullptr;
std::vector<uint8_t>* OriginTransfers::file_ = nullptr;
enginetest::OriginServer* OriginTransfers::origin_ = nullptr;

TEST_F(OriginTransfers, TheWholeFileComesInWholeUnitsAndJoinsToItsBytes) {
  for (bool freeAfter : {true, false}) {
    RecordingListener listener(transport_);
    run(listener, "/media.ts", 0, 0, freeAfter);
    EXPECT_EQ(listener.codes, std::vector<int32_t>{0});
    EXPECT_EQ(listener.status, 200);
    EXPECT_TRUE(listener.piecesAreWholeUnits());
    EXPECT_EQ(listener.body(), *file_);
    TearDownRequest();
  }
  const auto log = origin_->requestLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].range, "-");
}

TEST_F(OriginTransfers, ARangeAsksFirstToFirstPlusLengthMinusOne) {
  struct Case {
    uint64_t first, length;
    const char* range;
  };
  for (const Case& c : {Case{1000, 5000, "bytes=1000-5999"}, Case{0, 2000, "bytes=0-1999"}}) {
    SCOPED_TRACE(c.range);
    origin_->resetLog();
    RecordingListener listener(transport_);
    run(listener, "/media.ts", c.first, c.length);
    EXPECT_EQ(listener.status, 206);
    EXPECT_EQ(listener.body(), std::vector<uint8_t>(file_->begin() + long(c.first),
                                                    file_->begin() + long(c.first + c.length)));
    EXPECT_TRUE(listener.piecesAreWholeUnits());
    TearDownRequest();
    const auto log = origin_->requestLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].range, c.range);
  }
}

TEST_F(OriginTransfers, HeadersAreFoundByNameInTheOriginsLowerCaseMode) {
  RecordingListener listener(transport_);
  run(listener, "/lower/media.ts");
  const char* value = nullptr;
  ASSERT_EQ(transport_.responseValue(last_, "Content-Length", &value), 0);
  EXPECT_STREQ(value, "100000");
  ASSERT_EQ(transport_.responseValue(last_, "DATE", &value), 0);
  EXPECT_EQ(transport_.responseValue(nullptr, "Date", &value), 2);
  TearDownRequest();
}

TEST_F(OriginTransfers, ARedirectIsReportedWithItsLocationAndNotFollowed) {
  RecordingListener listener(transport_);
  run(listener, "/redirect/302/abs/media.ts");
  EXPECT_EQ(listener.status, 302);
  EXPECT_EQ(listener.codes, std::vector<int32_t>{0});
  const char* value = nullptr;
  ASSERT_EQ(transport_.responseValue(last_, "location", &value), 0);
  EXPECT_EQ(std::string(value), origin_->url("/media.ts"));
  TearDownRequest();
  EXPECT_EQ(origin_->requestLog().size(), 1u);
}

TEST_F(OriginTransfers, ErrorStatusesArriveAsStatuses) {
  for (int code : {404, 500}) {
    RecordingListener listener(transport_);
    run(listener, "/status/" + std::to_string(code) + "/media.ts");
    EXPECT_EQ(listener.status, code);
    EXPECT_EQ(listener.codes, std::vector<int32_t>{0});
    TearDownRequest();
  }
}

TEST_F(OriginTransfers, ACancelMidBodyCompletesOnceWithMinusOne) {
  RecordingListener listener(transport_);
  HttpRequest* request = transport_.createRequest(0, 0, 0);
  TransferStart start{&listener, origin_->url("/throttle/20000/media.ts"), 0, 0, 0};
  ASSERT_EQ(transport_.startRequest(request, true, start), 0);
  ASSERT_TRUE(listener.waitPiece());
  EXPECT_EQ(transport_.cancelRequest(request), 1);
  ASSERT_TRUE(listener.waitComplete());
  cmc_destroy(context_.channel);  // its thread ends: no callback can follow
  ASSERT_EQ(cmc_create(&context_.channel), 0);
  EXPECT_EQ(listener.codes, std::vector<int32_t>{-1});
  EXPECT_LT(listener.body().size(), file_->size());
  transport_.destroyRequest(request);
}

TEST_F(OriginTransfers, AResponseRefusedAtTheHeadersStaysCancelled) {
  RecordingListener listener(transport_);
  listener.accept = 0;
  run(listener, "/media.ts");
  EXPECT_EQ(listener.codes, std::vector<int32_t>{-1});
  EXPECT_TRUE(listener.pieces.empty());
  EXPECT_TRUE(last_->cancelled());
  EXPECT_EQ(context_.lastRefusedStatus.load(), 200);
  TearDownRequest();
}

TEST_F(OriginTransfers, AStalledOriginEndsWithTheClientsTimeOut) {
  RecordingListener listener(transport_);
  HttpRequest* request = transport_.createRequest(0, 0, 0);
  request->setTimeoutMs(1000);  // the client's shortest stall limit
  TransferStart start{&listener, origin_->url("/stall/1504/media.ts"), 0, 0, 0};
  ASSERT_EQ(transport_.startRequest(request, true, start), 0);
  ASSERT_TRUE(listener.waitComplete());
  origin_->releaseStalls();
  EXPECT_EQ(listener.codes, std::vector<int32_t>{-2});
  EXPECT_EQ(listener.body().size(), 1504u);  // what came before the stall, no carry
  transport_.destroyRequest(request);
}

TEST_F(OriginTransfers, AFileAddressIsRefusedAtStart) {
  RecordingListener listener(transport_);
  HttpRequest* request = transport_.createRequest(0, 0, 0);
  TransferStart start{&listener, "file://" + *root_ + "/media.ts", 0, 0, 0};
  EXPECT_EQ(transport_.startRequest(request, true, start), -1);
  start.url = "FILE://" + *root_ + "/media.ts";
  EXPECT_EQ(transport_.startRequest(request, true, start), -1);
  EXPECT_TRUE(listener.codes.empty());
  EXPECT_TRUE(origin_->requestLog().empty());
  transport_.destroyRequest(request);
}

// 50 request objects side by side, each started 20 times (the origin answers a request on a
// kept-alive connection only after the peer's delayed acknowledgement, so one at a time
// would take most of a minute).
TEST_F(OriginTransfers, AThousandTransfersRunClean) {
  constexpr int kObjects = 50;
  constexpr int kRounds = 20;
  std::vector<HttpRequest*> requests;
  for (int i = 0; i < kObjects; ++i) requests.push_back(transport_.createRequest(0, 0, 0));
  const std::vector<uint8_t> expected(file_->begin(), file_->begin() + 3000);
  int good = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<RecordingListener>> listeners;
    for (int i = 0; i < kObjects; ++i) {
      listeners.push_back(std::make_unique<RecordingListener>(transport_));
      TransferStart start{listeners.back().get(), origin_->url("/small.ts"), 0, 0, 0};
      ASSERT_EQ(transport_.startRequest(requests[i], (round + i) % 2 == 0, start), 0);
    }
    for (size_t i = 0; i < listeners.size(); ++i) {
      RecordingListener& listener = *listeners[i];
      ASSERT_TRUE(listener.waitComplete());
      const bool ok = listener.codes == std::vector<int32_t>{0} && listener.body() == expected;
      good += ok;
      if (!ok) {
        std::string codes;
        for (int32_t c : listener.codes) codes += " " + std::to_string(c);
        ADD_FAILURE() << "round " << round << " object " << i << ": codes" << codes << ", "
                      << listener.body().size() << " bytes";
      }
    }
  }
  EXPECT_EQ(good, kObjects * kRounds);
  for (HttpRequest* request : requests) transport_.destroyRequest(request);
}

}  // namespace
