// Document and fragment transfers: first on a scripted channel (statuses the HTTP client
// cannot produce, the completion checks, pieces, merging, the document limits), then through
// HttpRequest and the message client against the local origin (statuses, redirects in their
// three forms, Content-Length texts a client cannot trust, pieces after completion).

#include <gtest/gtest.h>

#include "ResidentSize.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include "OriginSessionTest.h"
#include "WaitUntil.h"
#include "TransferTestSupport.h"
#include "session/AbrSession.h"
#include "session/HttpTransferChannel.h"

#if defined(__SANITIZE_ADDRESS__)
#define TRANSFER_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRANSFER_TEST_ASAN 1
#endif
#endif
#ifdef TRANSFER_TEST_ASAN
// The resident-size checks below count what the process holds. AddressSanitizer keeps freed
// blocks resident in its quarantine (256 MiB by default), which a transfer that reads and drops
// a large body fills: this program keeps a small one, as the bounds allow for.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
#endif

namespace {

using namespace orbel::abr;
using transfertest::ScriptedChannel;
using transfertest::SyncEventSink;

std::unique_ptr<TransferMonitor> fifteenSeconds(uint32_t now = 0) {
  return std::make_unique<TimeoutMonitor>(now, 15000);
}

template <typename E>
std::shared_ptr<E> as(const std::shared_ptr<SessionEvent>& e) {
  return std::dynamic_pointer_cast<E>(e);
}

struct Scripted {
  std::shared_ptr<ScriptedChannel> channel = std::make_shared<ScriptedChannel>();
  SyncEventSink sink;
  std::shared_ptr<DocumentTransfer> document() {
    auto t = std::make_shared<DocumentTransfer>(channel, fifteenSeconds(), &sink);
    TransferRequest r;
    r.derivedText = "http://h/list.m3u8";
    t->setRequest(r);
    return t;
  }
  std::shared_ptr<FragmentTransfer> fragment(uint64_t length = 0) {
    auto t = std::make_shared<FragmentTransfer>(channel, fifteenSeconds(), &sink, nullptr,
                                                FragmentInfo(), 1000, 40);
    TransferRequest r;
    r.derivedText = "http://h/seg.ts";
    r.parameters.rangeLength = length;
    t->setRequest(r);
    return t;
  }
};

// Status, body and outcome of one document, as the channel would report them.
TEST(DocumentTransferScripted, StatusesAreClassifiedAndTheCompletionChecked) {
  struct Case {
    int32_t status;
    uint32_t bodyBytes;
    const char* outcome;  // event name
    int32_t reportedStatus;
  };
  const Case cases[] = {
      {100, 4, "EDocumentTransferComplete", 100},  // accepted
      {200, 4, "EDocumentTransferComplete", 200},
      {203, 4, "EDocumentTransferComplete", 203},
      {203, 0, "EDocumentTransferFailed", 500},  // an empty 203 is no answer
      {204, 0, "EDocumentTransferComplete", 204},
      {304, 0, "EDocumentTransferFailed", 304},
      {305, 0, "EDocumentTransferFailed", 305},
      {404, 0, "EDocumentTransferFailed", 404},
      {503, 0, "EDocumentTransferFailed", 503},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Scripted s;
    s.channel->headers["Location"] = "http://elsewhere/x.m3u8";  // only 3xx read it
    auto t = s.document();
    ASSERT_TRUE(t->start(0));
    EXPECT_EQ(s.channel->kinds, std::vector<int32_t>{kDocumentRequest});
    EXPECT_EQ(s.channel->tolerant, std::vector<bool>{true});
    const bool accepted = c.status < 300;
    EXPECT_EQ(t->onHeaders(c.status, 5) != 0, accepted);
    uint8_t body[4] = {'#', 'E', 'X', 'T'};
    if (c.bodyBytes != 0) {
      TransferPiece p{body, c.bodyBytes};
      t->onData(&p, 0, 6);
    }
    t->onComplete(accepted ? 0 : -1, 7);
    ASSERT_EQ(s.sink.names(), std::vector<std::string>{c.outcome});
    auto e = std::static_pointer_cast<TransferEvent>(s.sink.events()[0]);
    EXPECT_EQ(e->status, c.reportedStatus);
    EXPECT_EQ(e->result, std::string(c.outcome) == "EDocumentTransferComplete" ? 0 : -1);
    EXPECT_EQ(e->source, t.get());
    if (auto done = as<EDocumentTransferComplete>(e)) {
      EXPECT_EQ(done->body.size(), c.bodyBytes);
    }
  }
}

TEST(DocumentTransferScripted, RedirectStatusesKeepTheirLocationEvenWhenTheCompletionFails) {
  for (int32_t status : {301, 302, 303, 307, 308}) {
    Scripted s;
    s.channel->headers["Location"] = "/moved/list.m3u8";
    auto t = s.document();
    t->start(0);
    EXPECT_EQ(t->onHeaders(status, 1), 0u);
    t->onComplete(-1, 2);
    ASSERT_EQ(s.sink.names(), std::vector<std::string>{"ETransferRedirected"}) << status;
    auto e = as<ETransferRedirected>(s.sink.events()[0]);
    EXPECT_EQ(e->address, "/moved/list.m3u8");
    EXPECT_EQ(e->transfer, t);
  }
}

TEST(DocumentTransferScripted, ALengthMismatchIsNoFailureForADocumentButIsForAFragment) {
  {
    Scripted s;
    s.channel->headers["Content-Length"] = "5";
    auto t = s.document();
    t->start(0);
    t->onHeaders(200, 1);
    uint8_t b[4] = {};
    TransferPiece p{b, 4};
    t->onData(&p, 0, 2);
    t->onComplete(0, 3);
    EXPECT_EQ(s.sink.names(), std::vector<std::string>{"EDocumentTransferComplete"});
  }
  {
    Scripted s;
    s.channel->headers["Content-Length"] = "753";
    auto t = s.fragment();
    t->start(0);
    EXPECT_EQ(t->onHeaders(200, 1), 2048u) << "a fragment's chunk hint";
    std::vector<uint8_t> b(752);
    TransferPiece p{b.data(), 752};
    t->onData(&p, 0, 2);
    t->onComplete(0, 3);
    ASSERT_EQ(s.sink.names(),
              (std::vector<std::string>{"EFragmentPieceReceived", "EFragmentTransferFailed"}));
    auto e = as<EFragmentTransferFailed>(s.sink.events()[1]);
    EXPECT_EQ(e->status, 500);
    EXPECT_EQ(e->result, -1);
    ASSERT_EQ(e->pieces.size(), 1u) << "the pieces travel with the failure";
    EXPECT_EQ(e->pieces[0].data, b.data());
  }
}

TEST(DocumentTransferScripted, UntrustworthyLengthsReserveLittleAndBodiesAreBounded) {
  struct Case {
    const char* text;
    uint64_t contentLength;
    size_t maxCapacity;
  };
  for (const Case& c : {Case{"-1", 0, 0}, Case{"abc", 0, 0}, Case{"99999999999", 0, 0},
                        Case{"2147483647", 2147483647u, size_t{16} << 20}, Case{"300", 300, 300}}) {
    SCOPED_TRACE(c.text);
    Scripted s;
    s.channel->headers["Content-Length"] = c.text;
    auto t = s.document();
    t->start(0);
    EXPECT_NE(t->onHeaders(200, 1), 0u);
    EXPECT_EQ(t->contentLength(), c.contentLength);
    EXPECT_LE(t->bodyCapacity(), c.maxCapacity);
  }
  // A body past 64 MiB is abandoned: the request is cancelled and the transfer fails as too
  // large, with 500.
  Scripted s;
  auto t = s.document();
  t->start(0);
  t->onHeaders(200, 1);
  std::vector<uint8_t> mib(1 << 20, 'x');
  TransferPiece p{mib.data(), static_cast<uint32_t>(mib.size())};
  for (int i = 0; i < 64; ++i) t->onData(&p, 0, 2);
  EXPECT_EQ(s.channel->cancels, 0);
  t->onData(&p, 0, 2);
  EXPECT_EQ(s.channel->cancels, 1);
  t->onData(&p, 0, 2);  // what the client still delivers is dropped
  t->onComplete(-1, 3);
  ASSERT_EQ(s.sink.names(), std::vector<std::string>{"EDocumentTransferFailed"});
  EXPECT_EQ(as<EDocumentTransferFailed>(s.sink.events()[0])->status, 500);
  EXPECT_EQ(as<EDocumentTransferFailed>(s.sink.events()[0])->result, kBodyTooLargeResult);
}

TEST(DocumentTransferScripted, ARangedAnswerTellsTheWholeLengthAndTheLimitIsASetting) {
  // A 206 answer's Content-Range gives the resource's length with the completion; a 200 one's
  // does not count.
  for (int32_t status : {206, 200}) {
    SCOPED_TRACE(status);
    Scripted s;
    s.channel->headers["Content-Range"] = "bytes 0-3/5000";
    auto t = s.document();
    t->start(0);
    t->onHeaders(status, 1);
    std::vector<uint8_t> body(4, 'x');
    TransferPiece p{body.data(), 4};
    t->onData(&p, 0, 2);
    t->onComplete(0, 3);
    EXPECT_EQ(t->resourceLength(), status == 206 ? 5000u : 0u);
    auto e = as<EDocumentTransferComplete>(s.sink.events().at(0));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->resourceLength, status == 206 ? 5000u : 0u);
  }
  // A lowered limit: a body past it is abandoned as one past 64 MiB is.
  Scripted s;
  auto t = s.document();
  t->setBodyLimit(1000);
  t->start(0);
  t->onHeaders(200, 1);
  std::vector<uint8_t> body(600, 'x');
  TransferPiece p{body.data(), 600};
  t->onData(&p, 0, 2);
  EXPECT_EQ(s.channel->cancels, 0);
  t->onData(&p, 0, 2);
  EXPECT_EQ(s.channel->cancels, 1);
  t->onComplete(-1, 3);
  ASSERT_EQ(s.sink.names(), std::vector<std::string>{"EDocumentTransferFailed"});
  EXPECT_EQ(as<EDocumentTransferFailed>(s.sink.events()[0])->status, 500);
  EXPECT_EQ(as<EDocumentTransferFailed>(s.sink.events()[0])->result, kBodyTooLargeResult);
}

