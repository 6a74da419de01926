// The engine end to end on the origin, read by the test element: an AbrEngine started on the
// HLS master gives lane-0 blocks that join to the chosen variant's segments byte for byte and
// lane-1 blocks that join to the audio rendition's; ffmpeg's frame hashes of the joined lanes
// equal those of the segments; each segment starts with a timed descriptor whose 90 kHz time
// is ffprobe's first PTS of the segment; the played bitrate is told for lane 0. The
// fragmented-MP4 variants (segments that carry video and audio; a video variant with an audio
// rendition of its own) give one timed block per sample on each track's lane: the video
// decodes to the pictures ffmpeg reads from the segments, the audio is ffmpeg's ADTS copy of
// the segments' audio. The thresholds choose the variant; a seek goes to the segment at its
// target; a transport-stream file plays whole as a playlist of itself. A fragmented-MP4
// playlist without the engine's fragmented-MP4 kind gives the page the fatal status of
// unsupported media at once instead of a session that never delivers. A reader that takes
// nothing stops the downloads at the session's maximum buffer; reading resumes them.

#include <gtest/gtest.h>

#include <regex>

#include <map>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Ffprobe.h"
#include "OriginSessionTest.h"
#include "PacedReading.h"
#include "SampleLane.h"
#include "TestElement.h"
#include "engine/AbrEngine.h"
#include "common/MoxConfig.h"
#include "engine/AbrSessionCore.h"
#include "engine/EngineTexts.h"
#include "hls/HlsStream.h"
#include "enginetest/EngineManualClock.h"
#include "enginetest/HttpFetch.h"
#include "enginetest/OriginServer.h"
#include "enginetest/StreamFixtures.h"

namespace {

using namespace orbel::abr;
using Bytes = std::vector<uint8_t>;
using enginetest::readToTheEnd;
using enginetest::replaced;

constexpr auto kGuard = std::chrono::seconds(60);  // against a hang, never a measure

// The segments of a playlist below the origin's root, as paths below it.
std::vector<std::string> segmentsOf(const std::string& playlist) {
  return sessiontest::playlistSegments(playlist, playlist.substr(0, playlist.rfind('/') + 1));
}

// The frame hashes of two byte strings (their line counts on a difference, not the text).
void expectSameFrames(const Bytes& played, const Bytes& expected, const std::string& suffix) {
  const std::string a = sessiontest::frameHashes(enginetest::writeTempFile(played, suffix));
  const std::string b = sessiontest::frameHashes(enginetest::writeTempFile(expected, suffix));
  EXPECT_FALSE(b.empty());
  EXPECT_TRUE(a == b) << std::count(a.begin(), a.end(), '\n') << " frames against "
                      << std::count(b.begin(), b.end(), '\n');
}

// The sum of a playlist's EXTINF durations, in milliseconds.
int32_t playlistLengthMs(const std::string& playlist) {
  double seconds = 0;
  for (const auto& line :
       enginetest::splitFields(enginetest::readText(enginetest::fixturePath(playlist)), '\n'))
    if (line.rfind("#EXTINF:", 0) == 0) seconds += std::stod(line.substr(8));
  return static_cast<int32_t>(seconds * 1000 + 0.5);
}

int64_t firstPts(const std::string& segment) {
  const auto packets = tsreadtest::sectionsNamed(
      tsreadtest::ffprobe(enginetest::fixturePath(segment), {"-show_entries", "packet=pts"}),
      "packet");
  return packets.empty() ? -1 : packets.front().number("pts");
}

// ffmpeg's transport stream at `path`: `seconds` of test pictures of `size` at 25 per second
// (H.264, a key picture each second, `videoOptions` added) and a 440 Hz tone (AAC).
void writeTestTransportStream(const std::string& path, const std::string& size, int seconds,
                              const std::string& videoOptions = "") {
  ASSERT_EQ(enginetest::runProgram(
                {"sh", "-c",
                 "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
                     ":rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t " +
                     std::to_string(seconds) + " -c:v libx264 -preset ultrafast -g 25 " +
                     videoOptions + "-pix_fmt yuv420p -c:a aac -b:a 64k -f mpegts \"$0\"; echo exit=$?",
                 path}),
            "exit=0\n");
}

// Starts the engine on `url` and asks for delivery mode 2, as the element does.
void startInModeTwo(AbrEngine& engine, const std::string& url) {
  int32_t boundary = 0;
  ASSERT_TRUE(engine.start(url, boundary));
  engine.setModeTwo();
}

// Waits for the first block of lane 0 and gives it back: playback is under way.
void takeFirstBlock(AbrEngine& engine) {
  MediaBufferPtr first;
  ASSERT_TRUE(testclock::waitUntil([&] { return engine.pullBlock(0, first); }));
  ASSERT_TRUE(first);
  engine.releaseBlock(0, std::move(first));
}

// The blocks of a lane that start a segment (their timed descriptor says so), in order.
std::vector<const enginetest::LaneReader::Block*> segmentStarts(
    const enginetest::LaneReader& lane) {
  std::vector<const enginetest::LaneReader::Block*> starts;
  for (const auto& b : lane.blockList())
    if (b.hasMarker && (b.markerFlags & StreamMarker::kSegmentStart)) starts.push_back(&b);
  return starts;
}

class HlsEndToEnd : public sessiontest::OriginSuiteTest {
 protected:
  void SetUp() override {
    OriginSuiteTest::SetUp();
    if (HasFatalFailure()) return;
    installSessionCore();
  }
  void TearDown() override { SessionFactory::instance().setCreator(nullptr); }

