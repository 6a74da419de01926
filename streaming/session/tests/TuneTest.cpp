// Tunes of a whole session on the engine's manual clock, with real transfers through the
// message client against the local origin serving the ffmpeg-made streams: the HLS master
// and the DASH MPD reach positioning (the recording stream's open answering 3, 1 and 2),
// a query-only tune ends in SeekableIdle with 27, a 404 manifest raises 4, a URL that names
// no playlist, MPD or transport stream fails with 415 and 5 before anything is sent, the retry after 2250 ms,
// a refused connection raised as 3 at each try while the retries are asked for,
// and a stalled origin timed out at 15000 ms by checks at 2000 ms and then half the rest.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "OriginSessionTest.h"
#include "RecordingStream.h"
#include "pipeline/stream/MediaStream.h"
#include "session/StreamRecord.h"
#include "session/Transfer.h"

namespace {

using namespace orbel::abr;

struct PostedEvent {
  std::string name;
  int32_t delay;  // -1 now
  std::shared_ptr<SessionEvent> event;
};

class WatchedSession : public AbrSession {
 public:
  using AbrSession::AbrSession;
  // The worker ends before the record it writes to.
  ~WatchedSession() override { taskQueue().stop(); }
  void handleEvent(std::shared_ptr<SessionEvent> e) override {
    note(e, -1);
    AbrSession::handleEvent(std::move(e));
  }
  void handleEventDelayed(std::shared_ptr<SessionTask>& task, int32_t delayMs,
                          std::shared_ptr<SessionEvent> e) override {
    note(e, delayMs);
    AbrSession::handleEventDelayed(task, delayMs, std::move(e));
  }
  std::vector<PostedEvent> posted() { return posted_.items(); }

 private:
  void note(const std::shared_ptr<SessionEvent>& e, int32_t delay) {
    posted_.add({e->name(), delay, e});
  }
  sessiontest::RecordedList<PostedEvent> posted_;
};

class TuneTest : public sessiontest::OriginSessionTest<WatchedSession> {
 protected:
  TuneTest() : OriginSessionTest(sessiontest::SessionStart::kByTheTest) {}
  void configure(AbrSession::Setup& setup) override {
    setup.parts.streams = &factory_;
    setup.statusSink = &sink_;
  }
  size_t count(const std::string& name) {
    size_t n = 0;
    for (const auto& p : session_->posted()) n += p.name == name ? 1 : 0;
    return n;
  }