// A segment's pieces are held until its completion: the piece that would pass the limit goes
// straight back, the request is cancelled, later pieces go back too, and the failure (too
// large, the session's unsupported media) carries only what was taken before. A new start
// counts afresh.
TEST(FragmentTransferScripted, ASegmentPastTheBodyLimitIsAbandonedAsTooLarge) {
  Scripted s;
  auto t = s.fragment();
  t->setBodyLimit(1000);
  std::vector<uint8_t> body(600, 'x');
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    s.sink.clear();
    s.channel->released.clear();
    s.channel->cancels = 0;
    ASSERT_TRUE(t->start(0));
    t->onHeaders(200, 1);
    TransferPiece p{body.data(), 600};
    t->onData(&p, 0, 2);
    EXPECT_EQ(s.channel->cancels, 0);
    t->onData(&p, 0, 3);
    EXPECT_EQ(s.channel->cancels, 1);
    t->onData(&p, 0, 4);
    EXPECT_EQ(s.channel->released.size(), 2u);
    t->onComplete(-1, 5);
    auto failed = as<EFragmentTransferFailed>(s.sink.events().back());
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->result, kBodyTooLargeResult);
    ASSERT_EQ(failed->pieces.size(), 1u);
    EXPECT_EQ(failed->pieces[0].length, 600u);
    failed->pieces.clear();  // given back by the test, not the channel
  }
}

