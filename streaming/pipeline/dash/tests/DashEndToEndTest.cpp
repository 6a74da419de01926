// DASH end to end on the origin through the engine, read by the test element: an AbrEngine
// whose session core holds the DASH maker plays the static template+timeline and single-file
// presentations; lane 0 gives one timed block per video segment, which with the
// initialisation segment decodes (ffmpeg -f framemd5) to the frames of the origin's files;
// lane 1 likewise for the audio.

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <string>
#include <vector>

#include "OriginSessionTest.h"
#include "TestElement.h"
#include "dash/DashStream.h"
#include "engine/AbrEngine.h"
#include "engine/AbrSessionCore.h"

namespace {

using namespace orbel::abr;
using Bytes = std::vector<uint8_t>;

constexpr auto kGuard = std::chrono::seconds(60);  // against a hang, never a measure

// ffmpeg's frame hashes of an MP4 file's bytes.
std::string frameHashes(const Bytes& bytes) {
  return sessiontest::frameHashes(enginetest::writeTempFile(bytes, ".mp4"));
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

// One lane's bytes after its initialisation segment against the origin's files.
void expectLane(const enginetest::LaneReader& lane, const Bytes& init,
                const std::vector<std::string>& segments, const Bytes& expected,
                bool oneBlockEach) {
  std::vector<const enginetest::LaneReader::Block*> media;
  for (const auto& b : lane.blockList())
    if (!b.endOfStream && b.size > 0) media.push_back(&b);
  if (oneBlockEach) {
    ASSERT_EQ(media.size(), segments.size());
    for (size_t i = 0; i < media.size(); ++i) {
      SCOPED_TRACE(segments[i]);
      EXPECT_TRUE(media[i]->hasMarker);
      EXPECT_TRUE(media[i]->markerFlags & StreamMarker::kSegmentStart);
      if (i > 0) EXPECT_GT(media[i]->markerTime, media[i - 1]->markerTime);
      EXPECT_EQ(media[i]->size, enginetest::readFile(enginetest::fixturePath(segments[i])).size());
    }
  }
  Bytes played = init;
  played.insert(played.end(), lane.bytes().begin(), lane.bytes().end());
  const std::string want = frameHashes(expected);
  EXPECT_FALSE(want.empty());
  EXPECT_TRUE(frameHashes(played) == want);
}

TEST_F(DashEndToEnd, TheLanesDecodeToTheOriginsFrames) {
  struct Case {
    const char* mpd;
    // Template presentations: the initialisation file and the segment files of each kind.
    std::vector<std::string> video, audio;
    // Single-file presentations: the file of each kind and its initialisation range's length.
    std::string videoFile, audioFile;
    size_t videoInit = 0, audioInit = 0;
  } cases[] = {
      {"/dash/timeline.mpd~abr.fmp4?abrmode=vod",
       {"dash/timeline/init-stream0.m4s", "dash/timeline/chunk-stream0-00001.m4s",
        "dash/timeline/chunk-stream0-00002.m4s", "dash/timeline/chunk-stream0-00003.m4s"},
       {"dash/timeline/init-stream1.m4s", "dash/timeline/chunk-stream1-00001.m4s",
        "dash/timeline/chunk-stream1-00002.m4s", "dash/timeline/chunk-stream1-00003.m4s",
        "dash/timeline/chunk-stream1-00004.m4s"},
       "",
       "",
       0,
       0},
      // Initialization range="0-825" and "0-764" in the MPD.
      {"/dash/single.mpd~abr.fmp4?abrmode=vod",
       {},
       {},
       "dash/single/manifest-stream0.mp4",
       "dash/single/manifest-stream1.mp4",
       826,
       765},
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
      const std::vector<std::string> vs(c.video.begin() + 1, c.video.end());
      const std::vector<std::string> as(c.audio.begin() + 1, c.audio.end());
      expectLane(video, enginetest::readFile(enginetest::fixturePath(c.video[0])), vs,
                 sessiontest::joinedFixtures(c.video), true);
      expectLane(audio, enginetest::readFile(enginetest::fixturePath(c.audio[0])), as,
                 sessiontest::joinedFixtures(c.audio), true);
    } else {
      for (const auto& [lane, file, init] : {std::make_tuple(&video, c.videoFile, c.videoInit),
                                             std::make_tuple(&audio, c.audioFile, c.audioInit)}) {
        SCOPED_TRACE(file);
        const Bytes whole = enginetest::readFile(enginetest::fixturePath(file));
        ASSERT_GT(whole.size(), init);
        expectLane(*lane, Bytes(whole.begin(), whole.begin() + static_cast<int64_t>(init)), {},
                   whole, false);
        // The lane holds the file after its initialisation range, byte for byte.
        EXPECT_TRUE(lane->bytes() ==
                    Bytes(whole.begin() + static_cast<int64_t>(init), whole.end()));
      }
    }
    std::lock_guard lock(notices.mutex);
    EXPECT_TRUE(notices.statuses.empty());
  }
}

}  // namespace