  // The video segments of the master (its two video variants) as played: for each number the
  // variant's segment the origin served last, in number order (a segment abandoned for a
  // switch is asked for again from the new variant).
  std::vector<std::string> playedVideoSegments() {
    const std::regex segment("/(hls/v[01]_seg(\\d+)\\.ts)");
    std::map<int, std::string> last;
    for (const auto& e : origin_->requestLog()) {
      std::smatch m;
      const std::string path = e.path.substr(0, e.path.find('?'));
      if (std::regex_match(path, m, segment)) last[std::stoi(m[2])] = m[1];
    }
    std::vector<std::string> out;
    for (const auto& [number, path] : last) out.push_back(path);
    return out;
  }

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
};

TEST_F(HlsEndToEnd, TheMastersLanesAreTheVariantsAndTheAudioRenditionsSegments) {
  enginetest::ElementNotices notices;
  AbrEngine engine(notices.callbacks());
  ASSERT_NO_FATAL_FAILURE(startInModeTwo(engine, origin_->url("/hls/master.m3u8?abrmode=vod")));
  enginetest::LaneReader video(engine, 0), audio(engine, 1);
  ASSERT_NO_FATAL_FAILURE(readToTheEnd(video, audio));

  // Which playlists were followed: the video variants the rate controller chose and the AAC
  // rendition. It starts on the lowest video variant (a first tune's first phase). The two
  // lanes ask at once, so the rendition's playlist may come first: the order is the videos'.
  auto playlists = servedPlaylists("/hls/");
  const auto rendition = std::find(playlists.begin(), playlists.end(), "hls/v2.m3u8");
  ASSERT_NE(rendition, playlists.end());
  playlists.erase(rendition);
  ASSERT_FALSE(playlists.empty());
  EXPECT_EQ(playlists.front(), "hls/v1.m3u8");
  const auto videoSegments = playedVideoSegments();
  const auto audioSegments = segmentsOf("hls/v2.m3u8");
  ASSERT_EQ(videoSegments.size(), segmentsOf("hls/v0.m3u8").size());
  ASSERT_FALSE(audioSegments.empty());
  EXPECT_EQ(videoSegments.front(), "hls/v1_seg0.ts");

  // Byte for byte. The rendition's last segment (five packets with no time reference of their
  // own) leaves the transport-stream planner without data: its start is announced (below), its
  // bytes are not delivered, so the audio lane is compared with the segments before it.
  const Bytes expectedVideo = sessiontest::joinedFixtures(videoSegments);
  const std::vector<std::string> deliveredAudio(audioSegments.begin(), audioSegments.end() - 1);
  ASSERT_LT(enginetest::readFile(enginetest::fixturePath(audioSegments.back())).size(), 1024u);
  const Bytes expectedAudio = sessiontest::joinedFixtures(deliveredAudio);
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
    const auto starts = segmentStarts(*reader);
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
  // The tracks information: the master's video variants and its audio rendition, chosen.
  ASSERT_FALSE(notices.tracks.empty());
  EXPECT_EQ(enginetest::runPython(
                "import json,sys\n"
                "t = json.loads(sys.argv[1])\n"
                "print([c['bitrate'] for c in t['channels']], [a['language'] for a in t['audios']],"
                " t['audio_lang'])\n",
                {notices.tracks.back()}),
            "[400400, 202400] ['eng'] audio_2\n");
  // The played bitrates: each change of the variant the video segments came from, in order.
  std::vector<int32_t> changes;
  for (const std::string& segment : videoSegments) {
    const int32_t bitrate = segment.rfind("hls/v0_", 0) == 0 ? 400400 : 202400;
    if (changes.empty() || changes.back() != bitrate) changes.push_back(bitrate);
  }
  EXPECT_EQ(notices.playedBitrates, changes);
  EXPECT_TRUE(notices.statuses.empty());
}

TEST_F(HlsEndToEnd, TheThresholdsPinTheVariantThatPlaysAndItsLengthIsTheDuration) {
  // The master's variants declare 400400 (v0, first) and 202400 bit/s (v1, 176 pixels wide).
  const EngineThreshold none{0, 0, 0, 1};
  const struct {
    EngineThreshold low, high;
    const char* playlist;
    int32_t bitrate;
  } cases[] = {
      {none, {300000, 0, 0, 1}, "hls/v1.m3u8", 202400},              // v0 above the high one
      {{300000, 0, 0, 1}, none, "hls/v0.m3u8", 400400},              // v1 below the low one
      {{202400, 0, 0, 1}, {202400, 0, 0, 1}, "hls/v1.m3u8", 202400},  // the bounds are inclusive
      {none, {0, 200, 0, 1}, "hls/v1.m3u8", 202400},                  // a width limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.playlist + std::string(" ") + std::to_string(c.low.bitrate) + " .. " +
                 std::to_string(c.high.bitrate) + " w " + std::to_string(c.high.width));
    origin_->resetLog();
    enginetest::ElementNotices notices;
    AbrEngine engine(notices.callbacks());
    engine.setLowThreshold(c.low);
    engine.setHighThreshold(c.high);
    ASSERT_NO_FATAL_FAILURE(startInModeTwo(engine, origin_->url("/hls/master.m3u8?abrmode=vod")));
    enginetest::LaneReader video(engine, 0), audio(engine, 1);
    ASSERT_NO_FATAL_FAILURE(readToTheEnd(video, audio));
    auto playlists = servedPlaylists("/hls/");  // the variant and the audio rendition, once each
    std::sort(playlists.begin(), playlists.end());
    std::vector<std::string> expectedPlaylists{c.playlist, "hls/v2.m3u8"};
    std::sort(expectedPlaylists.begin(), expectedPlaylists.end());
    EXPECT_EQ(playlists, expectedPlaylists);
    EXPECT_TRUE(video.bytes() == sessiontest::joinedFixtures(segmentsOf(c.playlist)));
    // The played playlist's length is the engine's duration, a known one (status 1).
    EXPECT_EQ(engine.duration(), playlistLengthMs(c.playlist));
    EXPECT_EQ(engine.durationStatus(), 1);
    std::lock_guard lock(notices.mutex);
    EXPECT_EQ(notices.playedBitrates, std::vector<int32_t>{c.bitrate});
    EXPECT_TRUE(notices.statuses.empty());
  }
}

// A threshold the page sets during play bounds the variant from the next segment on: the
// rate controller starts on the lower of two variants; while its first segment crawls under
// the origin's throttle the low threshold rises above it, and every later segment comes from
// the higher one. Each number once, in order; lane 0 is the segments the origin served, byte
// for byte.
TEST_F(HlsEndToEnd, AThresholdSetDuringPlaySwitchesTheVariantAtTheNextSegment) {
  const std::string master = sessiontest::writeTwoVariantMaster();
  origin_->setThrottle(1);
  origin_->resetLog();
  enginetest::ElementNotices notices;
  AbrEngine engine(notices.callbacks());
  ASSERT_NO_FATAL_FAILURE(startInModeTwo(engine, origin_->url(master + "?abrmode=vod")));
  auto videoRequests = [&] {
    std::vector<std::string> out;
    for (const auto& e : origin_->requestLog())
      if (e.path.rfind("/tthrottle/adaptive/", 0) == 0) out.push_back(e.path.substr(20));
    return out;
  };
  ASSERT_TRUE(testclock::waitUntil([&] { return !videoRequests().empty(); }));
  ASSERT_EQ(videoRequests(), std::vector<std::string>{"v1_0.ts"});  // the lower one first
  EngineThreshold low;
  low.bitrate = 500000;
  low.valid = 1;
  engine.setLowThreshold(low);
  origin_->setThrottle(0);
  enginetest::LaneReader video(engine, 0), audio(engine, 1);
  ASSERT_NO_FATAL_FAILURE(readToTheEnd(video, audio));
  const std::vector<std::string> served = videoRequests();
  std::vector<std::string> expected = {"v1_0.ts"};
  for (int n = 1; n < 6; ++n) expected.push_back("v0_" + std::to_string(n) + ".ts");
  EXPECT_EQ(served, expected);
  std::vector<std::string> files;
  for (const std::string& name : served) files.push_back("adaptive/" + name);
  EXPECT_TRUE(video.bytes() == sessiontest::joinedFixtures(files));
  std::lock_guard lock(notices.mutex);
  EXPECT_EQ(notices.playedBitrates, (std::vector<int32_t>{150000, 800000}));
  EXPECT_TRUE(notices.statuses.empty());
}

// The files of a playlist below `root`: its initialisation section, then its segments.
std::vector<std::string> fragmentedFiles(const std::string& root, const std::string& playlist) {
  std::vector<std::string> files;
  const std::string dir = playlist.substr(0, playlist.rfind('/') + 1);
  for (const std::string& line :
       enginetest::splitFields(enginetest::readText(root + "/" + playlist), '\n')) {
    const std::string map = "#EXT-X-MAP:URI=\"";
    const size_t uri = line.find(map);
    if (uri != std::string::npos) {
      const size_t from = uri + map.size();
      const std::string name = line.substr(from, line.find('"', from) - from);
      files.insert(files.begin(), root + "/" + dir + name);
    } else if (!line.empty() && line[0] != '#') {
      files.push_back(root + "/" + dir + line);
    }
  }
  return files;
}