TEST(DocumentTransferScripted, ARefusedSubmissionFailsAtOnceWithMinusTwo) {
  Scripted s;
  s.channel->refuse = true;
  auto t = s.document();
  EXPECT_FALSE(t->start(0));
  ASSERT_EQ(s.sink.names(), std::vector<std::string>{"EDocumentTransferFailed"});
  EXPECT_EQ(as<EDocumentTransferFailed>(s.sink.events()[0])->result, -2);
  EXPECT_FALSE(t->active());
}

TEST(DocumentTransferScripted, AnUnsentTransferFailsWithTheGivenStatus) {
  Scripted s;
  auto t = s.document();
  EXPECT_TRUE(t->failUnsent(0, -1, 415));
  ASSERT_EQ(s.sink.names(), std::vector<std::string>{"EDocumentTransferFailed"});
  auto e = as<EDocumentTransferFailed>(s.sink.events()[0]);
  EXPECT_EQ(e->result, -1);
  EXPECT_EQ(e->status, 415);
  EXPECT_TRUE(s.channel->kinds.empty()) << "nothing was sent";
  ASSERT_TRUE(t->start(0));
  EXPECT_FALSE(t->failUnsent(0, -1, 414)) << "not while it runs";
}

TEST(FragmentTransferScripted, ASecondStartWhileActiveSendsNothing) {
  Scripted s;
  auto t = s.fragment();
  EXPECT_TRUE(t->start(0));
  EXPECT_FALSE(t->start(1));
  EXPECT_EQ(s.channel->kinds, std::vector<int32_t>{kFragmentRequest});
  EXPECT_EQ(s.channel->tolerant, std::vector<bool>{false});
}

