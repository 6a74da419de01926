// DASH end to end on the origin through the engine, read by the test element: an AbrEngine
// whose session core holds the DASH maker plays the static template+timeline and single-file
// presentations. Each lane carries its track's samples one block each, as the element's decoders
// read raw elementary streams, timed at ffprobe's packet times: lane 0 H.264 access units in
// start-code form, which decode (ffmpeg) to the pictures of the origin's files; lane 1 AAC frames
// with their ADTS headers, ffmpeg's ADTS copy of the origin's audio byte for byte.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "OriginSessionTest.h"
#include "TestElement.h"
#include "dash/DashStream.h"
#include "engine/AbrEngine.h"
#include "engine/AbrSessionCore.h"
#include "enginetest/OriginServer.h"
#include "enginetest/StreamFixtures.h"

namespace {

using namespace orbel::abr;
using Bytes = std::vector<uint8_t>;

constexpr auto kGuard = std::chrono::seconds(60);  // against a hang, never a measure

// ffprobe's packet times of an MP4 file in 90 kHz units, in file (decoding) order.
std::vector<int64_t> packetTimes(const Bytes& file) {
  const std::string path = enginetest::writeTempFile(file, ".mp4");
  const std::string out = enginetest::runProgram({"ffprobe", "-v", "error", "-ignore_editlist",
                                                  "1", "-show_entries", "packet=pts_time", "-of",
                                                  "csv=p=0", path});
  std::vector<int64_t> times;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    if (end > at) times.push_back(std::llround(std::stod(out.substr(at, end - at)) * 90000));
    at = end + 1;
  }
  return times;
}

// The number of top-level boxes of a type ("moof": the file's fragments).
size_t topLevelBoxes(const Bytes& file, const char (&type)[5]) {
  size_t count = 0;
  for (size_t at = 0; at + 8 <= file.size();) {
    const uint64_t size = uint64_t(file[at]) << 24 | uint64_t(file[at + 1]) << 16 |
                          uint64_t(file[at + 2]) << 8 | file[at + 3];
    if (std::equal(type, type + 4, file.begin() + long(at) + 4)) ++count;
    if (size < 8) break;
    at += size;
  }
  return count;
}

// ffmpeg's own copy of an MP4 file's audio as an ADTS stream.
Bytes ffmpegAdts(const Bytes& file) {
  const std::string in = enginetest::writeTempFile(file, ".mp4");
  const std::string out = enginetest::writeTempFile({}, ".aac");
  enginetest::runProgram({"ffmpeg", "-v", "error", "-y", "-i", in, "-c", "copy", "-f", "adts", out});
  return enginetest::readFile(out);
}

class DashEndToEnd : public sessiontest::OriginSuiteTest {
 protected:
  void SetUp() override {
    OriginSuiteTest::SetUp();
    if (HasFatalFailure()) return;
    SessionCoreOptions options;
    options.dashMaker = [](AbrSessionCore& core) -> std::unique_ptr<MediaStreamFactory> {
      // The tracks go to the core as rendition lists, the segments to its deliverer.
      return std::make_unique<DashStreamFactory>(&core, static_cast<RenditionListener*>(&core));
    };
    installSessionCore(options);
  }
  void TearDown() override { SessionFactory::instance().setCreator(nullptr); }
};

// One lane against its track's file (the initialisation segment and every media segment).
void expectLane(const enginetest::LaneReader& lane, const Bytes& file, bool video) {
  std::vector<const enginetest::LaneReader::Block*> samples;
  for (const auto& b : lane.blockList())
    if (!b.endOfStream && b.size > 0) samples.push_back(&b);
  const std::vector<int64_t> times = packetTimes(file);
  ASSERT_FALSE(times.empty());
  ASSERT_EQ(samples.size(), times.size());
  size_t starts = 0;
  const Bytes& bytes = lane.bytes();
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& b = *samples[i];
    EXPECT_EQ(b.producerFlag, 1);  // the element reads it as a raw elementary stream
    ASSERT_TRUE(b.hasMarker);
    // ffprobe's time within a millisecond (the sample durations are taken in microseconds).
    EXPECT_LE(std::abs(b.markerTime - times[i]), 90) << b.markerTime << " " << times[i];
    if (b.markerFlags & StreamMarker::kSegmentStart) {
      EXPECT_TRUE(b.markerFlags & StreamMarker::kReportConsumed);
      ++starts;
    }
    const uint8_t* p = bytes.data() + b.offset;
    if (video) {
      ASSERT_GE(b.size, 5u);
      EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1);
    } else {
      ASSERT_GE(b.size, 7u);
      EXPECT_TRUE(p[0] == 0xFF && (p[1] & 0xF0) == 0xF0);
      EXPECT_EQ(size_t((p[3] & 3) << 11 | p[4] << 3 | p[5] >> 5), b.size);  // one frame
    }
  }
  EXPECT_EQ(starts, topLevelBoxes(file, "moof"));  // one timed start per segment
  if (video) {
    const auto want = sessiontest::decodedHashes(file, ".mp4");
    EXPECT_FALSE(want.empty());
    EXPECT_TRUE(sessiontest::decodedHashes(bytes, ".h264") == want);
  } else {
    const Bytes want = ffmpegAdts(file);
    EXPECT_FALSE(want.empty());
    EXPECT_TRUE(bytes == want);
  }
}