  sessiontest::RecordingStreamFactory factory_;
  sessiontest::RecordingStatusSink sink_;
};

TEST_F(TuneTest, TheOriginsManifestsReachPositioningWhateverTheStreamsOpenAnswers) {
  struct Case {
    const char* path;
    const char* made;
    int32_t openAnswer;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"/hls/master.m3u8", "hls", 3, {"setDeliveryMode", "open", "startPositioning"}},
      {"/hls/master.m3u8", "hls", 2, {"setDeliveryMode", "open", "reload", "startPositioning"}},
      {"/hls/master.m3u8", "hls", 1, {"setDeliveryMode", "open", "startPositioning"}},
      {"/dash/timeline.mpd", "dash", 3, {"setDeliveryMode", "open", "startPositioning"}},
      {"/dash/timeline.mpd", "dash", 2, {"setDeliveryMode", "open", "reload", "startPositioning"}},
      {"/dash/timeline.mpd", "dash", 1, {"setDeliveryMode", "open", "startPositioning"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " open " + std::to_string(c.openAnswer));
    factory_.reset();
    factory_.openAnswer = c.openAnswer;
    makeSession();
    const std::string url = origin_->url(c.path);
    session_->setUrl(url);
    if (c.openAnswer == 1) {
      // The stream reports its tune itself.
      ASSERT_TRUE(waitFor([&] { return factory_.last() && !factory_.last()->calls().empty(); }));
      ASSERT_TRUE(waitFor([&] { return factory_.last()->calls().size() >= 2; }));
      EXPECT_EQ(state(), "TuningState");
      auto done = std::make_shared<ETuneComplete>(true);
      done->stream = factory_.last();
      session_->handleEvent(done);
    }
    ASSERT_TRUE(waitForState("PositioningState"));
    EXPECT_EQ(factory_.made(), std::vector<std::string>{std::string(c.made) + " " + url});
    EXPECT_EQ(factory_.last()->calls(), c.calls);
    // Without a stored seek: no target time, normal speed.
    EXPECT_FALSE(factory_.last()->lastPosition.target.isValid());
    EXPECT_EQ(factory_.last()->lastPosition.speed[0], 1000);
    EXPECT_TRUE(sink_.codes().empty());
    onWorker([&](AbrSession& s) {
      EXPECT_EQ(s.stateMachine().context().mediaStream, factory_.last());
      EXPECT_FALSE(s.stateMachine().context().slot(0).active);
    });
    endSession();
  }
}

TEST_F(TuneTest, AQueryOnlyTuneEndsInSeekableIdleWith27) {
  makeSession();
  session_->queryUrl(origin_->url("/hls/master.m3u8"));
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  EXPECT_EQ(sink_.codes(), std::vector<int32_t>{27});
  onWorker([&](AbrSession& s) {
    SessionContext& c = s.stateMachine().context();
    EXPECT_FALSE(c.queryOnly);
    EXPECT_TRUE(c.mediaStream);
  });
  EXPECT_EQ(factory_.last()->calls(), (std::vector<std::string>{"setDeliveryMode", "open"}));
}

TEST_F(TuneTest, AMissingManifestRaises4AndARetryAnswerTunesAgainAfter2250Ms) {
  sink_.answer = 1;
  makeSession();
  session_->setUrl(origin_->url("/status/404/hls/master.m3u8"));
  ASSERT_TRUE(waitFor([&] { return !sink_.codes().empty(); }));
  EXPECT_EQ(sink_.codes(), std::vector<int32_t>{4});
  EXPECT_EQ(state(), "IdleState");
  ASSERT_TRUE(waitFor([&] { return count("ERetrySetUrl") == 1; }));
  for (const auto& p : session_->posted()) {
    if (p.name == "ERetrySetUrl") EXPECT_EQ(p.delay, 2250);
  }
  EXPECT_EQ(origin_->requestLog().size(), 1u);
  ASSERT_TRUE(clock_.monotonic().awaitBlocked(1));
  clock_.advance(2249);
  EXPECT_EQ(origin_->requestLog().size(), 1u);
  clock_.advance(1);
  ASSERT_TRUE(waitFor([&] { return sink_.codes().size() == 2; })) << "tuned again";
  EXPECT_EQ(origin_->requestLog().size(), 2u);
}

TEST_F(TuneTest, AUrlNamingNoPlaylistFailsWith415AndStatus5WithoutARequest) {
  // (A transport-stream file, ".ts", is fetched: it plays as a playlist of itself.)
  for (const char* path : {"/hls/v0_seg0.mp4", "/hls/master", "/hls/master.txt?x=m3u8"}) {
    SCOPED_TRACE(path);
    sink_.clear();
    origin_->resetLog();
    makeSession();
    session_->setUrl(origin_->url(path));
    ASSERT_TRUE(waitFor([&] { return !sink_.codes().empty(); }));
    EXPECT_EQ(sink_.codes(), std::vector<int32_t>{5});
    EXPECT_EQ(state(), "IdleState");
    for (const auto& p : session_->posted()) {
      if (auto f = std::dynamic_pointer_cast<EDocumentTransferFailed>(p.event)) {
        EXPECT_EQ(f->status, 415);
        EXPECT_EQ(f->result, -1);
      }
    }
    EXPECT_EQ(count("EDocumentTransferFailed"), 1u);
    EXPECT_TRUE(origin_->requestLog().empty());
    endSession();
  }
}

TEST_F(TuneTest, AnUpperCaseExtensionWithAQueryPassesTheExtensionTest) {
  makeSession();
  // Not a manifest body (the origin's status text), so the tune ends in protocol selection,
  // after the request went out.
  session_->setUrl(origin_->url("/status/200/hls/MASTER.M3U8?x=1"));
  ASSERT_TRUE(waitFor([&] { return !sink_.codes().empty(); }));
  EXPECT_EQ(sink_.codes(), std::vector<int32_t>{5});
  ASSERT_EQ(origin_->requestLog().size(), 1u);
  EXPECT_EQ(origin_->requestLog()[0].path, "/status/200/hls/MASTER.M3U8?x=1");
  EXPECT_EQ(count("EProtocolSelectionComplete"), 1u);
}

// A port bound on the loopback and never listened on: a connection to it is refused at once.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A manifest server that refuses the connection: each tune fails with the library's failure
// (-2), raised as 3; while the status sink answers 1 the tune is tried again 2250 ms later,
// each try a new connection; the first answer of 0 leaves the session idle with nothing due.
TEST_F(TuneTest, ARefusedConnectionRaises3AtEachTryAndTheTriesEndWhenTheAnswerIs0) {
  RefusingPort refusing;
  ASSERT_GT(refusing.port(), 0);
  sink_.answer = 1;
  makeSession();
  session_->setUrl("http://127.0.0.1:" + std::to_string(refusing.port()) + "/live/x.m3u8");
  for (size_t tries = 1; tries <= 3; ++tries) {
    SCOPED_TRACE(tries);
    ASSERT_TRUE(waitFor([&] { return sink_.codes().size() == tries; }));
    EXPECT_EQ(sink_.codes().back(), 3);
    EXPECT_EQ(count("EDocumentTransferFailed"), tries);
    for (const auto& p : session_->posted()) {
      if (auto f = std::dynamic_pointer_cast<EDocumentTransferFailed>(p.event))
        EXPECT_EQ(f->result, -2);
    }
    ASSERT_TRUE(waitForState("IdleState"));
    if (tries == 3) break;
    ASSERT_TRUE(waitFor([&] { return count("ERetrySetUrl") == tries; }));
    EXPECT_EQ(session_->posted().back().delay, 2250);
    ASSERT_TRUE(clock_.monotonic().awaitBlocked(1));
    clock_.advance(2249);
    EXPECT_EQ(count("EDocumentTransferFailed"), tries) << "no try before 2250 ms";
    // The last try's answer is set before that try starts: a refused connection fails at once.
    if (tries + 1 == 3) sink_.answer = 0;
    clock_.advance(1);
  }
  // Nothing more is due: a minute of the session's time brings no further try.
  clock_.advance(60000);
  EXPECT_EQ(state(), "IdleState");
  EXPECT_EQ(count("ERetrySetUrl"), 2u);
  EXPECT_EQ(count("EDocumentTransferFailed"), 3u);
  EXPECT_EQ(sink_.codes(), (std::vector<int32_t>{3, 3, 3}));
}

// Its own origin (a suite of its own): the release of the stall holds for the rest of the
// origin's life. The session's own timeout runs on the test's clock; the message client's stall
// limit runs in real time, and a loaded machine may take its ten seconds to walk the checks, so
// the requests here get a minute.
class StalledTuneTest : public TuneTest {
 protected:
  void SetUp() override {
    transport_.setRequestTimeoutMs(60000);
    TuneTest::SetUp();
  }
};

TEST_F(StalledTuneTest, AStalledManifestTimesOutAt15000MsCheckedAt2000MsThenHalfTheRest) {
  makeSession();
  session_->setUrl(origin_->url("/stallhead/hls/master.m3u8"));
  ASSERT_TRUE(waitFor([&] { return count("ETimeoutCheck") == 1; }));
  ASSERT_TRUE(waitFor([&] { return origin_->requestLog().size() == 1; }));
  std::vector<int32_t> intervals;
  int32_t elapsed = 0;
  while (count("EDocumentTransferFailed") == 0 && elapsed <= 20000) {
    const size_t checks = count("ETimeoutCheck");
    int32_t due = 0;
    for (const auto& p : session_->posted()) {
      if (p.name == "ETimeoutCheck") due = p.delay;
    }
    intervals.push_back(due);
    clock_.advance(static_cast<uint32_t>(due));
    elapsed += due;
    ASSERT_TRUE(waitFor([&] {
      return count("ETimeoutCheck") > checks || count("EDocumentTransferFailed") > 0;
    })) << "at " << elapsed;
  }
  const std::vector<int32_t> expected = {2000, 2000, 2000, 2000, 2000, 2000,
                                         1500, 750,  375,  187,  100,  100};
  EXPECT_EQ(intervals, expected);
  EXPECT_EQ(elapsed, 15012) << "the first check at or after the deadline";
  ASSERT_TRUE(waitFor([&] { return !sink_.codes().empty(); }));
  // Timed out without a status: the tuning map's code for a failure below 300.
  EXPECT_EQ(sink_.codes(), std::vector<int32_t>{2});
  EXPECT_EQ(state(), "IdleState");
  origin_->releaseStalls();
}

}  // namespace