TEST(FragmentTransferScripted, APieceAfterTheCompletionIsReleasedAtOnce) {
  Scripted s;
  auto t = s.fragment();
  t->start(0);
  t->onHeaders(200, 1);
  uint8_t a[752];
  uint8_t b[752];
  TransferPiece pa{a, 752};
  TransferPiece pb{b, 752};
  t->onData(&pa, 0, 2);
  t->onComplete(0, 3);
  EXPECT_EQ(s.sink.names(),
            (std::vector<std::string>{"EFragmentPieceReceived", "EFragmentTransferComplete"}));
  t->onData(&pb, 0, 4);
  ASSERT_EQ(s.channel->released.size(), 1u);
  EXPECT_EQ(s.channel->released[0].data, b);
  EXPECT_EQ(s.sink.names().size(), 2u) << "no event for the late piece";
  EXPECT_EQ(t->receivedBytes(), 1504u) << "still counted";
}

TEST(FragmentTransferScripted, AdjacentPiecesAreMergedWhenTheChannelAsks) {
  uint8_t block[200];
  uint8_t other[10];
  std::vector<TransferPiece> pieces = {{block, 100}, {block + 100, 50}, {other, 10}};
  mergeAdjacentPieces(pieces);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].data, block);
  EXPECT_EQ(pieces[0].length, 150u);
  EXPECT_EQ(pieces[1].data, other);
  EXPECT_EQ(pieces[1].length, 10u);

  Scripted s;
  s.channel->setChannelFlags(kMergePieces);
  auto t = s.fragment();
  t->start(0);
  t->onHeaders(200, 1);
  TransferPiece p1{block, 100};
  TransferPiece p2{block + 100, 50};
  TransferPiece p3{other, 10};
  t->onData(&p1, 0, 2);
  t->onData(&p2, 0, 2);
  t->onData(&p3, 0, 2);
  t->onComplete(0, 3);
  auto e = as<EFragmentTransferComplete>(s.sink.events().back());
  ASSERT_TRUE(e);
  ASSERT_EQ(e->pieces.size(), 2u);
  EXPECT_EQ(e->pieces[0].length, 150u);
}

TEST(FragmentTransferScripted, HeadersSetTheExpectedLengthBitrateAndDiscontinuity) {
  Scripted s;
  s.channel->headers["X-Bitrate"] = "800000";
  s.channel->headers["X-HN-Discontinuity"] = "";
  auto t = s.fragment(4096);
  t->start(0);
  t->onHeaders(206, 1);
  EXPECT_EQ(t->expectedLength(), 4096u) << "the asked length without a Content-Length";
  EXPECT_EQ(t->announcedBitrate(), 800000);
  EXPECT_TRUE(t->homeNetworkDiscontinuity());
}

TEST(FragmentTransferScripted, ControlCallsPauseAndResumeTheMonitor) {
  Scripted s;
  auto t = s.fragment();
  t->start(0);
  t->onHeaders(200, 1);
  t->onData(nullptr, 2, 10);
  EXPECT_TRUE(t->monitor()->paused());
  t->onData(nullptr, 0, 20);
  EXPECT_FALSE(t->monitor()->paused());
}

// ---- against the origin ----

