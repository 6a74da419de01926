#pragma once
// What the tests against the local origin share: a suite that runs one origin for all its
// tests, the message client's channel with a session transport over it on a manual clock, a
// whole session over that transport with the looks a test takes at it (its state, a call on
// its worker, a poll), the recording doubles those tests hand the session (its status sink, a
// session that counts the events it is posted), and the readings of the origin's files (a
// playlist's segments, files joined, ffmpeg's frame hashes).

#include <gtest/gtest.h>

#include <chrono>
#include <unistd.h>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SessionTestSupport.h"
#include "WaitUntil.h"
#include "csm/cmc.h"
#include "enginetest/EngineManualClock.h"
#include "enginetest/OriginServer.h"
#include "enginetest/StreamFixtures.h"
#include "session/AbrSession.h"
#include "session/MediaStreamBase.h"
#include "session/SessionEvents.h"
#include "session/MessageClientTransport.h"
#include "session/SessionInterfaces.h"
#include "session/SessionState.h"
#include "session/SessionStateMachine.h"
#include "session/SessionTask.h"

namespace sessiontest {

// One origin (origin.py over the fixture streams) for a whole suite: started before its first
// test, ended after its last. Each test starts with the origin up and its request log empty.
class OriginSuiteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    origin_ = new enginetest::OriginServer(enginetest::fixturesRoot());
  }
  static void TearDownTestSuite() {
    delete origin_;
    origin_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(origin_->running());
    origin_->resetLog();
  }

  inline static enginetest::OriginServer* origin_ = nullptr;
};

// With the message client's channel, made for each test and closed after it, and a session
// transport over it whose clock starts at `clockStartMs`.
class OriginTransportTest : public OriginSuiteTest {
 protected:
  explicit OriginTransportTest(uint64_t clockStartMs = 1000) : clock_(clockStartMs) {}
  void SetUp() override {
    OriginSuiteTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(cmc_create(&context_.channel), 0);
    transport_.setContext(&context_);
  }
  void TearDown() override {
    if (context_.channel == -1) return;
    cmc_destroy(context_.channel);
    context_.channel = -1;
  }

  enginetest::EngineManualClock clock_;
  orbel::abr::MessageClientContext context_;
  FakeHost host_;
  orbel::abr::MessageClientTransport transport_{clock_, &host_};
};

// The setup of a session on the manual clock (its times and its worker's waits) with `host`
// and `transport`; the caller adds the parts its test is about.
inline orbel::abr::AbrSession::Setup manualClockSetup(orbel::abr::SessionHost& host,
                                                      orbel::abr::HttpTransport& transport,
                                                      enginetest::EngineManualClock& clock) {
  orbel::abr::AbrSession::Setup setup;
  setup.parts.host = &host;
  setup.transport = &transport;
  setup.clock = &clock;
  setup.waits = &clock.monotonic();
  return setup;
}

// Runs `call` on the session's worker and waits for it (a guard against a hang).
inline void runOnWorker(orbel::abr::AbrSession& session, const std::function<void()>& call) {
  Latch done;
  session.post(std::make_shared<orbel::abr::CallTask>([&] {
    call();
    done.open();
  }));
  ASSERT_TRUE(done.wait());
}

// When the session of an OriginSessionTest is made: before each test, or by the test itself
// (makeSession(), as often as it likes).
enum class SessionStart { kAtSetUp, kByTheTest };

// With a whole session of class `Session` (an AbrSession) over the transport, its clock at
// 20000 ms. `configure` gives each session made its stream maker and status sink. After each
// test the session is shut down before it goes: a transfer still in flight (a retry) must end
// first.
template <typename Session>
class OriginSessionTest : public OriginTransportTest {
 protected:
  explicit OriginSessionTest(SessionStart start = SessionStart::kAtSetUp)
      : OriginTransportTest(20000), start_(start) {}
  virtual void configure(orbel::abr::AbrSession::Setup& setup) = 0;
  void SetUp() override {
    OriginTransportTest::SetUp();
    if (HasFatalFailure()) return;
    if (start_ == SessionStart::kAtSetUp) makeSession();
  }
  void TearDown() override {
    endSession();
    OriginTransportTest::TearDown();
  }

