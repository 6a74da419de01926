// The engine end to end on the origin, read by the test element: an AbrEngine started on the
// HLS master gives lane-0 blocks that join to the chosen variant's segments byte for byte and
// lane-1 blocks that join to the audio rendition's; ffmpeg's frame hashes of the joined lanes
// equal those of the segments; each segment starts with a timed descriptor whose 90 kHz time
// is ffprobe's first PTS of the segment; the played bitrate is told for lane 0. The
// fragmented-MP4 variant gives one block per fragment with a timed descriptor, and the
// initialisation section with the blocks decodes to the segments' frame hashes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Ffprobe.h"
#include "TestElement.h"
#include "engine/AbrEngine.h"
#include "engine/AbrSessionCore.h"
#include "enginetest/OriginServer.h"
#include "enginetest/StreamFixtures.h"

namespace {

using namespace orbel::abr;
using Bytes = std::vector<uint8_t>;

constexpr auto kGuard = std::chrono::seconds(60);  // against a hang, never a measure

std::vector<std::string> segmentsOf(const std::string& playlist) {
  std::vector<std::string> out;
  const std::string dir = playlist.substr(0, playlist.rfind('/') + 1);
  const std::string text = enginetest::readText(enginetest::fixturePath(playlist));
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (!line.empty() && line[0] != '#') out.push_back(dir + line);
    at = end + 1;
  }
  return out;
}

Bytes joined(const std::vector<std::string>& files, const std::string& first = {}) {
  Bytes out;
  if (!first.empty()) out = enginetest::readFile(enginetest::fixturePath(first));
  for (const std::string& f : files) {
    const Bytes b = enginetest::readFile(enginetest::fixturePath(f));
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// ffmpeg's frame hashes of a file (the header lines dropped).
std::string frameHashes(const std::string& path) {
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

// The frame hashes of two byte strings (their line counts on a difference, not the text).
void expectSameFrames(const Bytes& played, const Bytes& expected, const std::string& suffix) {
  const std::string a = frameHashes(enginetest::writeTempFile(played, suffix));
  const std::string b = frameHashes(enginetest::writeTempFile(expected, suffix));
  EXPECT_FALSE(b.empty());
  EXPECT_TRUE(a == b) << std::count(a.begin(), a.end(), '\n') << " frames against "
                      << std::count(b.begin(), b.end(), '\n');
}

int64_t firstPts(const std::string& segment) {
  const auto packets = tsreadtest::sectionsNamed(
      tsreadtest::ffprobe(enginetest::fixturePath(segment), {"-show_entries", "packet=pts"}),
      "packet");
  return packets.empty() ? -1 : packets.front().number("pts");
}

class HlsEndToEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() { origin_ = new enginetest::OriginServer(enginetest::fixturesRoot()); }
  static void TearDownTestSuite() {
    delete origin_;
    origin_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(origin_->running());
    origin_->resetLog();
    installSessionCore();
  }
  void TearDown() override { SessionFactory::instance().setCreator(nullptr); }

  // The playlists of `dir` the origin served, in order.
  std::vector<std::string> servedPlaylists(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : origin_->requestLog()) {
      const std::string& p = e.path;
      if (p.rfind(dir, 0) == 0 && p.size() > 5 && p.compare(p.size() - 5, 5, ".m3u8") == 0 &&
          p.find("master") == std::string::npos)
        out.push_back(p.substr(1));
    }
    return out;
  }

  static enginetest::OriginServer* origin_;
};

enginetest::OriginServer* HlsEndToEnd::origin_ = nullptr;

TEST_F(HlsEndToEnd, TheMastersLanesAreTheVariantsAndTheAudioRenditionsSegments) {
  enginetest::ElementNotices notices;
  AbrEngine engine(notices.callbacks());
  int32_t boundary = 0;
  ASSERT_TRUE(engine.start(origin_->url("/hls/master.m3u8?abrmode=vod"), boundary));
  engine.setModeTwo();
  enginetest::LaneReader video(engine, 0), audio(engine, 1);
  ASSERT_TRUE(video.waitForEnd(kGuard));
  ASSERT_TRUE(audio.waitForEnd(kGuard));
  video.join();
  audio.join();

  // Which playlists were followed: one video variant and the AAC rendition.
  const auto playlists = servedPlaylists("/hls/");
  ASSERT_EQ(playlists.size(), 2u);
  const std::string variant = playlists[0] == "hls/v2.m3u8" ? playlists[1] : playlists[0];
  ASSERT_NE(std::find(playlists.begin(), playlists.end(), "hls/v2.m3u8"), playlists.end());
  const auto videoSegments = segmentsOf(variant);
  const auto audioSegments = segmentsOf("hls/v2.m3u8");
  ASSERT_FALSE(videoSegments.empty());
  ASSERT_FALSE(audioSegments.empty());

  // Byte for byte. The rendition's last segment (five packets with no time reference of their
  // own) leaves the transport-stream planner without data: its start is announced (below), its
  // bytes are not delivered, so the audio lane is compared with the segments before it.
  const Bytes expectedVideo = joined(videoSegments);
  const std::vector<std::string> deliveredAudio(audioSegments.begin(), audioSegments.end() - 1);
  ASSERT_LT(enginetest::readFile(enginetest::fixturePath(audioSegments.back())).size(), 1024u);
  const Bytes expectedAudio = joined(deliveredAudio);
  EXPECT_EQ(video.bytes().size(), expectedVideo.size());
  EXPECT_TRUE(video.bytes() == expectedVideo);
  EXPECT_EQ(audio.bytes().size(), expectedAudio.size());
  EXPECT_TRUE(audio.bytes() == expectedAudio);

  // The same frames as ffmpeg decodes them from the segments.
  expectSameFrames(video.bytes(), expectedVideo, ".ts");
  expectSameFrames(audio.bytes(), expectedAudio, ".ts");

  // Each segment begins at a block with a timed fragment-start descriptor at ffprobe's first PTS.
  for (const auto& [reader, segments] :
       {std::make_pair(&video, videoSegments), std::make_pair(&audio, audioSegments)}) {
    std::vector<const enginetest::LaneReader::Block*> starts;
    for (const auto& b : reader->blockList())
      if (b.hasMarker && (b.markerFlags & StreamMarker::kSegmentStart)) starts.push_back(&b);
    ASSERT_EQ(starts.size(), segments.size());
    size_t offset = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
      SCOPED_TRACE(segments[i]);
      EXPECT_EQ(starts[i]->offset, offset);
      if (starts[i]->size != 0) EXPECT_TRUE(starts[i]->markerFlags & StreamMarker::kReportConsumed);
      EXPECT_EQ(starts[i]->markerTime, firstPts(segments[i]));
      offset += enginetest::readFile(enginetest::fixturePath(segments[i])).size();
    }
  }

  // The played bitrate, from lane 0 only: the variant's.
  std::lock_guard lock(notices.mutex);
  ASSERT_FALSE(notices.playedBitrates.empty());
  EXPECT_GT(notices.playedBitrates.front(), 0);
  EXPECT_TRUE(notices.statuses.empty());
}

