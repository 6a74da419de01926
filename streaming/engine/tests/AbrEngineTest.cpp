// The element's facade: the live-seek clamp, seeks without a session, the audio-change
// protocol 1 -> 2 -> 0, language and threshold setters re-driving only a started session,
// the current variant index and the played bitrate of lane 0 only. A thread test sets
// languages, thresholds and seeks while the session reports (run it under ThreadSanitizer).

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/AbrEngine.h"

namespace {

using namespace orbel::abr;

struct FacadeLog {
  std::vector<std::string> calls;
  std::mutex mutex;
  void add(std::string s) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(s));
  }
};
FacadeLog* gFacade = nullptr;

class FacadeCore : public SessionCore {
 public:
  void setListener(AbrConsumerImpl*) override {}
  void requestModeTwo() override {}
  void stop(uint32_t) override {}
  void setModeOne() override {}
  void setModeTwo() override {}
  void setUrl(const std::string&, int32_t, int32_t) override {}
  void seek(int32_t position, int32_t mode) override {
    gFacade->add("seek " + std::to_string(position) + " " + std::to_string(mode));
  }
  int32_t queryAttainedPosition(int32_t& v) override { return v = 1234; }
  int32_t queryCurrentPosition(int32_t kind) override { return 50000 + kind; }
  void refreshSubchannels() override { gFacade->add("subchannels"); }
  void refreshStreams() override { gFacade->add("streams"); }
  void setMaxTuningTime(int32_t) override {}
  int32_t queryRateInfo(uint8_t*, int32_t& length) override { return length = 0; }
  int32_t setInitialThroughput(const uint8_t*, int32_t&) override { return 0; }
  void outputEmpty() override { gFacade->add("empty"); }
  void reportItems(SessionItemState*, int32_t) override {}
  void setUrlOnly(const std::string&, int32_t, int32_t) override {}
  bool queryUrl(const std::string&) override { return true; }
  void preprocessComplete(int32_t, const SessionPreprocessed&, int32_t) override {}
  void setSeekBounds(const char*, size_t, const char*, size_t) override {}
  void seekToTime(uint64_t) override {}
  void controllerHook() override {}
};

ChannelOps fakeChannels() {
  return {[](int* c) { return *c = 5, 0; }, [](int) { return 0; }};
}

class AbrEngineFacade : public testing::Test {
 protected:
  void SetUp() override {
    gFacade = &log;
    SessionFactory::instance().setCreator(
        [](const SessionCallbackTable&, const SessionConfiguration&) {
          return std::make_unique<FacadeCore>();
        });
  }
  void TearDown() override { SessionFactory::instance().setCreator(nullptr); }
  FacadeLog log;
};

TEST_F(AbrEngineFacade, LiveSeeksAreClampedBeforeTheLiveEdge) {
  struct Case {
    int32_t target, targetDuration, expected;
  };
  for (const Case& c :
       std::vector<Case>{{500000, 6000, 82000}, {500000, 0, 70000}, {1000, 6000, 1000}}) {
    SCOPED_TRACE(c.targetDuration);
    log.calls.clear();
    AbrEngine engine({}, fakeChannels());
    int32_t boundary = 0;
    ASSERT_TRUE(engine.start("http://h/live.m3u8?abrmode=live", boundary));
    SessionDurationRecord edge{1, 100000};
    engine.core().consumer().durationNotice(&edge);
    PlaylistRecord playlist{c.targetDuration};
    engine.core().consumer().playlistInfo(&playlist, 0);
    engine.setOutputClock(5, 0);
    EXPECT_EQ(engine.seek(c.target), 1234);
    EXPECT_EQ(log.calls, std::vector<std::string>{"seek " + std::to_string(c.expected) + " 3"});
    EXPECT_EQ(engine.core().consumer().readOutputClock(), -1);
  }
  AbrEngine idle({}, fakeChannels());
  idle.setOutputClock(7, 1);
  EXPECT_EQ(idle.core().consumer().readOutputClock(), (int64_t{1} << 32) | 7);
  EXPECT_EQ(idle.seek(10), -1);  // no session
  EXPECT_EQ(idle.core().consumer().readOutputClock(), -1);
  EXPECT_EQ(idle.position(), -1);
}

TEST_F(AbrEngineFacade, AudioChangeGoesOneTwoZeroAndSettersReDriveOnlyAStartedSession) {
  std::vector<int32_t> positions;
  ElementCallbacks callbacks;
  callbacks.audioChangePosition = [&](int32_t p) { positions.push_back(p); };
  AbrEngine engine(callbacks, fakeChannels());
  engine.setAudioLanguage("Deutsch");  // before start: stored only
  engine.setLowThreshold({100, 0, 0, 1});
  EXPECT_TRUE(log.calls.empty());
  int32_t boundary = 0;
  ASSERT_TRUE(engine.start("http://h/live.m3u8?abrmode=live", boundary));
  engine.setAudioLanguage("Deutsch");
  EXPECT_TRUE(log.calls.empty());  // the same language again
  engine.setAudioLanguage("English");
  EXPECT_EQ(log.calls, std::vector<std::string>{"streams"});
  auto& consumer = engine.core().consumer();
  EXPECT_EQ(consumer.snapshot().audioChangeState, 1);
  EXPECT_EQ(consumer.snapshot().audioChangePosition, 50003);
  SessionTrackEntry tracks[1];
  tracks[0].identifier = 256;
  tracks[0].type = SessionTrackType::Video;
  consumer.trackList(tracks, 1);
  EXPECT_EQ(consumer.snapshot().audioChangeState, 2);
  SessionStreamConfiguration config;
  config.trackIdentifier = 256;
  consumer.streamConfiguration(&config);
  EXPECT_EQ(consumer.snapshot().audioChangeState, 0);
  EXPECT_EQ(positions, std::vector<int32_t>{50003});

  log.calls.clear();
  EXPECT_TRUE(engine.clearSubtitleLanguage() == false);  // already the default
  EXPECT_TRUE(engine.setSubtitleLanguage("Francais"));
  EXPECT_TRUE(engine.clearSubtitleLanguage());
  engine.setHighThreshold({5000, 0, 0, 1});
  engine.reportOutputEmpty();
  EXPECT_EQ(log.calls, (std::vector<std::string>{"streams", "streams", "subchannels", "empty"}));
}