Bytes joinedFiles(const std::vector<std::string>& paths) {
  Bytes out;
  for (const std::string& p : paths) {
    const Bytes b = enginetest::readFile(p);
    EXPECT_FALSE(b.empty()) << p;
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

TEST_F(HlsEndToEnd, TheMuxedFragmentedMp4VariantGivesOneTimedBlockPerSampleOnEachTracksLane) {
  enginetest::ElementNotices notices;
  AbrEngine engine(notices.callbacks());
  int32_t boundary = 0;
  // The engine's own marking of a fragmented-MP4 stream, cut from the URL the session gets.
  ASSERT_TRUE(engine.start(origin_->url("/fmp4/index.m3u8~abr.fmp4?abrmode=vod"), boundary));
  EXPECT_EQ(engine.core().urlKind(), 2);
  engine.setModeTwo();
  enginetest::LaneReader video(engine, 0), audio(engine, 1);
  ASSERT_NO_FATAL_FAILURE(readToTheEnd(video, audio));

  const auto segments = segmentsOf("fmp4/index.m3u8");
  // The lone media playlist's target duration reached the engine (the live clamp's unit).
  EXPECT_EQ(engine.core().consumer().targetDuration(), 2000);
  const Bytes whole = joinedFiles(fragmentedFiles(enginetest::fixturesRoot(), "fmp4/index.m3u8"));
  // Its segments carry video and audio: each reaches its own lane.
  enginetest::expectSampleLane(video, whole, true, segments.size(), true);
  enginetest::expectSampleLane(audio, whole, false, segments.size(), true);
  std::lock_guard lock(notices.mutex);
  EXPECT_TRUE(notices.statuses.empty());
}

// Fragmented-MP4 variants with audio, each lane against ffmpeg's reading of its track: the
// variant's own audio when the master's audio rendition has no URI, an audio rendition of
// fragmented MP4 of its own beside a video-only variant, and a lone muxed playlist of 4 s
// segments.
TEST_F(HlsEndToEnd, FragmentedMp4MastersPlayTheirAudioOnTheSecondLane) {
  enginetest::TempFolder folder("engine-hls");
  ASSERT_FALSE(folder.path().empty());
  const std::string root = folder.path();
  const std::string fixtures = enginetest::fixturesRoot();
  // The muxed variant's files, with a master whose audio rendition names no URI.
  std::filesystem::copy(fixtures + "/fmp4", root + "/muxed");
  {
    std::ofstream master(root + "/muxed/master.m3u8");
    master << "#EXTM3U\n#EXT-X-VERSION:7\n"
              "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"main\",LANGUAGE=\"eng\","
              "DEFAULT=YES\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=700000,CODECS=\"avc1.42c00d,mp4a.40.2\",AUDIO=\"aud\"\n"
              "index.m3u8\n";
  }
  // The same media as a video variant and an audio rendition, each fragmented MP4.
  std::filesystem::create_directories(root + "/split");
  const std::string source = enginetest::writeTempFile(
      joinedFiles(fragmentedFiles(fixtures, "fmp4/index.m3u8")), ".mp4");
  ASSERT_EQ(enginetest::runProgram(
                {"sh", "-c",
                 "cd \"$1\" && ffmpeg -nostdin -v error -y -i \"$0\" -map 0:v -map 0:a -c copy "
                 "-f hls -hls_time 2 -hls_playlist_type vod -hls_segment_type fmp4 "
                 "-master_pl_name master.m3u8 "
                 "-var_stream_map 'v:0,agroup:aud a:0,agroup:aud,language:eng' "
                 "-hls_segment_filename 'v%v_seg%d.m4s' 'v%v.m3u8'; echo exit=$?",
                 source, root + "/split"}),
            "exit=0\n");
  // A muxed variant of 12 s in 4 s segments: longer than the timelines' jump limit of 3 s.
  std::filesystem::create_directories(root + "/long");
  ASSERT_TRUE(enginetest::makeMuxedFragmentedHls(root + "/long", "160x120", "64k"));
  enginetest::OriginServer origin(root);
  ASSERT_TRUE(origin.running());

  struct Case {
    const char* master;
    const char* videoPlaylist;
    const char* audioPlaylist;
    const char* languages;  // of the tracks information's audio list
  } cases[] = {
      {"muxed/master.m3u8", "muxed/index.m3u8", "muxed/index.m3u8", "['eng']\n"},
      {"split/master.m3u8", "split/v0.m3u8", "split/v1.m3u8", "['eng']\n"},
      // No rendition names the audio: the variant's own, by its track's language.
      {"long/index.m3u8", "long/index.m3u8", "long/index.m3u8", "['und']\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.master);
    enginetest::ElementNotices notices;
    AbrEngine engine(notices.callbacks());
    int32_t boundary = 0;
    ASSERT_TRUE(engine.start(origin.url(std::string("/") + c.master + "~abr.fmp4?abrmode=vod"),
                             boundary));
    engine.setModeTwo();
    enginetest::LaneReader video(engine, 0), audio(engine, 1);
    ASSERT_NO_FATAL_FAILURE(readToTheEnd(video, audio));
    const auto videoFiles = fragmentedFiles(root, c.videoPlaylist);
    const auto audioFiles = fragmentedFiles(root, c.audioPlaylist);
    enginetest::expectSampleLane(video, joinedFiles(videoFiles), true, videoFiles.size() - 1, true);
    enginetest::expectSampleLane(audio, joinedFiles(audioFiles), false, audioFiles.size() - 1, true);
    std::lock_guard lock(notices.mutex);
    EXPECT_TRUE(notices.statuses.empty());
    // The tracks information names the audio the element chose.
    ASSERT_FALSE(notices.tracks.empty());
    EXPECT_EQ(enginetest::runPython("import json,sys\n"
                                    "t = json.loads(sys.argv[1])\n"
                                    "print([a['language'] for a in t['audios']])\n",
                                    {notices.tracks.back()}),
              c.languages);
  }
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST_F(HlsEndToEnd, FragmentedMp4WithoutItsKindFailsAtOnceAndTheRightKindsStillPlay) {
  enginetest::TempFolder folder("engine-hls");
  ASSERT_FALSE(folder.path().empty());
  const std::string root = folder.path();
  const std::string fixtures = enginetest::fixturesRoot();
  // ffmpeg's fragmented-MP4 presentation as it is (init.mp4, seg<n>.m4s), and under names that
  // do not tell its format.
  std::filesystem::copy(fixtures + "/fmp4", root + "/fmp4");
  std::filesystem::create_directories(root + "/renamed");
  const std::string playlist = enginetest::readText(fixtures + "/fmp4/index.m3u8");
  for (const std::string& file : fragmentedFiles(fixtures, "fmp4/index.m3u8")) {
    const std::string name = file.substr(file.rfind('/') + 1);
    std::filesystem::copy_file(
        file,
        root + "/renamed/" + replaced(replaced(name, "init.mp4", "init.cmfi"), ".m4s", ".cmfv"));
  }
  writeText(root + "/renamed/index.m3u8",
            replaced(replaced(playlist, "init.mp4", "init.cmfi"), ".m4s", ".cmfv"));
  // ffmpeg's transport stream with an initialisation section of its own (its first three
  // packets: the service, program association and program map tables).
  std::filesystem::copy(fixtures + "/hls", root + "/ts");
  {
    Bytes init = enginetest::readFile(root + "/ts/v0_seg0.ts");
    ASSERT_GT(init.size(), 3u * 188);
    init.resize(3 * 188);
    writeText(root + "/ts/init.ts", std::string(init.begin(), init.end()));
    writeText(root + "/ts/mapped.m3u8",
              replaced(enginetest::readText(root + "/ts/v0.m3u8"), "#EXT-X-VERSION:3\n",
                       "#EXT-X-VERSION:6\n#EXT-X-MAP:URI=\"init.ts\"\n"));
  }
  enginetest::OriginServer origin(root);
  ASSERT_TRUE(origin.running());
  auto served = [&] {
    std::vector<std::string> paths;
    for (const auto& e : origin.requestLog()) paths.push_back(e.path.substr(0, e.path.find('?')));
    return paths;
  };

  // Without the kind the session is a transport-stream one: the page gets the fatal status of
  // unsupported media (code 5) as soon as the playlist shows the segments' format, and no
  // media segment is fetched (the playlist is read once: the tune's body is the track's first
  // load).
  const orbel::mox::util::MoxStatus unsupported(orbel::mox::util::MoxStatusVal(3, 25, 7),
                                                orbel::mox::util::MoxStatusVal(3, 25, 5));
  const struct {
    const char* path;
    std::vector<std::string> served;
  } refused[] = {
      {"/fmp4/index.m3u8", {"/fmp4/index.m3u8"}},
      {"/renamed/index.m3u8", {"/renamed/index.m3u8", "/renamed/init.cmfi"}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    origin.resetLog();
    enginetest::ElementNotices notices;
    AbrEngine engine(notices.callbacks());
    ASSERT_NO_FATAL_FAILURE(
        startInModeTwo(engine, origin.url(std::string(c.path) + "?abrmode=vod")));
    EXPECT_EQ(engine.core().urlKind(), 1);
    ASSERT_TRUE(notices.waitForStatus(kGuard));
    {
      std::lock_guard lock(notices.mutex);
      ASSERT_EQ(notices.statuses.size(), 1u);
      EXPECT_TRUE(notices.statuses.front() == unsupported) << notices.statuses.front().toString();
    }
    EXPECT_EQ(served(), c.served);
    MediaBufferPtr block;
    EXPECT_FALSE(engine.pullBlock(0, block));  // nothing reached the lanes
  }

  // With the kind the renamed presentation plays (its initialisation section tells its format,
  // its names do not); the
  // transport stream under its own initialisation section plays in a transport-stream session,
  // lane 0 its segments byte for byte.
  {
    enginetest::ElementNotices notices;
    AbrEngine engine(notices.callbacks());
    ASSERT_NO_FATAL_FAILURE(
        startInModeTwo(engine, origin.url("/renamed/index.m3u8~abr.fmp4?abrmode=vod")));
    enginetest::LaneReader video(engine, 0), audio(engine, 1);
    ASSERT_NO_FATAL_FAILURE(readToTheEnd(video, audio));
    const auto files = fragmentedFiles(root, "renamed/index.m3u8");
    enginetest::expectSampleLane(video, joinedFiles(files), true, files.size() - 1, true);
    enginetest::expectSampleLane(audio, joinedFiles(files), false, files.size() - 1, true);
    std::lock_guard lock(notices.mutex);
    EXPECT_TRUE(notices.statuses.empty());
  }
  {
    enginetest::ElementNotices notices;
    AbrEngine engine(notices.callbacks());
    ASSERT_NO_FATAL_FAILURE(startInModeTwo(engine, origin.url("/ts/mapped.m3u8?abrmode=vod")));
    enginetest::LaneReader video(engine, 0), audio(engine, 1);
    ASSERT_TRUE(video.waitForEnd(kGuard));
    video.stop();
    audio.stop();
    video.join();
    audio.join();
    Bytes expected;
    for (const std::string& segment : segmentsOf("hls/v0.m3u8")) {
      const Bytes b = enginetest::readFile(root + "/ts/" + segment.substr(segment.rfind('/') + 1));
      expected.insert(expected.end(), b.begin(), b.end());
    }
    EXPECT_EQ(video.bytes().size(), expected.size());
    EXPECT_TRUE(video.bytes() == expected);
    std::lock_guard lock(notices.mutex);
    EXPECT_TRUE(notices.statuses.empty());
  }
}

TEST_F(HlsEndToEnd, ASeekMidStreamPlaysOnToTheEndOfBothLanes) {
  enginetest::ElementNotices notices;
  AbrEngine engine(notices.callbacks());
  ASSERT_NO_FATAL_FAILURE(startInModeTwo(engine, origin_->url("/hls/master.m3u8?abrmode=vod")));
  // The first block of lane 0, then a seek back to the start while the rest is under way.
  ASSERT_NO_FATAL_FAILURE(takeFirstBlock(engine));
  engine.seek(0);
  enginetest::LaneReader video(engine, 0), audio(engine, 1);
  ASSERT_NO_FATAL_FAILURE(readToTheEnd(video, audio));
  // Lane 0 ends with the last video segment, from its start.
  const auto segments = playedVideoSegments();
  const auto starts = segmentStarts(video);
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts.back()->markerTime, firstPts(segments.back()));
  const Bytes last = enginetest::readFile(enginetest::fixturePath(segments.back()));
  ASSERT_EQ(video.bytes().size() - starts.back()->offset, last.size());
  EXPECT_TRUE(std::equal(last.begin(), last.end(), video.bytes().begin() + starts.back()->offset));
  std::lock_guard lock(notices.mutex);
  EXPECT_TRUE(notices.statuses.empty());
}

TEST_F(HlsEndToEnd, ASeekToTheLastSegmentPlaysFromItsStart) {
  enginetest::ElementNotices notices;
  AbrEngine engine(notices.callbacks());
  ASSERT_NO_FATAL_FAILURE(startInModeTwo(engine, origin_->url("/hls/master.m3u8?abrmode=vod")));
  ASSERT_NO_FATAL_FAILURE(takeFirstBlock(engine));
  // 4.5 s lies in the third segment (4 s to 6 s): the engine goes to its start.
  EXPECT_EQ(engine.seek(4500), 4000);
  enginetest::LaneReader video(engine, 0), audio(engine, 1);
  ASSERT_NO_FATAL_FAILURE(readToTheEnd(video, audio));
  const auto segments = playedVideoSegments();
  const auto starts = segmentStarts(video);
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts.front()->markerTime, firstPts(segments.back()));
  const Bytes last = enginetest::readFile(enginetest::fixturePath(segments.back()));
  EXPECT_EQ(video.bytes().size() - starts.front()->offset, last.size());
}

TEST_F(HlsEndToEnd, ATransportStreamFilePlaysWholeOnLaneZeroWithItsLengthAsTheDuration) {
  enginetest::ElementNotices notices;
  AbrEngine engine(notices.callbacks());
  const std::string file = segmentsOf("hls/v0.m3u8")[1];
  ASSERT_NO_FATAL_FAILURE(startInModeTwo(engine, origin_->url("/" + file + "?abrmode=vod")));
  // The file's audio travels with its video, on lane 0.
  enginetest::LaneReader video(engine, 0);
  ASSERT_TRUE(video.waitForEnd(kGuard));
  video.join();
  const Bytes expected = enginetest::readFile(enginetest::fixturePath(file));
  EXPECT_EQ(video.bytes().size(), expected.size());
  EXPECT_TRUE(video.bytes() == expected);
  // The span of the file's time stamps and one frame: 2 s of 25 pictures per second, give or
  // take the audio frames around them.
  EXPECT_NEAR(engine.duration(), 2000, 100);
  EXPECT_EQ(engine.durationStatus(), 1);
  std::lock_guard lock(notices.mutex);
  EXPECT_TRUE(notices.statuses.empty());
}

// A transport-stream file larger than the session's document limit (lowered here to 128 KiB,
// the file being some 840 kB of 12 s), served with ranges and without.
class TransportStreamFileOverHttp : public HlsEndToEnd {
 protected:
  static constexpr uint64_t kLimit = uint64_t{128} << 10;
  static constexpr uint64_t kSegmentBytes = uint64_t{188} * 256;  // 48 128

  void SetUp() override {
    HlsEndToEnd::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(folder_.path().empty());
    file_ = folder_.path() + "/big.ts";
    ASSERT_NO_FATAL_FAILURE(writeTestTransportStream(file_, "320x240", 12, "-b:v 400k "));
    bytes_ = enginetest::readFile(file_);
    ASSERT_GT(bytes_.size(), 5 * kLimit);
    server_ = std::make_unique<enginetest::OriginServer>(folder_.path());
    ASSERT_TRUE(server_->running());
  }
  // A session whose documents are at most `limit` bytes and whose files are read in
  // segments of kSegmentBytes.
  static void useLimits(uint64_t limit) {
    SessionCoreOptions options;
    options.documentBodyLimit = limit;
    options.mediaFileSegmentBytes = kSegmentBytes;
    installSessionCore(options);
  }
  static HlsStreamFactory& hlsFactory(AbrEngine& engine) {
    auto* core = dynamic_cast<AbrSessionCore*>(engine.core().session());
    EXPECT_NE(core, nullptr);
    auto* factory = dynamic_cast<HlsStreamFactory*>(core->mediaStreams().hlsMaker());
    EXPECT_NE(factory, nullptr);
    return *factory;
  }
  // Plays `path` of the origin to its end on lane 0; its bytes, duration and statuses.
  struct Played {
    Bytes bytes;
    int32_t durationMs = 0;
    size_t statuses = 0;
    uint64_t peakHeld = 0;
  };
  Played play(const std::string& path) {
    Played out;
    enginetest::ElementNotices notices;
    AbrEngine engine(notices.callbacks());
    startInModeTwo(engine, server_->url(path + "?abrmode=vod"));
    if (HasFatalFailure()) return out;
    // Lane 1 is read too, or its blocks would hold the deliverer up once its queue is full.
    enginetest::LaneReader video(engine, 0), audio(engine, 1);
    readToTheEnd(video, audio);
    if (HasFatalFailure()) return out;
    out.bytes = video.bytes();
    out.durationMs = engine.duration();
    out.peakHeld = hlsFactory(engine).heldBytes().peak();
    std::lock_guard lock(notices.mutex);
    out.statuses = notices.statuses.size();
    return out;
  }

  enginetest::TempFolder folder_{"engine-hls"};
  std::string file_;
  Bytes bytes_;
  std::unique_ptr<enginetest::OriginServer> server_;
};

TEST_F(TransportStreamFileOverHttp, ALargerFilePlaysByRangesToTheWholeFilesFramesInBoundedMemory) {
  // The whole-file way (a server without ranges, the default limit) is the reference.
  const Played whole = play("/norange/big.ts");
  ASSERT_EQ(whole.statuses, 0u);
  EXPECT_TRUE(whole.bytes == bytes_);
  server_->resetLog();
  useLimits(kLimit);
  const Played ranged = play("/big.ts");
  EXPECT_EQ(ranged.statuses, 0u);
  // Lane 0 is the file byte for byte, so the same pictures and sound as the whole file's.
  EXPECT_EQ(ranged.bytes.size(), bytes_.size());
  EXPECT_TRUE(ranged.bytes == bytes_);
  expectSameFrames(ranged.bytes, whole.bytes, ".ts");
  // The head gives the first time stamp and the tail the last: the same span as the whole
  // file's, 12 s and a frame.
  EXPECT_EQ(ranged.durationMs, whole.durationMs);
  EXPECT_NEAR(ranged.durationMs, 12000, 100);
  // The requests: the head (the limit's worth), the tail (its last whole packets up to the
  // limit), then each segment once, in order, by its range.
  const auto log = server_->requestLog();
  const uint64_t size = bytes_.size();
  const uint64_t tail = (size - kLimit + 187) / 188 * 188;
  std::vector<std::string> expected{"bytes=0-" + std::to_string(kLimit - 1),
                                    "bytes=" + std::to_string(tail) + "-" + std::to_string(size - 1)};
  for (uint64_t at = 0; at < size; at += kSegmentBytes)
    expected.push_back("bytes=" + std::to_string(at) + "-" +
                       std::to_string(std::min(at + kSegmentBytes, size) - 1));
  std::vector<std::string> ranges;
  for (const auto& e : log) {
    EXPECT_EQ(e.path, "/big.ts?abrmode=vod");
    ranges.push_back(e.range);
  }
  EXPECT_EQ(ranges, expected);
  // Never more than four segments' bytes held at once (joined, waiting or being delivered),
  // against the whole file's in one piece the other way.
  std::printf("segment bytes held at once: %llu of a %llu-byte file (whole file: %llu)\n",
              static_cast<unsigned long long>(ranged.peakHeld),
              static_cast<unsigned long long>(size),
              static_cast<unsigned long long>(whole.peakHeld));
  EXPECT_GT(ranged.peakHeld, 0u);
  EXPECT_LE(ranged.peakHeld, HlsStream::kHeldFileSegments * kSegmentBytes);
  EXPECT_GE(whole.peakHeld, size);
}

TEST_F(TransportStreamFileOverHttp, AServerWithoutRangesPlaysAFileUnderTheLimitAndFailsAtOnceAbove) {
  // Under the limit (the default): the file whole, as one segment.
  const Played under = play("/norange/big.ts");
  EXPECT_EQ(under.statuses, 0u);
  EXPECT_TRUE(under.bytes == bytes_);
  // Above it: the document is abandoned at the limit and the page gets a fatal status, once,
  // with nothing on the lanes and no second request.
  useLimits(kLimit);
  server_->resetLog();
  enginetest::ElementNotices notices;
  AbrEngine engine(notices.callbacks());
  ASSERT_NO_FATAL_FAILURE(startInModeTwo(engine, server_->url("/norange/big.ts?abrmode=vod")));
  ASSERT_TRUE(notices.waitForStatus(kGuard));
  {
    std::lock_guard lock(notices.mutex);
    ASSERT_EQ(notices.statuses.size(), 1u);
    EXPECT_EQ(notices.statuses.front().first.getSeverity(), 3) << notices.statuses.front().toString();
  }
  MediaBufferPtr block;
  EXPECT_FALSE(engine.pullBlock(0, block));
  EXPECT_EQ(server_->requestLog().size(), 1u);
  EXPECT_LE(hlsFactory(engine).heldBytes().peak(), 0u);
}

TEST_F(TransportStreamFileOverHttp, ASeekLandsOnTheSegmentHoldingItsTimeByTheBytesMeasure) {
  useLimits(kLimit);
  enginetest::ElementNotices notices;
  AbrEngine engine(notices.callbacks());
  ASSERT_NO_FATAL_FAILURE(startInModeTwo(engine, server_->url("/big.ts?abrmode=vod")));
  ASSERT_NO_FATAL_FAILURE(takeFirstBlock(engine));
  const int32_t durationMs = engine.duration();
  ASSERT_NEAR(durationMs, 12000, 100);
  const int32_t attained = engine.seek(6000);
  enginetest::LaneReader video(engine, 0), audio(engine, 1);
  ASSERT_NO_FATAL_FAILURE(readToTheEnd(video, audio));
  const auto starts = segmentStarts(video);
  ASSERT_FALSE(starts.empty());
  // From the seek's first segment on, lane 0 is the file from a segment's first byte to its
  // end; that segment starts at its share of the span and holds 6 s.
  const size_t played = video.bytes().size() - starts.front()->offset;
  ASSERT_LT(played, bytes_.size());
  const uint64_t offset = bytes_.size() - played;
  EXPECT_EQ(offset % kSegmentBytes, 0u);
  EXPECT_TRUE(std::equal(bytes_.begin() + long(offset), bytes_.end(),
                         video.bytes().begin() + long(starts.front()->offset)));
  auto startMs = [&](uint64_t at) {
    return static_cast<int32_t>(static_cast<long double>(durationMs) * at / bytes_.size() + 0.5L);
  };
  EXPECT_EQ(attained, startMs(offset));
  EXPECT_LE(attained, 6000);
  EXPECT_GT(startMs(std::min<uint64_t>(offset + kSegmentBytes, bytes_.size())), 6000);
  std::lock_guard lock(notices.mutex);
  EXPECT_TRUE(notices.statuses.empty());
}

// A 60 s VOD of 2 s segments (small pictures, made here by ffmpeg) read by an element that
// takes nothing for a while: the session paces its downloads by what lane 0 holds ahead.
class PacedVod : public HlsEndToEnd {
 protected:
  static constexpr int kSegments = 30;

  void SetUp() override {
    HlsEndToEnd::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(folder_.path().empty());
    ASSERT_EQ(enginetest::runProgram(
                  {"sh", "-c",
                   "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -t 60 "
                   "-c:v libx264 -preset ultrafast -g 50 -keyint_min 50 -sc_threshold 0 "
                   "-b:v 200k -pix_fmt yuv420p -f hls -hls_time 2 -hls_playlist_type vod "
                   "-hls_segment_filename \"$0/seg%03d.ts\" \"$0/index.m3u8\"; echo exit=$?",
                   folder_.path()}),
              "exit=0\n");
    for (int i = 0; i < kSegments; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "seg%03d.ts", i);
      segments_.push_back(folder_.path() + "/" + name);
      ASSERT_TRUE(std::filesystem::exists(segments_.back())) << segments_.back();
    }
    ASSERT_FALSE(std::filesystem::exists(folder_.path() + "/seg030.ts"));
    server_ = std::make_unique<enginetest::OriginServer>(folder_.path());
    ASSERT_TRUE(server_->running());
  }
  // Lane 0 is every segment, in order, once, and the origin was asked for each once.
  void expectTheWholeProgramme(const enginetest::LaneReader& video) {
    Bytes expected;
    std::vector<std::string> paths;
    for (int i = 0; i < kSegments; ++i) {
      const Bytes b = enginetest::readFile(segments_[i]);
      expected.insert(expected.end(), b.begin(), b.end());
      char name[32];
      std::snprintf(name, sizeof name, "/seg%03d.ts", i);
      paths.push_back(name);
    }
    EXPECT_EQ(video.bytes().size(), expected.size());
    EXPECT_TRUE(video.bytes() == expected);
    EXPECT_EQ(enginetest::servedPaths(*server_, ".ts"), paths);
  }
  // The segments asked for once the origin has been asked for none during `quiet`.
  size_t waitForQuiet(AbrEngine& engine, std::chrono::milliseconds quiet, uint64_t& laneBytes) {
    return enginetest::waitForQuiet(*server_, ".ts", engine, quiet, laneBytes, kGuard);
  }

  enginetest::TempFolder folder_{"engine-paced"};
  std::vector<std::string> segments_;
  std::unique_ptr<enginetest::OriginServer> server_;
};

TEST_F(PacedVod, AStalledReaderStopsTheDownloadsAtTheMaximumBufferAndReadingResumesThem) {
  const struct {
    int32_t maxBufferMs;
    size_t fewest, most;  // segments asked for while nothing is read
  } cases[] = {
      // Past the maximum less a target duration the video downloads pause: five segments of
      // 2 s (10 s ahead), give or take the one in flight when the level was read.
      {10000, 4, 7},
      // A maximum beyond the programme's length: nothing holds the downloads back.
      {INT32_MAX, kSegments, kSegments},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxBufferMs);
    server_->resetLog();
    // The session's clock moves by hand: its pauses and re-checks of the level happen when
    // the test says.
    enginetest::EngineManualClock clock;
    enginetest::installPacedSessionCore(clock, c.maxBufferMs);
    enginetest::ElementNotices notices;
    AbrEngine engine(notices.callbacks());
    ASSERT_NO_FATAL_FAILURE(startInModeTwo(engine, server_->url("/index.m3u8?abrmode=vod")));
    auto* core = dynamic_cast<AbrSessionCore*>(engine.core().session());
    ASSERT_NE(core, nullptr);
    // Nothing is read: the requests stop, and stay stopped over 20 s of the session's time
    // (twenty re-checks of the level).
    uint64_t laneBytes = 0;
    const size_t asked = waitForQuiet(engine, std::chrono::milliseconds(300), laneBytes);
    enginetest::advanceSessionSeconds(clock, 20);
    EXPECT_EQ(waitForQuiet(engine, std::chrono::milliseconds(300), laneBytes), asked);
    auto* factory = dynamic_cast<HlsStreamFactory*>(core->mediaStreams().hlsMaker());
    ASSERT_NE(factory, nullptr);
    const uint64_t held = factory->heldBytes().peak();
    std::printf("max buffer %d ms: %zu of %d segments asked for unread; lane 0 held %llu bytes "
                "at most, the streams %llu; level %d ms\n",
                c.maxBufferMs, asked, kSegments, static_cast<unsigned long long>(laneBytes),
                static_cast<unsigned long long>(held), core->bufferLevelMs());
    EXPECT_GE(asked, c.fewest);
    EXPECT_LE(asked, c.most);
    if (c.maxBufferMs == 10000) {
      EXPECT_GE(core->bufferLevelMs(), 8000);
      // Lane 0 holds no more than the segments asked for.
      uint64_t askedBytes = 0;
      for (size_t i = 0; i < asked; ++i) askedBytes += std::filesystem::file_size(segments_[i]);
      EXPECT_LE(laneBytes, askedBytes);
    }
    // Reading resumes (the clock moving on as the element reads): the downloads resume and
    // lane 0 is every segment, in order, once.
    enginetest::LaneReader video(engine, 0, enginetest::clockedPause(clock)), audio(engine, 1);
    ASSERT_NO_FATAL_FAILURE(readToTheEnd(video, audio));
    expectTheWholeProgramme(video);
    std::lock_guard lock(notices.mutex);
    EXPECT_TRUE(notices.statuses.empty());
  }
}

// An element that reads faster than the presentation's pace (a decoder into a sink that does
// not wait for the clock) drains what was downloaded before the off period ends. The session's
// clock never moves here, so no pause ends by its time: each ends when the element finds lane 0
// empty, and the programme still plays whole, in order, within the maximum buffer.
TEST_F(PacedVod, AReaderThatRunsOutDuringAPauseEndsItAtOnce) {
  server_->resetLog();
  enginetest::EngineManualClock clock;
  enginetest::installPacedSessionCore(clock, 10000);
  enginetest::ElementNotices notices;
  AbrEngine engine(notices.callbacks());
  ASSERT_NO_FATAL_FAILURE(startInModeTwo(engine, server_->url("/index.m3u8?abrmode=vod")));
  const uint32_t started = clock.now(false);
  // The downloads pause at the threshold, as with a reader at the presentation's pace.
  uint64_t laneBytes = 0;
  const size_t asked = waitForQuiet(engine, std::chrono::milliseconds(300), laneBytes);
  EXPECT_GE(asked, 4u);
  EXPECT_LE(asked, 7u);
  // The readers look again after 5 ms and leave the clock where it is.
  enginetest::LaneReader video(engine, 0, enginetest::briefPause),
      audio(engine, 1, enginetest::briefPause);
  ASSERT_NO_FATAL_FAILURE(readToTheEnd(video, audio));
  EXPECT_EQ(clock.now(false), started);
  EXPECT_GE(video.emptyReports(), 2);  // the programme took more than one pause
  expectTheWholeProgramme(video);
  std::lock_guard lock(notices.mutex);
  EXPECT_TRUE(notices.statuses.empty());
}

TEST_F(HlsEndToEnd, ASeekInTheMuxedFragmentedMp4VariantPlaysBothTracksAgain) {
  enginetest::ElementNotices notices;
  AbrEngine engine(notices.callbacks());
  ASSERT_NO_FATAL_FAILURE(
      startInModeTwo(engine, origin_->url("/fmp4/index.m3u8~abr.fmp4?abrmode=vod")));
  // Lane 0 up to the second segment's start (so both tracks' timelines have gone past the
  // start by more than the 3 s jump limit), then a seek back to the start.
  bool second = false;
  testclock::waitUntil([&] {
    MediaBufferPtr block;
    while (!second && engine.pullBlock(0, block) && block) {
      second = block->marker && (block->marker->flags & StreamMarker::kSegmentStart) &&
               block->marker->startTime > 0;
      engine.releaseBlock(0, std::move(block));
    }
    return second;
  });
  ASSERT_TRUE(second);
  engine.seek(0);
  enginetest::LaneReader video(engine, 0), audio(engine, 1);
  ASSERT_NO_FATAL_FAILURE(readToTheEnd(video, audio));
  const Bytes whole = joinedFiles(fragmentedFiles(enginetest::fixturesRoot(), "fmp4/index.m3u8"));
  // Each lane from the seek's first segment start (the last start at the stream's first time)
  // to its end is the whole track once more.
  for (enginetest::LaneReader* lane : {&video, &audio}) {
    SCOPED_TRACE(lane == &video ? "video" : "audio");
    const auto starts = segmentStarts(*lane);
    ASSERT_FALSE(starts.empty());
    int64_t earliest = starts.front()->markerTime;
    for (const auto* b : starts) earliest = std::min(earliest, b->markerTime);
    const enginetest::LaneReader::Block* replay = nullptr;
    for (const auto* b : starts)
      if (b->markerTime == earliest) replay = b;
    const Bytes tail(lane->bytes().begin() + long(replay->offset), lane->bytes().end());
    if (lane == &video) {
      EXPECT_TRUE(sessiontest::decodedHashes(tail, ".h264") ==
                  sessiontest::decodedHashes(whole, ".mp4", "0:v"));
    } else {
      EXPECT_TRUE(tail == enginetest::ffmpegAdts(whole));
    }
  }
  std::lock_guard lock(notices.mutex);
  EXPECT_TRUE(notices.statuses.empty());
}

// Three transport packets, those at `starts` beginning a video PES with that PTS.
Bytes pesPackets(const std::vector<std::pair<size_t, uint64_t>>& starts) {
  Bytes packets(3 * 188, 0xFF);
  for (size_t at = 0; at < packets.size(); at += 188) packets[at] = 0x47;
  for (const auto& [index, pts] : starts) {
    const uint8_t head[] = {0x47, 0x41, 0x00, 0x10, 0x00, 0x00, 0x01, 0xE0, 0x00,
                            0x00, 0x80, 0x80, 0x05, uint8_t(0x21 | ((pts >> 29) & 0x0E)),
                            uint8_t(pts >> 22), uint8_t(0x01 | ((pts >> 14) & 0xFE)),
                            uint8_t(pts >> 7), uint8_t(0x01 | ((pts << 1) & 0xFE))};
    std::copy(std::begin(head), std::end(head), packets.begin() + index * 188);
  }
  return packets;
}

// A transport-stream file of video and audio (ffmpeg's, 2 s) played through the real session
// whose stream filter has the switches of each case: the program's tracks pass the filter and
// the engine's choice, and what they leave out is not delivered.
class ProgramTrackFilter : public HlsEndToEnd {
 protected:
  void SetUp() override {
    HlsEndToEnd::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(folder_.path().empty());
    file_ = folder_.path() + "/av.ts";
    ASSERT_NO_FATAL_FAILURE(writeTestTransportStream(file_, "160x120", 2));
    bytes_ = enginetest::readFile(file_);
    server_ = std::make_unique<enginetest::OriginServer>(folder_.path());
    ASSERT_TRUE(server_->running());
  }

  // Lane 0 of the file played by a session with the filter switches `kind0` and `kind2`.
  Bytes play(int32_t kind0, int32_t kind2) {
    SessionFactory::instance().setCreator(
        [kind0, kind2](const SessionCallbackTable& table, const SessionConfiguration& config) {
          SessionConfiguration filtered = config;
          filtered.filterKind0 = kind0;
          filtered.filterKind2 = kind2;
          return std::unique_ptr<SessionCore>(std::make_unique<AbrSessionCore>(table, filtered));
        });
    enginetest::ElementNotices notices;
    AbrEngine engine(notices.callbacks());
    startInModeTwo(engine, server_->url("/av.ts?abrmode=vod"));
    if (HasFatalFailure()) return {};
    enginetest::LaneReader video(engine, 0), audio(engine, 1);
    readToTheEnd(video, audio);
    return video.bytes();
  }

  // ffprobe's packets of `bytes` as a transport stream: the time stamps of each codec type.
  static std::map<std::string, std::vector<int64_t>> packetsByType(const Bytes& bytes) {
    std::map<std::string, std::vector<int64_t>> out;
    const auto packets = tsreadtest::sectionsNamed(
        tsreadtest::ffprobe(enginetest::writeTempFile(bytes, ".ts"),
                            {"-show_entries", "packet=codec_type,pts"}),
        "packet");
    for (const auto& p : packets) out[p["codec_type"]].push_back(p.number("pts"));
    return out;
  }

  enginetest::TempFolder folder_{"engine-filter"};
  std::string file_;
  Bytes bytes_;
  std::unique_ptr<enginetest::OriginServer> server_;
};

TEST_F(ProgramTrackFilter, ASwitchOnLeavesItsKindUndeliveredAndTheDefaultsDeliverBoth) {
  const auto file = packetsByType(bytes_);
  ASSERT_FALSE(file.at("video").empty());
  ASSERT_FALSE(file.at("audio").empty());
  struct Case {
    int32_t kind0, kind2;
    bool audio;  // delivered
  };
  // The subtitle switch alone leaves the one audio track, which the engine chooses.
  for (const Case& c : {Case{0, 0, true}, Case{1, 0, false}, Case{0, 1, true}, Case{1, 1, false}}) {
    SCOPED_TRACE(std::to_string(c.kind0) + " " + std::to_string(c.kind2));
    const Bytes lane = play(c.kind0, c.kind2);
    ASSERT_FALSE(HasFatalFailure());
    // Blanked packets keep their place: the lane is as long as the file.
    ASSERT_EQ(lane.size(), bytes_.size());
    if (c.audio) EXPECT_TRUE(lane == bytes_);
    const auto played = packetsByType(lane);
    ASSERT_TRUE(played.count("video"));
    EXPECT_EQ(played.at("video"), file.at("video"));
    EXPECT_EQ(played.count("audio") ? played.at("audio").size() : 0u,
              c.audio ? file.at("audio").size() : 0u);
  }
}

TEST(TransportStreamFile, APlaylistOfOneSegmentSpansTheFilesTimeStamps) {
  constexpr uint64_t kWrap = uint64_t{1} << 33;
  const struct {
    std::vector<std::pair<size_t, uint64_t>> starts;
    const char* extinf;
  } cases[] = {
      {{{0, 900000}, {2, 990000}}, "1.040"},                // 1 s and a frame of 25 per second
      {{{0, 990000}, {1, 900000}, {2, 960000}}, "1.040"},   // stamps out of order (B-frames)
      {{{0, kWrap - 45000}, {2, 45000}}, "1.040"},          // across the 33-bit wrap
      {{{0, 900000}}, "0.040"},                             // one stamp: one frame
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extinf);
    const std::string text = HlsStream::transportStreamFilePlaylist(pesPackets(c.starts), "http://h/f.ts");
    EXPECT_EQ(text, std::string("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-PLAYLIST-TYPE:VOD\n"
                                "#EXT-X-TARGETDURATION:") +
                        (c.extinf[0] == '1' ? "2" : "1") + "\n#EXTINF:" + c.extinf +
                        ",\nhttp://h/f.ts\n#EXT-X-ENDLIST\n");
  }
  // No transport stream, a short one, or one without a time stamp: no playlist.
  EXPECT_EQ(HlsStream::transportStreamFilePlaylist(Bytes(600, '#'), "u"), "");
  const Bytes packets = pesPackets({{0, 900000}});
  EXPECT_EQ(HlsStream::transportStreamFilePlaylist(Bytes(packets.begin(), packets.begin() + 376), "u"), "");
  EXPECT_EQ(HlsStream::transportStreamFilePlaylist(pesPackets({}), "u"), "");
}