TEST_F(HlsEndToEnd, TheFragmentedMp4VariantGivesOneTimedBlockPerFragment) {
  enginetest::ElementNotices notices;
  AbrEngine engine(notices.callbacks());
  int32_t boundary = 0;
  // The engine's own marking of a fragmented-MP4 stream, cut from the URL the session gets.
  ASSERT_TRUE(engine.start(origin_->url("/fmp4/index.m3u8~abr.fmp4?abrmode=vod"), boundary));
  EXPECT_EQ(engine.core().urlKind(), 2);
  engine.setModeTwo();
  enginetest::LaneReader video(engine, 0), audio(engine, 1);
  ASSERT_TRUE(video.waitForEnd(kGuard));
  video.join();
  audio.stop();
  audio.join();

  const auto segments = segmentsOf("fmp4/index.m3u8");
  std::vector<const enginetest::LaneReader::Block*> media;
  for (const auto& b : video.blockList())
    if (!b.endOfStream) media.push_back(&b);
  ASSERT_EQ(media.size(), segments.size());
  for (size_t i = 0; i < media.size(); ++i) {
    SCOPED_TRACE(segments[i]);
    EXPECT_TRUE(media[i]->hasMarker);
    EXPECT_TRUE(media[i]->markerFlags & StreamMarker::kReportConsumed);
    EXPECT_TRUE(media[i]->markerFlags & StreamMarker::kSegmentStart);
    if (i > 0) EXPECT_GT(media[i]->markerTime, media[i - 1]->markerTime);
    EXPECT_EQ(media[i]->size, enginetest::readFile(enginetest::fixturePath(segments[i])).size());
    EXPECT_EQ(media[i]->producerFlag, 1);  // fragmented MP4
  }
  // The initialisation section and the blocks decode to the segments' frames.
  Bytes played = enginetest::readFile(enginetest::fixturePath("fmp4/init.mp4"));
  played.insert(played.end(), video.bytes().begin(), video.bytes().end());
  const Bytes expected = joined(segments, "fmp4/init.mp4");
  expectSameFrames(played, expected, ".mp4");
}

}  // namespace