TEST_F(DashEndToEnd, TheLanesDecodeToTheOriginsFrames) {
  struct Case {
    const char* mpd;
    // Template presentations: the initialisation file and the segment files of each kind.
    std::vector<std::string> video, audio;
    // Single-file presentations: the file of each kind.
    std::string videoFile, audioFile;
  } cases[] = {
      {"/dash/timeline.mpd~abr.fmp4?abrmode=vod",
       {"dash/timeline/init-stream0.m4s", "dash/timeline/chunk-stream0-00001.m4s",
        "dash/timeline/chunk-stream0-00002.m4s", "dash/timeline/chunk-stream0-00003.m4s"},
       {"dash/timeline/init-stream1.m4s", "dash/timeline/chunk-stream1-00001.m4s",
        "dash/timeline/chunk-stream1-00002.m4s", "dash/timeline/chunk-stream1-00003.m4s",
        "dash/timeline/chunk-stream1-00004.m4s"},
       "",
       ""},
      {"/dash/single.mpd~abr.fmp4?abrmode=vod",
       {},
       {},
       "dash/single/manifest-stream0.mp4",
       "dash/single/manifest-stream1.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mpd);
    enginetest::ElementNotices notices;
    AbrEngine engine(notices.callbacks());
    int32_t boundary = 0;
    ASSERT_TRUE(engine.start(origin_->url(c.mpd), boundary));
    engine.setModeTwo();
    enginetest::LaneReader video(engine, 0), audio(engine, 1);
    ASSERT_TRUE(video.waitForEnd(kGuard));
    ASSERT_TRUE(audio.waitForEnd(kGuard));
    video.join();
    audio.join();
    if (!c.video.empty()) {
      expectLane(video, sessiontest::joinedFixtures(c.video), true);
      expectLane(audio, sessiontest::joinedFixtures(c.audio), false);
    } else {
      expectLane(video, enginetest::readFile(enginetest::fixturePath(c.videoFile)), true);
      expectLane(audio, enginetest::readFile(enginetest::fixturePath(c.audioFile)), false);
    }
    std::lock_guard lock(notices.mutex);
    EXPECT_TRUE(notices.statuses.empty());
  }
}

// A presentation of 4 s segments (longer than the timelines' jump limit of 3 s), made at test
// time: the audio and video fragments the deliverer takes in turn keep their own times.
TEST_F(DashEndToEnd, SegmentsLongerThanTheJumpLimitKeepTheirTimes) {
  const char* base = std::getenv("SENTRAVA_TEST_ROOT");
  std::string root = std::string(base != nullptr ? base : "/tmp") + "/engine-dash-XXXXXX";
  ASSERT_NE(mkdtemp(root.data()), nullptr);
  ASSERT_EQ(enginetest::runProgram(
                {"sh", "-c",
                 "cd \"$0\" && ffmpeg -nostdin -v error -y "
                 "-f lavfi -i testsrc2=size=160x120:rate=25 "
                 "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 12 -c:v libx264 "
                 "-preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -b:a 64k -map 0:v -map 1:a "
                 "-f dash -seg_duration 4 -use_template 1 -use_timeline 1 manifest.mpd; "
                 "echo exit=$?",
                 root}),
            "exit=0\n");
  enginetest::OriginServer origin(root);
  ASSERT_TRUE(origin.running());
  enginetest::ElementNotices notices;
  AbrEngine engine(notices.callbacks());
  int32_t boundary = 0;
  ASSERT_TRUE(engine.start(origin.url("/manifest.mpd~abr.fmp4?abrmode=vod"), boundary));
  engine.setModeTwo();
  enginetest::LaneReader video(engine, 0), audio(engine, 1);
  ASSERT_TRUE(video.waitForEnd(kGuard));
  ASSERT_TRUE(audio.waitForEnd(kGuard));
  video.join();
  audio.join();
  for (int stream = 0; stream < 2; ++stream) {
    Bytes file = enginetest::readFile(root + "/init-stream" + std::to_string(stream) + ".m4s");
    for (int n = 1;; ++n) {
      char name[40];
      std::snprintf(name, sizeof name, "/chunk-stream%d-%05d.m4s", stream, n);
      const Bytes chunk = enginetest::readFile(root + name);
      if (chunk.empty()) break;
      file.insert(file.end(), chunk.begin(), chunk.end());
    }
    SCOPED_TRACE(stream);
    expectLane(stream == 0 ? video : audio, file, stream == 0);
  }
  std::lock_guard lock(notices.mutex);
  EXPECT_TRUE(notices.statuses.empty());
  std::filesystem::remove_all(root);
}

}  // namespace