size_t threadCount() {
  size_t n = 0;
  for (const auto& line : enginetest::splitFields(enginetest::readText("/proc/self/status"), '\n'))
    if (line.rfind("Threads:", 0) == 0) n = std::stoul(line.substr(8));
  return n;
}

TEST_F(HlsEndToEnd, EnginesStoppedMidStreamLeaveNoThreadAndNoStatus) {
  const std::string url = origin_->url("/hls/master.m3u8?abrmode=vod");
  auto cycle = [&](int readBlocks) {
    enginetest::ElementNotices notices;
    {
      AbrEngine engine(notices.callbacks());
      ASSERT_NO_FATAL_FAILURE(startInModeTwo(engine, url));
      int got = 0;
      testclock::waitUntil([&] {
        MediaBufferPtr block;
        while (got < readBlocks && engine.pullBlock(0, block)) {
          ++got;
          engine.releaseBlock(0, std::move(block));
        }
        return got >= readBlocks;
      });
    }  // the element stops the engine: flags 7, then the session goes
    std::lock_guard lock(notices.mutex);
    EXPECT_TRUE(notices.statuses.empty());
  };
  cycle(1);  // the message client's own threads start with the first use
  const size_t before = threadCount();
  for (int i = 0; i < 20; ++i) cycle(i % 3);
  EXPECT_EQ(threadCount(), before);
}

