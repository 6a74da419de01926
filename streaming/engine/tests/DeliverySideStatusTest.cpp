// The delivery side's status as the session core's media streams read it, end to end on the
// origin with the session's clock moved by hand: an element that reads nothing holds the
// downloads at the maximum buffer, once everything fetched has reached the deliverer. The
// stream's status request is then answered by the session's deliverer (not the empty status):
// its second value is the video handed on before the newest fragment. A seek from the base
// position (mode 2, offset 0) goes on from that media time: the first segment the origin is
// asked for after it is the one that starts there. An HLS playlist and a DASH presentation of
// 2 s segments, each made here by ffmpeg.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "OriginSessionTest.h"
#include "PacedReading.h"
#include "TestElement.h"
#include "bridge/CoreDashMaker.h"
#include "engine/AbrEngine.h"
#include "engine/AbrSessionCore.h"
#include "enginetest/EngineManualClock.h"
#include "enginetest/OriginServer.h"
#include "enginetest/StreamFixtures.h"
#include "pipeline/stream/MediaStream.h"
#include "session/AbrSession.h"
#include "session/SessionEvents.h"

// Named: the engine's test files are built as one unit.
namespace deliverystatus {

using namespace orbel::abr;

constexpr auto kGuard = std::chrono::seconds(60);  // against a hang, never a measure
constexpr int32_t kSegmentMs = 2000;

struct Presentation {
  const char* name;
  // ffmpeg's arguments after the input: 30 s of 160x120 pictures, a key picture every 2 s.
  const char* output;
  const char* manifest;  // the path the engine starts on
  const char* segment;   // the name of segment i (printf), below the origin's root
  int firstNumber;       // the number of the first segment
  const char* marker;    // what the paths of the video segments hold
};

const Presentation kPresentations[] = {
    {"HLS", "-f hls -hls_time 2 -hls_playlist_type vod -hls_segment_filename seg%03d.ts index.m3u8",
     "/index.m3u8?abrmode=vod", "/seg%03d.ts", 0, "/seg"},
    {"DASH", "-map 0:v -f dash -seg_duration 2 -use_template 1 -use_timeline 1 manifest.mpd",
     "/manifest.mpd~abr.fmp4?abrmode=vod", "/chunk-stream0-%05d.m4s", 1, "/chunk-stream0-"},
};

void PrintTo(const Presentation& p, std::ostream* out) { *out << p.name; }

std::string segmentPath(const Presentation& p, int index) {
  char name[48];
  std::snprintf(name, sizeof name, p.segment, p.firstNumber + index);
  return name;
}

// The production session core on the test's manual clock, 8 s of buffer, DASH made by the
// core's own maker.
void installCoreOn(enginetest::EngineManualClock& clock) {
  SessionCoreOptions options;
  options.clock = &clock;
  options.waits = &clock.monotonic();
  options.maxBufferMs = 8000;
  options.dashMaker = makeCoreDashFactory;
  installSessionCore(options);
}

class DeliverySideStatus : public ::testing::TestWithParam<Presentation> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    const Presentation& p = GetParam();
    ASSERT_EQ(enginetest::runProgram(
                  {"sh", "-c",
                   std::string("cd \"$0\" && ffmpeg -nostdin -v error -y -f lavfi "
                               "-i testsrc2=size=160x120:rate=25 -t 30 -c:v libx264 -preset "
                               "ultrafast -g 50 -keyint_min 50 -sc_threshold 0 -b:v 200k "
                               "-pix_fmt yuv420p ") +
                       p.output + "; echo exit=$?",
                   folder_.path()}),
              "exit=0\n");
    ASSERT_TRUE(std::filesystem::exists(folder_.path() + segmentPath(p, 14)));
    server_ = std::make_unique<enginetest::OriginServer>(folder_.path());
    ASSERT_TRUE(server_->running());
  }
  void TearDown() override { SessionFactory::instance().setCreator(nullptr); }

  enginetest::TempFolder folder_{"engine-delivery-status"};
  std::unique_ptr<enginetest::OriginServer> server_;
};