class OriginTransferTest : public sessiontest::OriginTransportTest {
 protected:
  void SetUp() override {
    OriginTransportTest::SetUp();
    if (HasFatalFailure()) return;
    channel_ = std::make_shared<HttpTransferChannel>(transport_, 0);
  }
  void TearDown() override {
    OriginTransportTest::TearDown();
    channel_.reset();
  }

  std::shared_ptr<SessionEvent> fetchDocument(const std::string& path) {
    auto t = std::make_shared<DocumentTransfer>(channel_, fifteenSeconds(clock_.now(false)), &sink_);
    TransferRequest r;
    r.derivedText = origin_->url(path);
    t->setRequest(r);
    EXPECT_TRUE(t->start(clock_.now(false)));
    return sink_.waitResult();
  }
  std::shared_ptr<SessionEvent> fetchFragment(const std::string& path) {
    auto t = std::make_shared<FragmentTransfer>(channel_, fifteenSeconds(clock_.now(false)),
                                                &sink_, nullptr, FragmentInfo(), 1000, 40);
    TransferRequest r;
    r.derivedText = origin_->url(path);
    t->setRequest(r);
    EXPECT_TRUE(t->start(clock_.now(false)));
    auto e = sink_.waitResult();
    for (auto& piece : sink_.events()) {
      if (auto p = as<EFragmentPieceReceived>(piece)) received_ += p->piece.length;
    }
    return e;
  }
  std::shared_ptr<HttpTransferChannel> channel_;
  SyncEventSink sink_;
  uint64_t received_ = 0;
};

TEST_F(OriginTransferTest, StatusesOfTheOriginAreClassified) {
  struct Case {
    const char* path;
    const char* outcome;
    int32_t status;
  };
  const Case cases[] = {
      {"/hls/v0.m3u8", "EDocumentTransferComplete", 200},
      {"/status/203/x", "EDocumentTransferComplete", 203},
      {"/status/304/x", "EDocumentTransferFailed", 304},
      {"/status/305/x", "EDocumentTransferFailed", 305},
      {"/status/404/x", "EDocumentTransferFailed", 404},
      {"/status/410/x", "EDocumentTransferFailed", 410},
      {"/status/500/x", "EDocumentTransferFailed", 500},
      {"/status/504/x", "EDocumentTransferFailed", 504},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    sink_.clear();
    auto e = fetchDocument(c.path);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name(), c.outcome);
    EXPECT_EQ(std::static_pointer_cast<TransferEvent>(e)->status, c.status);
  }
  sink_.clear();
  auto e = as<EDocumentTransferComplete>(fetchDocument("/hls/v0.m3u8"));
  ASSERT_TRUE(e);
  EXPECT_EQ(std::string(e->body.begin(), e->body.end()),
            enginetest::readText(enginetest::fixturePath("hls/v0.m3u8")));
}

TEST_F(OriginTransferTest, RedirectsInTheirThreeFormsAreReportedNotFollowed) {
  for (int32_t code : {301, 302, 303, 307, 308}) {
    for (const char* form : {"abs", "host", "rel"}) {
      SCOPED_TRACE(std::to_string(code) + form);
      sink_.clear();
      origin_->resetLog();
      auto e = as<ETransferRedirected>(
          fetchDocument("/redirect/" + std::to_string(code) + "/" + form + "/hls/v0.m3u8"));
      ASSERT_TRUE(e);
      const std::string expected = std::string(form) == "abs"    ? origin_->url("/hls/v0.m3u8")
                                   : std::string(form) == "host" ? "/hls/v0.m3u8"
                                                                 : "../../../hls/v0.m3u8";
      EXPECT_EQ(e->address, expected);
      EXPECT_EQ(origin_->requestLog().size(), 1u) << "the client followed nothing";
    }
  }
}

TEST_F(OriginTransferTest, AFragmentComesInPiecesThatJoinToTheFile) {
  auto e = as<EFragmentTransferComplete>(fetchFragment("/hls/v1_seg0.ts"));
  ASSERT_TRUE(e);
  const auto file = enginetest::readFile(enginetest::fixturePath("hls/v1_seg0.ts"));
  std::vector<uint8_t> joined;
  for (const TransferPiece& p : e->pieces) joined.insert(joined.end(), p.data, p.data + p.length);
  EXPECT_EQ(joined, file);
  EXPECT_EQ(received_, file.size());
  // The pieces go back to the client with the event (ASan would report a leak otherwise).
}