TEST_F(HlsEndToEnd, TheRateInformationIsSavedAsHexAndRestoredByTheNextEngine) {
  const std::string key(texts::kSessionStateKey);
  MoxConfig::set(key, std::string());
  {
    AbrEngine engine({});
    engine.setPersistency(true);
    ASSERT_NO_FATAL_FAILURE(startInModeTwo(engine, origin_->url("/hls/master.m3u8?abrmode=vod")));
    enginetest::LaneReader video(engine, 0);
    ASSERT_TRUE(video.waitForEnd(kGuard));
  }
  // The rate controller's 16-byte record: version 0, the phase, the average throughput (the
  // HLS stream's segment downloads do not report samples yet, so it may be 0).
  const std::string saved = *MoxConfig::optionalString(key, "");
  ASSERT_EQ(saved.size(), 32u) << saved;
  ASSERT_EQ(saved.substr(0, 8), "00000000");
  uint64_t throughput = 0;
  for (int i = 7; i >= 0; --i)
    throughput = throughput << 8 | std::stoul(saved.substr(16 + 2 * i, 2), nullptr, 16);
  {
    // The next engine's session starts from it: one sample, the saved throughput (its manifest
    // refused, so no sample of its own comes; a held-back manifest kept the start waiting for
    // the tune's position some 10 s).
    AbrEngine engine({});
    engine.setPersistency(true);
    int32_t boundary = 0;
    ASSERT_TRUE(engine.start(origin_->url("/status/404/hls/master.m3u8?abrmode=vod"), boundary));
    auto* core = dynamic_cast<AbrSessionCore*>(engine.core().session());
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->rateController().throughputSamples(),
              (std::vector<int64_t>{static_cast<int64_t>(throughput)}));
  }
  MoxConfig::set(key, std::string());
}