TEST_F(AbrEngineFacade, ThresholdsAreIgnoredInStreamModeThree) {
  AbrEngine engine({}, fakeChannels());
  int32_t boundary = 0;
  ASSERT_TRUE(engine.start("http://h/x.m3u8?abrmode=event", boundary));
  engine.setLowThreshold({999999, 0, 0, 1});
  EXPECT_TRUE(log.calls.empty());
  SessionVariantEntry v[1] = {{0, 400, 0, 0}};
  engine.core().consumer().variantList(v, 1);
  EXPECT_EQ(v[0].allowed, 1);
}

TEST_F(AbrEngineFacade, VariantIndexAndPlayedBitrate) {
  std::vector<int32_t> played;
  ElementCallbacks callbacks;
  callbacks.playedBitrate = [&](int32_t b) { played.push_back(b); };
  AbrEngine engine(callbacks, fakeChannels());
  EXPECT_EQ(engine.currentVariantIndex(), -1);
  auto& consumer = engine.core().consumer();
  SessionVariantEntry v[3] = {{0, 400, 0, 0}, {0, 800, 0, 0}, {0, 1500, 0, 0}};
  consumer.variantList(v, 3);
  EXPECT_EQ(engine.currentVariantIndex(), -1);  // no status record yet
  int32_t words[18] = {};
  words[10] = 800000;
  consumer.statusReport(words);
  EXPECT_EQ(engine.currentVariantIndex(), 1);
  words[10] = 900000;
  consumer.statusReport(words);
  EXPECT_EQ(engine.currentVariantIndex(), -1);

  consumer.setUrlKind(2);
  SessionTrackEntry tracks[2];
  tracks[0].identifier = 1;
  tracks[0].type = SessionTrackType::Video;
  tracks[1].identifier = 2;
  tracks[1].type = SessionTrackType::Audio;
  consumer.trackList(tracks, 2);
  for (int32_t id : {1, 2}) {
    SessionStreamConfiguration config;
    config.trackIdentifier = id;
    config.bitrate = id * 1000;
    consumer.streamConfiguration(&config);
    const uint8_t byte = 0;
    SessionPiece piece{&byte, 1};
    SessionPieceRecord record{0, &piece, 1, static_cast<uint16_t>(id)};
    consumer.pieceData(&record, dataflags::kFragmentStart);
  }
  MediaBufferPtr out;
  ASSERT_TRUE(engine.pullBlock(1, out));
  engine.releaseBlock(1, out);
  EXPECT_TRUE(played.empty());  // lane 1 never tells
  ASSERT_TRUE(engine.pullBlock(0, out));
  engine.releaseBlock(0, out);
  EXPECT_EQ(played, std::vector<int32_t>{1000});
  EXPECT_FALSE(engine.pullBlock(0, out));
}

TEST_F(AbrEngineFacade, ElementThreadsAndSessionReportsRunTogether) {
  AbrEngine engine({}, fakeChannels());
  int32_t boundary = 0;
  ASSERT_TRUE(engine.start("http://h/live.m3u8?abrmode=live", boundary));
  std::atomic<bool> done{false};
  std::thread element([&] {
    for (int i = 0; !done; ++i) {
      engine.setAudioLanguage(i % 2 ? "English" : "Deutsch");
      engine.setSubtitleLanguage(i % 3 ? "Francais" : "Italiano");
      engine.setLowThreshold({i % 500, 0, 0, 1});
      engine.seek(i);
      (void)engine.qosAb();
      (void)engine.currentVariantIndex();
    }
  });
  auto& consumer = engine.core().consumer();
  for (int i = 0; i < 2000; ++i) {
    SessionVariantEntry v[2] = {{0, 400, 0, 0}, {0, 800, 0, 0}};
    consumer.variantList(v, 2);
    SessionTrackEntry tracks[2];
    tracks[0].identifier = 1;
    tracks[0].type = SessionTrackType::Video;
    tracks[1].identifier = 2;
    tracks[1].type = SessionTrackType::Audio;
    tracks[1].name = "English";
    consumer.trackList(tracks, 2);
    int32_t words[18] = {};
    words[10] = 400000 + i;
    consumer.statusReport(words);
    SessionDurationRecord edge{1, 100000 + i};
    consumer.durationNotice(&edge);
    SessionStreamConfiguration config;
    config.trackIdentifier = 1;
    consumer.streamConfiguration(&config);
  }
  done = true;
  element.join();
  EXPECT_EQ(engine.duration(), 100000 + 1999);
}

}  // namespace