TEST_P(DeliverySideStatus, ABasePositionSeekGoesOnFromTheVideoTheDelivererHandedOn) {
  const Presentation& p = GetParam();
  enginetest::EngineManualClock clock;
  installCoreOn(clock);
  enginetest::ElementNotices notices;
  AbrEngine engine(notices.callbacks());
  int32_t boundary = 0;
  ASSERT_TRUE(engine.start(server_->url(p.manifest), boundary));
  engine.setModeTwo();
  auto* core = dynamic_cast<AbrSessionCore*>(engine.core().session());
  ASSERT_NE(core, nullptr);

  // Nothing is read: the downloads stop at the maximum buffer.
  uint64_t laneBytes = 0;
  const size_t asked = enginetest::waitForQuiet(*server_, p.marker, engine,
                                                std::chrono::milliseconds(300), laneBytes, kGuard);
  ASSERT_GE(asked, 3u);
  ASSERT_LT(asked, 15u);

  // The stream's status request, on the session's worker as the streams make it.
  ConsumerStatus status;
  bool haveStream = false;
  sessiontest::runOnWorker(core->session(), [&] {
    auto stream =
        std::dynamic_pointer_cast<MediaStream>(core->session().stateMachine().context().mediaStream);
    if (!stream) return;
    haveStream = true;
    stream->invalidateStatusCache();
    status = stream->consumerStatus();
  });
  ASSERT_TRUE(haveStream);
  std::printf("%s: %zu segments asked for unread; status {%d, %d, %d, %d, \"%s\"}\n", p.name,
              asked, status.values[0], status.values[1], status.values[2], status.segmentOffset,
              status.segmentKey.c_str());
  // Not the empty status: whole segments of video went before the newest one.
  EXPECT_GE(status.values[1], kSegmentMs);
  EXPECT_EQ(status.values[1] % kSegmentMs, 0);
  EXPECT_LE(status.values[1], static_cast<int32_t>(asked - 1) * kSegmentMs);
  EXPECT_EQ(status.values[2], kSegmentMs);  // the newest fragment's length

  // From the base position: where the delivery side is, not where the element reads (it has
  // read nothing, which the streams' own account would give).
  const size_t before = enginetest::servedPaths(*server_, p.marker).size();
  core->seek(0, kSeekFromBase);
  std::vector<std::string> served;
  ASSERT_TRUE(testclock::waitUntil(
      [&] {
        served = enginetest::servedPaths(*server_, p.marker);
        return served.size() > before;
      },
      kGuard));
  EXPECT_EQ(served[before], segmentPath(p, status.values[1] / kSegmentMs));
  std::lock_guard lock(notices.mutex);
  EXPECT_TRUE(notices.statuses.empty());
}

// The session's subtitle check while streaming (what a new subtitle choice runs), then play
// goes on or not: an HLS stream lets the delivery side go of what it holds with a control
// that is no reset, and the delivery side's count starts over. A seek from the base position
// still goes on from the video handed on in all: the newest segment fetched, not a segment as
// far back as the video handed on before the check.
void seekAfterSubtitleCheck(const Presentation& p, enginetest::OriginServer* server_,
                            bool playOn) {
  enginetest::EngineManualClock clock;
  installCoreOn(clock);
  enginetest::ElementNotices notices;
  AbrEngine engine(notices.callbacks());
  int32_t boundary = 0;
  ASSERT_TRUE(engine.start(server_->url(p.manifest), boundary));
  engine.setModeTwo();
  auto* core = dynamic_cast<AbrSessionCore*>(engine.core().session());
  ASSERT_NE(core, nullptr);
  auto onStream = [&](const std::function<void(MediaStream&)>& work) {
    bool haveStream = false;
    sessiontest::runOnWorker(core->session(), [&] {
      auto stream = std::dynamic_pointer_cast<MediaStream>(
          core->session().stateMachine().context().mediaStream);
      if (!stream) return;
      haveStream = true;
      work(*stream);
    });
    return haveStream;
  };
  auto status = [&] {
    ConsumerStatus s;
    EXPECT_TRUE(onStream([&](MediaStream& stream) {
      stream.invalidateStatusCache();
      s = stream.consumerStatus();
    }));
    return s;
  };

  uint64_t laneBytes = 0;
  const size_t first = enginetest::waitForQuiet(*server_, p.marker, engine,
                                                std::chrono::milliseconds(300), laneBytes, kGuard);
  ASSERT_GE(first, 3u);
  const ConsumerStatus before = status();
  ASSERT_GE(before.values[1], kSegmentMs);

  bool accepted = false;
  ASSERT_TRUE(onStream([&](MediaStream& stream) { accepted = stream.checkSubtitles(0); }));
  // Play goes on: the element reads while the session's clock moves.
  if (playOn) {
    enginetest::LaneReader reader(engine, 0);
    enginetest::advanceSessionSeconds(clock, 4);
    reader.stop();
  }
  const size_t second = enginetest::waitForQuiet(*server_, p.marker, engine,
                                                 std::chrono::milliseconds(300), laneBytes, kGuard);
  const ConsumerStatus after = status();
  const std::vector<std::string> fetched = enginetest::servedPaths(*server_, p.marker);
  std::printf("%s: %zu then %zu segments; status {%d, %d} then {%d, %d}; check %d; last %s\n",
              p.name, first, second, before.values[0], before.values[1], after.values[0],
              after.values[1], accepted, fetched.back().c_str());

  core->seek(0, kSeekFromBase);
  std::vector<std::string> served;
  ASSERT_TRUE(testclock::waitUntil(
      [&] {
        served = enginetest::servedPaths(*server_, p.marker);
        return served.size() > fetched.size();
      },
      kGuard));
  EXPECT_EQ(served[fetched.size()], fetched.back());
  std::lock_guard lock(notices.mutex);
  EXPECT_TRUE(notices.statuses.empty());
}

TEST_P(DeliverySideStatus, ABasePositionSeekRightAfterASubtitleCheckGoesOnFromTheNewestSegment) {
  seekAfterSubtitleCheck(GetParam(), server_.get(), false);
}

TEST_P(DeliverySideStatus, ABasePositionSeekAfterASubtitleCheckAndPlayCountsTheVideoBeforeIt) {
  seekAfterSubtitleCheck(GetParam(), server_.get(), true);
}

INSTANTIATE_TEST_SUITE_P(Protocols, DeliverySideStatus, ::testing::ValuesIn(kPresentations),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace deliverystatus