  void makeSession() {
    orbel::abr::AbrSession::Setup setup = manualClockSetup(host_, transport_, clock_);
    configure(setup);
    session_ = std::make_unique<Session>(setup);
    transport_.setCompletionQueue(session_.get());
  }
  // Shuts the session down, then lets it go.
  void endSession() {
    if (!session_) return;
    session_->shutdown(nullptr);
    EXPECT_EQ(session_->waitTimeouts(), 0u);
    session_.reset();
  }
  // Runs `call` on the session's worker and waits for it.
  void onWorker(const std::function<void(Session&)>& call) {
    runOnWorker(*session_, [&] { call(*session_); });
  }
  std::string state() {
    std::string name;
    onWorker([&](Session& s) { name = s.stateMachine().current().name(); });
    return name;
  }
  // Polls until `done` holds (a guard of 20 s against a hang, never a measure); `stepMs` moves
  // the session clock on at each look.
  bool waitFor(const std::function<bool()>& done, uint32_t stepMs = 0) {
    return testclock::waitUntil(
        [&] {
          if (done()) return true;
          if (stepMs > 0) clock_.advance(stepMs);
          return false;
        },
        std::chrono::milliseconds(20000), std::chrono::milliseconds(5));
  }
  bool waitForState(const std::string& name, uint32_t stepMs = 0) {
    return waitFor([&] { return state() == name; }, stepMs);
  }
  // A seek at normal speed played to the presentation's end (false when no end came): the
  // session's own, or one that keeps the output as a stream posts it. Needs a session that
  // counts its events.
  bool seekToTheEnd(int32_t positionMs, int32_t mode, bool keepOutput = false) {
    const int ends = session_->count("EEndOfStream");
    if (keepOutput) {
      auto seek = std::make_shared<orbel::abr::ExSeekRequest>();
      seek->position = positionMs;
      seek->mode = mode;
      seek->keepOutput = true;
      session_->handleEvent(std::move(seek));
    } else {
      session_->seek(positionMs, mode, orbel::abr::SeekReference{});
    }
    return waitFor([&] { return session_->count("EEndOfStream") > ends; });
  }
  // The stream's attained position (its result, mode and bound code), on the session's worker.
  struct Attained {
    int32_t result = -1, mode = -1, boundCode = -1;
  };
  Attained attainedPosition(orbel::abr::MediaStreamBase& stream) {
    Attained a;
    onWorker([&](Session&) { a.result = stream.positionState(a.mode, a.boundCode); });
    return a;
  }

  std::unique_ptr<Session> session_;

 private:
  SessionStart start_;
};

// Values any thread adds and a test reads a copy of.
template <typename T>
class RecordedList {
 public:
  void add(T value) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(value));
  }
  std::vector<T> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<T> items_;
};

// The element's side of the status reports: keeps the codes and gives `answer` (1: go on).
class RecordingStatusSink : public orbel::abr::StatusSink {
 public:
  int32_t reportStatus(int32_t code) override {
    codes_.add(code);
    return answer.load();
  }
  std::vector<int32_t> codes() const { return codes_.items(); }
  void clear() { codes_.clear(); }

  std::atomic<int32_t> answer{0};

 private:
  RecordedList<int32_t> codes_;
};

// A session that counts the events it is posted by name, with the session-clock times they
// were posted at, and for the delayed ones their delays and the times they were due at.
class CountingSession : public orbel::abr::AbrSession {
 public:
  using AbrSession::AbrSession;
  // The worker ends before the counts it writes to.
  ~CountingSession() override { taskQueue().stop(); }
  void handleEvent(std::shared_ptr<orbel::abr::SessionEvent> e) override {
    {
      std::lock_guard lock(mutex_);
      ++counts_[e->name()];
      times_[e->name()].push_back(now());
    }
    AbrSession::handleEvent(std::move(e));
  }
  void handleEventDelayed(std::shared_ptr<orbel::abr::SessionTask>& task, int32_t delayMs,
                          std::shared_ptr<orbel::abr::SessionEvent> e) override {
    {
      std::lock_guard lock(mutex_);
      delays_[e->name()].push_back(delayMs);
      // On the session's wrapping millisecond clock.
      dues_[e->name()].push_back(static_cast<int32_t>(static_cast<uint32_t>(now()) +
                                                      static_cast<uint32_t>(delayMs)));
    }
    AbrSession::handleEventDelayed(task, delayMs, std::move(e));
  }
  int count(const std::string& name) {
    std::lock_guard lock(mutex_);
    return counts_[name];
  }
  std::vector<int32_t> delays(const std::string& name) {
    std::lock_guard lock(mutex_);
    return delays_[name];
  }
  // The session-clock times the events were posted at.
  std::vector<int32_t> times(const std::string& name) {
    std::lock_guard lock(mutex_);
    return times_[name];
  }
  // The session-clock times the delayed events were due at.
  std::vector<int32_t> dues(const std::string& name) {
    std::lock_guard lock(mutex_);
    return dues_[name];
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> counts_;
  std::map<std::string, std::vector<int32_t>> delays_;
  std::map<std::string, std::vector<int32_t>> times_;
  std::map<std::string, std::vector<int32_t>> dues_;
};

// The media lines of a playlist below the origin's root, each after `prefix`.
inline std::vector<std::string> playlistSegments(const std::string& playlist,
                                                 const std::string& prefix) {
  std::vector<std::string> out;
  const std::string text = enginetest::readText(enginetest::fixturePath(playlist));
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (!line.empty() && line[0] != '#') out.push_back(prefix + line);
    at = end + 1;
  }
  return out;
}