// A segment of 1 GiB was held whole (the server grew past its size, then aborted): its
// transfer is abandoned at the body limit, fails as too large (the session's unsupported
// media), and the process holds no more than the limit and what a transfer needs besides.
TEST_F(OriginTransferTest, ASegmentPastTheBodyLimitIsAbandonedAndTheProcessStaysBounded) {
  ASSERT_TRUE(sentrava::platform::resetPeakResident());
  const long long before = sentrava::platform::residentBytes();
  auto e = as<EFragmentTransferFailed>(fetchFragment("/zeros/1073741824"));
  ASSERT_TRUE(e);
  EXPECT_EQ(kBodyTooLargeResult, e->result);
  EXPECT_LE(received_, kTransferBodyLimit);
  uint64_t held = 0;
  for (const TransferPiece& p : e->pieces) held += p.length;
  EXPECT_LE(held, kTransferBodyLimit);
  // The limit (what a sanitizer adds to each byte held included), and 32 MiB besides.
  const long long bound =
      sentrava::platform::kResidentPerHeldByte * static_cast<long long>(kTransferBodyLimit) +
      (32 << 20);
  EXPECT_LT(sentrava::platform::peakResidentBytes() - before, bound);
}

TEST_F(OriginTransferTest, AShortBodyFailsAFragment) {
  // The client ends a body shorter than its Content-Length as a transport failure.
  auto e = fetchFragment("/length/1/hls/v1_seg0.ts");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name(), "EFragmentTransferFailed");
}

TEST_F(OriginTransferTest, ContentLengthsThatCannotBeTrustedLeaveTheProcessStanding) {
  for (const char* text : {"-1", "99999999999", "18446744073709551615", "abc"}) {
    SCOPED_TRACE(text);
    sink_.clear();
    auto e = fetchDocument(std::string("/clength/") + text + "/hls/v0.m3u8");
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->name() == "EDocumentTransferComplete" || e->name() == "EDocumentTransferFailed");
  }
}

TEST_F(OriginTransferTest, AFileUrlIsNeverFetched) {
  auto t = std::make_shared<DocumentTransfer>(channel_, fifteenSeconds(), &sink_);
  TransferRequest r;
  r.derivedText = "file:///etc/passwd";
  t->setRequest(r);
  EXPECT_FALSE(t->start(0));
  auto e = as<EDocumentTransferFailed>(sink_.waitResult());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->result, -2);
}

}  // namespace