TEST_F(HlsEndToEnd, TheLaneProgramWritesLanesThatFfmpegDecodesWithoutError) {
  const std::string lane0 = enginetest::writeTempFile({}, ".lane0.ts");
  const std::string lane1 = enginetest::writeTempFile({}, ".lane1.ts");
  const std::string out = enginetest::runProgram(
      {ENGINE_LANES_PROGRAM, origin_->url("/hls/master.m3u8?abrmode=vod"), lane0, lane1, "60"});
  ASSERT_EQ(out.rfind("lanes ", 0), 0u) << out;
  for (const std::string& lane : {lane0, lane1}) {
    SCOPED_TRACE(lane);
    EXPECT_GT(enginetest::readFile(lane).size(), 188u);
    // Nothing on ffmpeg's error output, and its exit status 0.
    EXPECT_EQ(enginetest::runProgram({"sh", "-c",
                                      "ffmpeg -nostdin -v error -i \"$0\" -f null - 2>&1; echo exit=$?",
                                      lane}),
              "exit=0\n");
  }
  // A URL without the stream-mode parameter: the start fails and the program says so.
  EXPECT_EQ(enginetest::runProgram(
                {ENGINE_LANES_PROGRAM, origin_->url("/hls/master.m3u8"), lane0, lane1, "5"}),
            "");
}

}  // namespace