// The bytes of files below the origin's root, one after the other; each must have some.
inline std::vector<uint8_t> joinedFixtures(const std::vector<std::string>& files) {
  std::vector<uint8_t> out;
  for (const std::string& f : files) {
    const std::vector<uint8_t> bytes = enginetest::readFile(enginetest::fixturePath(f));
    EXPECT_FALSE(bytes.empty()) << f;
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// ffmpeg's hashes of the frames of every stream of a file, one line a frame (the header
// lines dropped).
inline std::string frameHashes(const std::string& path) {
  const std::string out = enginetest::runProgram(
      {"ffmpeg", "-v", "error", "-i", path, "-map", "0", "-f", "framemd5", "-"});
  std::string kept;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    if (out[at] != '#') kept += out.substr(at, end - at + 1);
    at = end + 1;
  }
  return kept;
}

// The MD5 column of ffmpeg's framemd5 of the bytes written to a file with `suffix`, for the
// streams `map` selects ("0": all, "0:v": video): one hash per picture or audio frame, in
// output order (a raw stream has times of its own, so only the hashes compare).
inline std::vector<std::string> decodedHashes(const std::vector<uint8_t>& bytes,
                                              const std::string& suffix,
                                              const std::string& map = "0") {
  const std::string path = enginetest::writeTempFile(bytes, suffix);
  const std::string out = enginetest::runProgram(
      {"ffmpeg", "-v", "error", "-i", path, "-map", map, "-f", "framemd5", "-"});
  std::vector<std::string> hashes;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
    at = end + 1;
  }
  return hashes;
}

// Writes `text` below the origin's root as `relative`: written aside and renamed into place,
// so a copy of these tests running alongside never reads half a file.
inline void writeFixture(const std::string& relative, const std::string& text) {
  const std::string path = enginetest::fixturesRoot() + "/" + relative;
  enginetest::runProgram({"mkdir", "-p", path.substr(0, path.rfind('/'))});
  const std::string aside = path + ".tmp" + std::to_string(::getpid());
  FILE* f = std::fopen(aside.c_str(), "wb");
  ASSERT_NE(f, nullptr) << aside;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  ASSERT_EQ(std::rename(aside.c_str(), path.c_str()), 0) << path;
}

// An ffmpeg-made master of two video variants of one 12 s source in 2 s segments (800 kbit/s
// 320x240 first, 150 kbit/s 160x120), below the origin's root in "adaptive/": the playlists
// come at once, their segments under the origin's controlled throttle (/tthrottle/). Its path.
inline std::string writeTwoVariantMaster() {
  const std::string dir = enginetest::fixturesRoot() + "/adaptive";
  enginetest::runProgram({"mkdir", "-p", dir});
  enginetest::runProgram(
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
       "testsrc2=size=320x240:rate=25", "-t", "12", "-map", "0:v", "-map", "0:v", "-c:v",
       "libx264", "-preset", "ultrafast", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0",
       "-pix_fmt", "yuv420p", "-b:v:0", "800k", "-s:v:1", "160x120", "-b:v:1", "150k", "-f",
       "hls", "-hls_time", "2", "-hls_playlist_type", "vod", "-var_stream_map", "v:0 v:1",
       "-hls_segment_filename", dir + "/v%v_%d.ts", dir + "/v%v.m3u8"});
  for (const char* variant : {"v0", "v1"}) {
    const std::string name = std::string("adaptive/") + variant + ".m3u8";
    const std::string playlist = enginetest::readText(dir + "/" + variant + ".m3u8");
    std::string text;
    for (size_t at = 0; at < playlist.size();) {
      size_t end = playlist.find('\n', at);
      if (end == std::string::npos) end = playlist.size();
      const std::string line = playlist.substr(at, end - at);
      text += (!line.empty() && line[0] != '#' ? "/tthrottle/adaptive/" : "") + line + "\n";
      at = end + 1;
    }
    writeFixture(name, text);
  }
  writeFixture("adaptive/master.m3u8",
               "#EXTM3U\n"
               "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=320x240\n"
               "/adaptive/v0.m3u8\n"
               "#EXT-X-STREAM-INF:BANDWIDTH=150000,RESOLUTION=160x120\n"
               "/adaptive/v1.m3u8\n");
  return "/adaptive/master.m3u8";
}

}  // namespace sessiontest