namespace {

using namespace orbel::abr;

class RaceTransferTest : public sessiontest::OriginSuiteTest {};

// The session's side (cancels, time-out checks, new starts on the same channel) runs while the
// HTTP thread delivers headers and pieces and the completions come: every transfer ends once,
// with its pieces given back, whatever the order.
TEST_F(RaceTransferTest, CancelsAndChecksRaceTheCallbacksCleanly) {
  ASSERT_TRUE(origin_->running());
  enginetest::EngineManualClock clock;
  MessageClientContext context;
  ASSERT_EQ(cmc_create(&context.channel), 0);
  {
    MessageClientTransport transport(clock, nullptr);
    transport.setContext(&context);
    auto channel = std::make_shared<HttpTransferChannel>(transport, 1, kMergePieces);
    SyncEventSink sink;
    constexpr int kRounds = 24;
    for (int i = 0; i < kRounds; ++i) {
      std::shared_ptr<Transfer> t;
      TransferRequest r;
      if (i % 3 == 0) {
        r.derivedText = origin_->url("/hls/master.m3u8");
        t = std::make_shared<DocumentTransfer>(channel, fifteenSeconds(), &sink);
      } else {
        r.derivedText = origin_->url("/throttle/400000/hls/v1_seg0.ts");
        t = std::make_shared<FragmentTransfer>(channel, fifteenSeconds(), &sink, nullptr,
                                               FragmentInfo(), 1000, 40);
      }
      t->setRequest(r);
      ASSERT_TRUE(t->start(clock.now(false)));
      // Cancel at once, after a few checks, or not at all.
      for (int k = 0; k < i % 4; ++k) t->timeoutCheck(clock.now(false));
      if (i % 2 == 0) channel->cancel();
      if (i % 5 == 4) t->onData(nullptr, 2, clock.now(false));  // the consumer holds back
    }
    // Every transfer reports exactly one result.
    auto results = [&] {
      size_t n = 0;
      for (auto& e : sink.events()) n += e->name() == "EFragmentPieceReceived" ? 0 : 1;
      return n;
    };
    EXPECT_TRUE(testclock::waitUntil([&] { return results() >= size_t{kRounds}; }));
    EXPECT_EQ(results(), size_t{kRounds});
    cmc_destroy(context.channel);  // its thread ends: no callback can follow
    EXPECT_EQ(channel->runningRequests(), 0u);
  }
}

// Requests started one after another on a channel run side by side; a cancel of the channel
// ends its current one only. The session's end cancels them all and waits for their completions,
// so none reports after it.
TEST_F(RaceTransferTest, CancelAndWaitEndsEveryRequestStillRunningNotTheCurrentOneAlone) {
  ASSERT_TRUE(origin_->running());
  enginetest::EngineManualClock clock;
  MessageClientContext context;
  ASSERT_EQ(cmc_create(&context.channel), 0);
  {
    MessageClientTransport transport(clock, nullptr);
    transport.setContext(&context);
    auto channel = std::make_shared<HttpTransferChannel>(transport, 1);
    SyncEventSink sink;
    std::vector<std::shared_ptr<Transfer>> transfers;
    for (int i = 0; i < 3; ++i) {  // 109 kB at 10 kB/s: each would run for about 11 s
      TransferRequest r;
      r.derivedText = origin_->url("/throttle/10000/hls/v0_seg0.ts");
      auto t = std::make_shared<FragmentTransfer>(channel, fifteenSeconds(), &sink, nullptr,
                                                  FragmentInfo(), 1000, 40);
      t->setRequest(r);
      ASSERT_TRUE(t->start(clock.now(false)));
      transfers.push_back(t);
    }
    channel->cancel();
    // The current request's result shows the cancel done; the two before it still run.
    EXPECT_NE(nullptr, sink.waitResult());
    EXPECT_GE(channel->runningRequests(), 2u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(channel->cancelAndWait(std::chrono::milliseconds(5000)), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    cmc_destroy(context.channel);
  }
}

class SessionEndTest : public sessiontest::OriginTransportTest {};

// A session destroyed without its shutdown ends the requests its channels still run before it
// goes: their completions would otherwise reach the freed session's queue.
TEST_F(SessionEndTest, ASessionDestroyedWithoutItsShutdownEndsTheRequestsItsChannelsRun) {
  ASSERT_TRUE(origin_->running());
  auto session = std::make_unique<AbrSession>(sessiontest::manualClockSetup(host_, transport_, clock_));
  transport_.setCompletionQueue(session.get());
  std::shared_ptr<HttpTransferChannel> channel;
  sessiontest::runOnWorker(*session, [&] {
    channel = std::dynamic_pointer_cast<HttpTransferChannel>(
        session->stateMachine().context().slot(1).channel);
  });
  ASSERT_NE(channel, nullptr);
  SyncEventSink sink;
  std::vector<std::shared_ptr<Transfer>> transfers;
  for (int i = 0; i < 2; ++i) {  // 109 kB at 10 kB/s: each would run for about 11 s
    TransferRequest r;
    r.derivedText = origin_->url("/throttle/10000/hls/v0_seg0.ts");
    auto t = std::make_shared<FragmentTransfer>(channel, fifteenSeconds(), &sink, nullptr,
                                                FragmentInfo(), 1000, 40);
    t->setRequest(r);
    ASSERT_TRUE(t->start(clock_.now(false)));
    transfers.push_back(t);
  }
  ASSERT_EQ(channel->runningRequests(), 2u);
  const auto start = std::chrono::steady_clock::now();
  session.reset();
  transport_.setCompletionQueue(nullptr);
  EXPECT_EQ(channel->runningRequests(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
