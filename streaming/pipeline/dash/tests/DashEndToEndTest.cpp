// DASH end to end on the origin through the engine, read by the test element: an AbrEngine
// whose session core holds the production DASH maker plays the static template+timeline and
// single-file presentations. Each lane carries its track's samples one block each, as the
// element's decoders read raw elementary streams, timed at ffprobe's packet times: lane 0
// H.264 access units in start-code form, which decode (ffmpeg) to the pictures of the origin's
// files; lane 1 AAC frames with their ADTS headers, ffmpeg's ADTS copy of the origin's audio
// byte for byte. The edge of the origin's dynamic MPD is the engine's live duration. Without
// the fragmented-MP4 kind the engine reports unsupported media at once.
// An ffmpeg-made ladder of three representations under the origin's throttle moves down and
// back up, each segment's pictures ffmpeg's of the representation served; a threshold set
// during play bounds the choice from the next segment. A stalled reader stops a VOD's video
// downloads at the session's maximum buffer; reading on resumes them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "DashLadder.h"
#include "DashTransportStream.h"
#include "OriginSessionTest.h"
#include "PacedReading.h"
#include "SampleLane.h"
#include "TestElement.h"
#include "WaitUntil.h"
#include "bridge/CoreDashMaker.h"
#include "dash/DashStream.h"
#include "engine/AbrEngine.h"
#include "engine/AbrSessionCore.h"
#include "enginetest/EngineManualClock.h"
#include "enginetest/OriginServer.h"
#include "enginetest/StreamFixtures.h"

namespace {

using namespace orbel::abr;
using Bytes = std::vector<uint8_t>;

constexpr auto kGuard = std::chrono::seconds(60);  // against a hang, never a measure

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

class DashEndToEnd : public sessiontest::OriginSuiteTest {
 protected:
  void SetUp() override {
    OriginSuiteTest::SetUp();
    if (HasFatalFailure()) return;
    installSessionCore(options());
  }
  // The production DASH maker: the tracks go to the core as rendition lists, the video
  // representations as its variant list, the segments to its deliverer, and the video
  // downloads are paced by the core's level of the lanes.
  static SessionCoreOptions options() {
    SessionCoreOptions options;
    options.dashMaker = makeCoreDashFactory;
    return options;
  }
  void TearDown() override { SessionFactory::instance().setCreator(nullptr); }
  // Starts the ladder made in `ladder` through the origin's throttle, in the element's mode.
  bool startLadder(AbrEngine& engine, const std::string& ladder) {
    int32_t boundary = 0;
    if (!engine.start(origin_->url("/tthrottle/" + ladder + "/ladder.mpd~abr.fmp4?abrmode=vod"),
                      boundary))
      return false;
    engine.setModeTwo();
    return true;
  }
};

// One lane against its track's file (the initialisation segment and every media segment):
// one timed start per fragment (sample times in decoding order, which B-frames do not keep
// rising).
void expectLane(const enginetest::LaneReader& lane, const Bytes& file, bool video) {
  enginetest::expectSampleLane(lane, file, video, topLevelBoxes(file, "moof"), false);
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
    ASSERT_NO_FATAL_FAILURE(enginetest::readToTheEnd(video, audio));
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

// The engine tuned to `url` in mode two, once its duration is `durationMs` (false when the
// tune failed; the wait is a hang guard, its end checked by the caller).
bool tunedUntilDuration(AbrEngine& engine, const std::string& url, int32_t durationMs) {
  int32_t boundary = 0;
  if (!engine.start(url, boundary)) return false;
  engine.setModeTwo();
  testclock::waitUntil([&] { return engine.duration() == durationMs; }, kGuard);
  return true;
}

// The origin's dynamic MPD with all three segments listed: the stream's edge (the newest
// segment's end) reaches the engine as the live presentation's duration, the bound of its live
// seeks.
TEST_F(DashEndToEnd, ADynamicMpdsEdgeIsTheEnginesLiveDuration) {
  origin_->rewindClock();
  origin_->advanceClock(6000);
  enginetest::ElementNotices notices;
  AbrEngine engine(notices.callbacks());
  ASSERT_TRUE(tunedUntilDuration(
      engine, origin_->url("/live/dash/timeline.mpd~abr.fmp4?abrmode=live"), 6000));
  EXPECT_EQ(engine.duration(), 6000);
  EXPECT_NE(engine.durationStatus(), 0);
  // The position is within the window.
  const int32_t position = engine.position();
  EXPECT_GE(position, 0);
  EXPECT_LE(position, 6000);
  origin_->rewindClock();
  std::lock_guard lock(notices.mutex);
  EXPECT_TRUE(notices.statuses.empty());
}

// A static MPD's mediaPresentationDuration (PT6.0S) is the engine's duration, a known one, as
// soon as the MPD is in: before the element has read a byte, so not from the lanes' times.
TEST_F(DashEndToEnd, AStaticMpdsPresentationDurationIsTheEnginesKnownDuration) {
  for (const char* mpd : {"/dash/timeline.mpd", "/dash/base.mpd"}) {
    SCOPED_TRACE(mpd);
    enginetest::ElementNotices notices;
    AbrEngine engine(notices.callbacks());
    ASSERT_TRUE(
        tunedUntilDuration(engine, origin_->url(std::string(mpd) + "~abr.fmp4?abrmode=vod"), 6000));
    EXPECT_EQ(engine.duration(), 6000);
    EXPECT_EQ(engine.durationStatus(), 1);
    std::lock_guard lock(notices.mutex);
    EXPECT_TRUE(notices.statuses.empty());
  }
}

// A seek while the first segments are under way: the delivery side drops what it held of them
// and both lanes play on from the segment that holds the time (4.5 s in the third of three
// video segments, 4 s to 6 s), to the end, as ffprobe reads that segment.
TEST_F(DashEndToEnd, ASeekMidStreamDropsWhatWasQueuedAndPlaysFromTheSegmentHoldingItsTime) {
  enginetest::ElementNotices notices;
  AbrEngine engine(notices.callbacks());
  int32_t boundary = 0;
  ASSERT_TRUE(engine.start(origin_->url("/dash/timeline.mpd~abr.fmp4?abrmode=vod"), boundary));
  engine.setModeTwo();
  MediaBufferPtr first;
  ASSERT_TRUE(testclock::waitUntil([&] { return engine.pullBlock(0, first); }, kGuard));
  ASSERT_TRUE(first);
  engine.releaseBlock(0, std::move(first));
  EXPECT_EQ(engine.seek(4500), 4000);
  enginetest::LaneReader video(engine, 0), audio(engine, 1);
  ASSERT_NO_FATAL_FAILURE(enginetest::readToTheEnd(video, audio));
  const Bytes third = sessiontest::joinedFixtures(
      {"dash/timeline/init-stream0.m4s", "dash/timeline/chunk-stream0-00003.m4s"});
  const enginetest::ProbedPackets probed = enginetest::probedPackets(third, "v");
  ASSERT_FALSE(probed.times.empty());
  std::vector<const enginetest::LaneReader::Block*> samples;
  for (const auto& b : video.blockList())
    if (!b.endOfStream && b.size > 0) samples.push_back(&b);
  // Every sample read after the seek is the third segment's, in its order, timed as ffprobe's.
  ASSERT_EQ(samples.size(), probed.times.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(samples[i]->hasMarker);
    EXPECT_LE(std::abs(samples[i]->markerTime - probed.times[i]), 90);
  }
  std::lock_guard lock(notices.mutex);
  EXPECT_TRUE(notices.statuses.empty());
}

// Without the fragmented-MP4 kind the session is a transport-stream one, whose deliverer
// cannot read the presentation's segments: the page gets the fatal status of unsupported media
// (code 5) once the MPD is in, instead of lanes that end without a byte; no segment is fetched.
TEST_F(DashEndToEnd, AnMpdWithoutTheFragmentedMp4KindFailsWithUnsupportedMedia) {
  const orbel::mox::util::MoxStatus unsupported(orbel::mox::util::MoxStatusVal(3, 25, 7),
                                                orbel::mox::util::MoxStatusVal(3, 25, 5));
  for (const char* mpd : {"/dash/timeline.mpd", "/dash/single.mpd"}) {
    SCOPED_TRACE(mpd);
    origin_->resetLog();
    enginetest::ElementNotices notices;
    AbrEngine engine(notices.callbacks());
    int32_t boundary = 0;
    ASSERT_TRUE(engine.start(origin_->url(std::string(mpd) + "?abrmode=vod"), boundary));
    EXPECT_EQ(engine.core().urlKind(), 1);
    engine.setModeTwo();
    ASSERT_TRUE(notices.waitForStatus(kGuard));
    {
      std::lock_guard lock(notices.mutex);
      ASSERT_EQ(notices.statuses.size(), 1u);
      EXPECT_TRUE(notices.statuses.front() == unsupported) << notices.statuses.front().toString();
    }
    for (const auto& e : origin_->requestLog()) EXPECT_EQ(e.path.substr(0, e.path.find('?')), mpd);
    MediaBufferPtr block;
    EXPECT_FALSE(engine.pullBlock(0, block));
    EXPECT_FALSE(engine.pullBlock(1, block));
  }
}

// ffprobe's time (90 kHz) of the first packet of a transport-stream file, in file order.
int64_t firstPacketTime(const std::string& file) {
  const std::string out = enginetest::runProgram(
      {"ffprobe", "-v", "error", "-show_entries", "packet=pts", "-of", "csv=p=0", file});
  return out.empty() ? -1 : std::stoll(out.substr(0, out.find('\n')));
}

// ffmpeg's two transport-stream segments of video and audio behind an MPD of the
// transport-stream profile, asked for without the fragmented-MP4 kind: a transport-stream
// session, which plays them as it plays HLS transport streams. Lane 0 is the segments byte for
// byte (lane 1 their mirror), each begun by a timed fragment start at ffprobe's first time of the segment, and ffmpeg
// decodes it to the pictures and sound it decodes from the segments joined. Asked for with the
// fragmented-MP4 kind, whose session reads samples of MP4 only, the page gets the fatal status
// of unsupported media once the MPD is in and no segment is fetched.
TEST_F(DashEndToEnd, TransportStreamSegmentsPlayInATransportStreamSessionAndNoOther) {
  const std::string mpd = dashtest::makeTransportStreamMpd();
  ASSERT_FALSE(mpd.empty());
  const std::vector<std::string> segments = {"dash-ts/seg-1.ts", "dash-ts/seg-2.ts"};
  const Bytes file = sessiontest::joinedFixtures(segments);
  ASSERT_FALSE(file.empty());
  {
    enginetest::ElementNotices notices;
    AbrEngine engine(notices.callbacks());
    int32_t boundary = 0;
    ASSERT_TRUE(engine.start(origin_->url(mpd + "?abrmode=vod"), boundary));
    EXPECT_EQ(engine.core().urlKind(), 1);
    engine.setModeTwo();
    enginetest::LaneReader video(engine, 0), audio(engine, 1);
    ASSERT_NO_FATAL_FAILURE(enginetest::readToTheEnd(video, audio));
    EXPECT_EQ(video.bytes().size(), file.size());
    EXPECT_TRUE(video.bytes() == file);
    // The audio travels in the video's packets: lane 1 is their mirror, for the audio reader.
    EXPECT_TRUE(audio.bytes() == file);
    const std::string played =
        sessiontest::frameHashes(enginetest::writeTempFile(video.bytes(), ".ts"));
    const std::string theirs = sessiontest::frameHashes(enginetest::writeTempFile(file, ".ts"));
    EXPECT_FALSE(theirs.empty());
    EXPECT_TRUE(played == theirs) << std::count(played.begin(), played.end(), '\n')
                                  << " frames against "
                                  << std::count(theirs.begin(), theirs.end(), '\n');
    std::vector<const enginetest::LaneReader::Block*> starts;
    for (const auto& b : video.blockList())
      if (b.hasMarker && (b.markerFlags & StreamMarker::kSegmentStart)) starts.push_back(&b);
    ASSERT_EQ(starts.size(), segments.size());
    size_t offset = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
      SCOPED_TRACE(segments[i]);
      const std::string path = enginetest::fixturePath(segments[i]);
      EXPECT_EQ(starts[i]->offset, offset);
      EXPECT_EQ(starts[i]->markerTime, firstPacketTime(path));
      offset += enginetest::readFile(path).size();
    }
    std::lock_guard lock(notices.mutex);
    EXPECT_TRUE(notices.statuses.empty());
  }
  origin_->resetLog();
  enginetest::ElementNotices notices;
  AbrEngine engine(notices.callbacks());
  int32_t boundary = 0;
  ASSERT_TRUE(engine.start(origin_->url(mpd + "~abr.fmp4?abrmode=vod"), boundary));
  EXPECT_EQ(engine.core().urlKind(), 2);
  engine.setModeTwo();
  ASSERT_TRUE(notices.waitForStatus(kGuard));
  {
    std::lock_guard lock(notices.mutex);
    ASSERT_EQ(notices.statuses.size(), 1u);
    const orbel::mox::util::MoxStatus unsupported(orbel::mox::util::MoxStatusVal(3, 25, 7),
                                                  orbel::mox::util::MoxStatusVal(3, 25, 5));
    EXPECT_TRUE(notices.statuses.front() == unsupported) << notices.statuses.front().toString();
  }
  for (const auto& e : origin_->requestLog()) EXPECT_EQ(e.path.substr(0, e.path.find('?')), mpd);
  MediaBufferPtr block;
  EXPECT_FALSE(engine.pullBlock(0, block));
  EXPECT_FALSE(engine.pullBlock(1, block));
}

// A presentation of 4 s segments (longer than the timelines' jump limit of 3 s), made at test
// time: the audio and video fragments the deliverer takes in turn keep their own times.
TEST_F(DashEndToEnd, SegmentsLongerThanTheJumpLimitKeepTheirTimes) {
  const enginetest::TempFolder folder("engine-dash");
  ASSERT_FALSE(folder.path().empty());
  const std::string& root = folder.path();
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
  ASSERT_NO_FATAL_FAILURE(enginetest::readToTheEnd(video, audio));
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
}

// The ladder's video segments the origin served, in order of request: {number, representation}.
std::vector<std::pair<int, int>> servedLadder(enginetest::OriginServer& origin,
                                              const std::string& ladder) {
  const std::regex chunk("/tthrottle/" + ladder + "/chunk-stream([0-2])-(\\d+)\\.m4s");
  std::vector<std::pair<int, int>> out;
  for (const auto& e : origin.requestLog()) {
    std::smatch m;
    const std::string path = e.path.substr(0, e.path.find('?'));
    if (std::regex_match(path, m, chunk)) out.push_back({std::stoi(m[2]) - 1, std::stoi(m[1])});
  }
  return out;
}

// The three-representation ladder under the origin's throttle, the session's rate controller
// choosing: it starts on the lowest representation (a first tune's first phase) and rises as
// its measure allows; at 880 kbit/s (between the top two representations) the top does not
// last and the video settles on the middle one; with the throttle lifted far above every
// representation it goes to the top. A segment the controller abandons for a switch is asked
// for again from its new choice. Each segment's pictures on lane 0 are ffmpeg's decode of the
// representation the origin served it from last, all 50 of every segment around every switch;
// each fragment carries that representation's bitrate (the played bitrate the element is told
// of), and the audio is the one representation's, whole.
TEST_F(DashEndToEnd, UnderAThrottledOriginTheVideoStartsLowSettlesBelowTheThrottleAndRises) {
  const std::string ladder = dashtest::makeLadder();
  ASSERT_FALSE(ladder.empty()) << "ffmpeg could not make the DASH ladder";
  using dashtest::kLadder;
  constexpr int64_t kThrottle = 110000;  // bytes per second
  constexpr int64_t kFree = 2000000;
  constexpr size_t kThrottledSegments = 6;
  ASSERT_TRUE(kLadder[1].bitrate < kThrottle * 8 && kThrottle * 8 < kLadder[0].bitrate);
  origin_->setThrottle(kThrottle);
  origin_->resetLog();
  enginetest::ElementNotices notices;
  AbrEngine engine(notices.callbacks());
  ASSERT_TRUE(startLadder(engine, ladder));
  enginetest::LaneReader video(engine, 0), audio(engine, 1);
  // Throttled for half of the segments (the wait's limit is a guard, never a measure).
  testclock::waitUntil([&] { return servedLadder(*origin_, ladder).size() >= kThrottledSegments; },
                       kGuard, std::chrono::milliseconds(20));
  const auto throttled = servedLadder(*origin_, ladder);
  origin_->setThrottle(kFree);
  ASSERT_GE(throttled.size(), kThrottledSegments);
  ASSERT_NO_FATAL_FAILURE(enginetest::readToTheEnd(video, audio));
  origin_->setThrottle(0);

  const auto requests = servedLadder(*origin_, ladder);
  std::string text;
  for (const auto& [number, representation] : requests)
    text += std::to_string(number) + ":" + std::to_string(representation) + " ";
  // Every number in order; one asked for again only right after its abandoned request.
  std::map<int, int> played;  // number -> representation of its last request
  for (size_t i = 0; i < requests.size(); ++i) {
    const auto& [number, representation] = requests[i];
    if (played.count(number) != 0) EXPECT_EQ(requests[i - 1].first, number) << text;
    played[number] = representation;
  }
  ASSERT_EQ(played.size(), size_t{dashtest::kLadderSegments}) << text;
  EXPECT_EQ(played.rbegin()->first, dashtest::kLadderSegments - 1);
  std::vector<int> order;
  for (const auto& [number, representation] : played) order.push_back(representation);
  EXPECT_EQ(order.front(), 2) << text;  // the lowest first, as the rate controller starts
  // Under the throttle: up from the lowest, and down to the middle once the top does not last.
  size_t firstRise = throttled.size();
  for (size_t i = 0; i < throttled.size(); ++i)
    if (throttled[i].second != 2 && firstRise == throttled.size()) firstRise = i;
  ASSERT_LT(firstRise, throttled.size()) << text;
  bool settled = false;
  for (size_t i = firstRise; i < throttled.size(); ++i) settled = settled || throttled[i].second == 1;
  EXPECT_TRUE(settled) << text;
  EXPECT_EQ(order.back(), 0) << text;  // the top once the line is free

  // Lane 0 fragment by fragment (each starts with a timed marker): ffmpeg's pictures of the
  // representation's initialisation segment and that segment, and its bitrate as the tag.
  std::vector<std::vector<const enginetest::LaneReader::Block*>> fragments;
  for (const auto& b : video.blockList()) {
    if (b.endOfStream || b.size == 0) continue;
    if ((b.markerFlags & StreamMarker::kSegmentStart) || fragments.empty())
      fragments.emplace_back();
    fragments.back().push_back(&b);
  }
  ASSERT_EQ(fragments.size(), size_t{dashtest::kLadderSegments});
  for (int i = 0; i < dashtest::kLadderSegments; ++i) {
    SCOPED_TRACE(i);
    const dashtest::LadderRung& rung = kLadder[order[size_t(i)]];
    Bytes units;
    for (const auto* b : fragments[size_t(i)])
      units.insert(units.end(), video.bytes().begin() + long(b->offset),
                   video.bytes().begin() + long(b->offset + b->size));
    const auto want = sessiontest::decodedHashes(
        sessiontest::joinedFixtures({dashtest::ladderInit(rung.representation).substr(1),
                                     dashtest::ladderChunk(rung.representation, i).substr(1)}),
        ".mp4", "0:v");
    ASSERT_EQ(want.size(), 50u);  // 2 s at 25 pictures a second
    EXPECT_TRUE(sessiontest::decodedHashes(units, ".h264") == want);
    EXPECT_EQ(fragments[size_t(i)].front()->streamTag, rung.bitrate);
  }
  std::vector<std::string> audioFiles = {dashtest::ladderInit(3).substr(1)};
  for (int i = 0; i < dashtest::kLadderSegments; ++i)
    audioFiles.push_back(dashtest::ladderChunk(3, i).substr(1));
  expectLane(audio, sessiontest::joinedFixtures(audioFiles), false);
  std::lock_guard lock(notices.mutex);
  EXPECT_TRUE(notices.statuses.empty());
  // The played bitrates the element was told of: each change of representation, in order.
  std::vector<int32_t> changes;
  for (int r : order)
    if (changes.empty() || changes.back() != kLadder[r].bitrate)
      changes.push_back(kLadder[r].bitrate);
  EXPECT_EQ(notices.playedBitrates, changes);
}

// Thresholds set during play bound the choice from the next segment on: with the origin fast
// enough for the top representation, a high threshold of 500 kbit/s set once the third video
// segment is asked for keeps the top out from the segment after the one then under way, to the
// end.
TEST_F(DashEndToEnd, AThresholdSetDuringPlayBoundsTheChoiceFromTheNextSegment) {
  const std::string ladder = dashtest::makeLadder();
  ASSERT_FALSE(ladder.empty()) << "ffmpeg could not make the DASH ladder";
  using dashtest::kLadder;
  // 4.8 Mbit/s: the top representation's segment (about 375 kB) in about 0.8 s.
  origin_->setThrottle(600000);
  origin_->resetLog();
  enginetest::ElementNotices notices;
  AbrEngine engine(notices.callbacks());
  ASSERT_TRUE(startLadder(engine, ladder));
  enginetest::LaneReader video(engine, 0), audio(engine, 1);
  testclock::waitUntil([&] { return servedLadder(*origin_, ladder).size() >= 3; },
                       kGuard);
  EngineThreshold high;
  high.bitrate = 500000;
  engine.setHighThreshold(high);
  const size_t atChange = servedLadder(*origin_, ladder).size();
  ASSERT_GE(atChange, 3u);
  ASSERT_NO_FATAL_FAILURE(enginetest::readToTheEnd(video, audio));
  origin_->setThrottle(0);
  const auto served = servedLadder(*origin_, ladder);
  ASSERT_LT(atChange + 1, served.size());
  std::string text;
  for (const auto& [number, representation] : served)
    text += std::to_string(number) + ":" + std::to_string(representation) + " ";
  // The top is reached before the change (the line allows it) and never asked for after the
  // segment under way at the change.
  bool topBefore = false;
  for (size_t i = 0; i < atChange; ++i) topBefore = topBefore || served[i].second == 0;
  EXPECT_TRUE(topBefore) << text;
  for (size_t i = atChange + 1; i < served.size(); ++i) EXPECT_NE(served[i].second, 0) << text;
  EXPECT_EQ(served.back().first, dashtest::kLadderSegments - 1) << text;
  std::lock_guard lock(notices.mutex);
  EXPECT_TRUE(notices.statuses.empty());
  ASSERT_FALSE(notices.playedBitrates.empty());
  EXPECT_LE(notices.playedBitrates.back(), kLadder[1].bitrate);
}

// Thresholds set before the tune bound every choice: with 500 kbit/s at most no video segment
// comes from the top representation however fast the origin; the rate controller starts on
// the lowest. (How soon it rises to the middle one, the highest the thresholds allow, depends
// on the measure of a loaded machine: the throttled test above shows the rise.)
TEST_F(DashEndToEnd, AThresholdSetBeforeTheTuneBoundsTheFirstChoice) {
  const std::string ladder = dashtest::makeLadder();
  ASSERT_FALSE(ladder.empty()) << "ffmpeg could not make the DASH ladder";
  origin_->setThrottle(2000000);
  origin_->resetLog();
  enginetest::ElementNotices notices;
  AbrEngine engine(notices.callbacks());
  EngineThreshold high;
  high.bitrate = 500000;
  engine.setHighThreshold(high);
  ASSERT_TRUE(startLadder(engine, ladder));
  enginetest::LaneReader video(engine, 0), audio(engine, 1);
  ASSERT_NO_FATAL_FAILURE(enginetest::readToTheEnd(video, audio));
  origin_->setThrottle(0);
  const auto served = servedLadder(*origin_, ladder);
  ASSERT_EQ(served.size(), size_t{dashtest::kLadderSegments});
  for (const auto& [number, representation] : served) EXPECT_NE(representation, 0) << number;
  EXPECT_EQ(served.front().second, 2);
  std::lock_guard lock(notices.mutex);
  EXPECT_TRUE(notices.statuses.empty());
  ASSERT_FALSE(notices.playedBitrates.empty());
  EXPECT_EQ(notices.playedBitrates.front(), dashtest::kLadder[2].bitrate);
  for (int32_t bitrate : notices.playedBitrates) EXPECT_LE(bitrate, dashtest::kLadder[1].bitrate);
}

// A 60 s VOD of 2 s segments (small pictures and AAC audio, made here by ffmpeg) read by an
// element that takes nothing for a while: the session paces the video downloads by what lane 0
// holds ahead, against its maximum buffer, and the audio downloads follow the video's.
class PacedDashVod : public DashEndToEnd {
 protected:
  static constexpr int kSegments = 30;

  void SetUp() override {
    DashEndToEnd::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(folder_.path().empty());
    ASSERT_EQ(enginetest::runProgram(
                  {"sh", "-c",
                   "cd \"$0\" && ffmpeg -nostdin -v error -y "
                   "-f lavfi -i testsrc2=size=160x120:rate=25 "
                   "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 -c:v libx264 "
                   "-preset ultrafast -g 50 -keyint_min 50 -sc_threshold 0 -b:v 200k "
                   "-pix_fmt yuv420p -c:a aac -b:a 64k -map 0:v -map 1:a "
                   "-f dash -seg_duration 2 -use_template 1 -use_timeline 1 "
                   "manifest.mpd; echo exit=$?",
                   folder_.path()}),
              "exit=0\n");
    for (int n = 1; n <= kSegments; ++n) segments_.push_back(chunk(n));
    for (const std::string& s : segments_)
      ASSERT_TRUE(std::filesystem::exists(folder_.path() + s)) << s;
    ASSERT_FALSE(std::filesystem::exists(folder_.path() + chunk(kSegments + 1)));
    // The audio's segments: as many as ffmpeg cut at its frame boundaries (about the video's).
    for (int n = 1; std::filesystem::exists(folder_.path() + chunk(n, 1)); ++n)
      audioSegments_.push_back(chunk(n, 1));
    ASSERT_GE(audioSegments_.size(), size_t{kSegments});
    ASSERT_LE(audioSegments_.size(), size_t{kSegments + 1});
    server_ = std::make_unique<enginetest::OriginServer>(folder_.path());
    ASSERT_TRUE(server_->running());
  }
  static std::string chunk(int n, int stream = 0) {
    char name[40];
    std::snprintf(name, sizeof name, "/chunk-stream%d-%05d.m4s", stream, n);
    return name;
  }
  // A track's file: its initialisation segment and every media segment.
  Bytes trackFile(int stream, const std::vector<std::string>& segments) const {
    Bytes file =
        enginetest::readFile(folder_.path() + "/init-stream" + std::to_string(stream) + ".m4s");
    for (const std::string& s : segments) {
      const Bytes b = enginetest::readFile(folder_.path() + s);
      file.insert(file.end(), b.begin(), b.end());
    }
    return file;
  }
  // The video segments asked for once the origin has been asked for no segment of either
  // track during 300 ms.
  size_t waitForQuiet(AbrEngine& engine, uint64_t& laneBytes) {
    enginetest::waitForQuiet(*server_, "/chunk-", engine, std::chrono::milliseconds(300), laneBytes,
                             kGuard);
    return enginetest::servedPaths(*server_, "/chunk-stream0-").size();
  }
  size_t audioAsked() { return enginetest::servedPaths(*server_, "/chunk-stream1-").size(); }
  // The VOD tuned and delivering (mode 2).
  void startVod(AbrEngine& engine) {
    int32_t boundary = 0;
    ASSERT_TRUE(engine.start(server_->url("/manifest.mpd~abr.fmp4?abrmode=vod"), boundary));
    engine.setModeTwo();
  }
  // Both lanes read to their ends: every segment was asked for once, in order, and the lanes
  // are their samples.
  void readTheWholeProgramme(enginetest::LaneReader& video, enginetest::LaneReader& sound) {
    ASSERT_TRUE(video.waitForEnd(kGuard));
    ASSERT_TRUE(sound.waitForEnd(kGuard));
    video.join();
    sound.join();
    EXPECT_EQ(enginetest::servedPaths(*server_, "/chunk-stream0-"), segments_);
    EXPECT_EQ(enginetest::servedPaths(*server_, "/chunk-stream1-"), audioSegments_);
    expectLane(video, trackFile(0, segments_), true);
    expectLane(sound, trackFile(1, audioSegments_), false);
  }

  enginetest::TempFolder folder_{"engine-dash-paced"};
  std::vector<std::string> segments_;       // origin paths of the video segments, in order
  std::vector<std::string> audioSegments_;  // and of the audio segments
  std::unique_ptr<enginetest::OriginServer> server_;
};

// The audio is asked for only as far as the video: with the video stopped at the maximum,
// the audio stops within one segment of it (not the whole programme's audio held in memory);
// reading on, every audio segment is asked for once, in order, and lane 1 is ffmpeg's audio.
TEST_F(PacedDashVod, AStalledReaderStopsTheDownloadsAtTheMaximumBufferAndReadingResumesThem) {
  const struct {
    int32_t maxBufferMs;
    size_t fewest, most;  // video segments asked for while nothing is read
  } cases[] = {
      // Past the maximum the video downloads pause: six segments of 2 s (the one asked for
      // at a level of 10 s included), give or take the one in flight when the level was read,
      // the one still on its way to lane 0 then, and the segment a group holds until its
      // audio (at most one behind) has come: the level counts only what reached the lanes.
      {10000, 5, 9},
      // A maximum beyond the programme's length: nothing holds the downloads back.
      {INT32_MAX, kSegments, kSegments},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxBufferMs);
    server_->resetLog();
    // The session's clock moves by hand: the stream's pauses and its re-checks of the level
    // happen when the test says.
    enginetest::EngineManualClock clock;
    enginetest::installPacedSessionCore(clock, c.maxBufferMs, options());
    enginetest::ElementNotices notices;
    AbrEngine engine(notices.callbacks());
    ASSERT_NO_FATAL_FAILURE(startVod(engine));
    auto* core = dynamic_cast<AbrSessionCore*>(engine.core().session());
    ASSERT_NE(core, nullptr);
    // Nothing is read: the requests stop, and stay stopped over 20 s of the session's time
    // (the stream's re-checks of the level).
    uint64_t laneBytes = 0;
    const size_t asked = waitForQuiet(engine, laneBytes);
    enginetest::advanceSessionSeconds(clock, 20);
    EXPECT_EQ(waitForQuiet(engine, laneBytes), asked);
    const size_t audio = audioAsked();
    std::printf(
        "max buffer %d ms: %zu of %d DASH video segments and %zu of %zu audio segments "
        "asked for unread; lane 0 held %llu bytes at most; level %d ms\n",
        c.maxBufferMs, asked, kSegments, audio, audioSegments_.size(),
        static_cast<unsigned long long>(laneBytes), core->bufferLevelMs());
    EXPECT_GE(asked, c.fewest);
    EXPECT_LE(asked, c.most);
    if (asked < segments_.size()) {
      // The audio covers the video asked for and runs at most one segment beyond it.
      EXPECT_GE(audio, asked);
      EXPECT_LE(audio, asked + 1);
    } else {
      EXPECT_EQ(audio, audioSegments_.size());
    }
    if (c.maxBufferMs == 10000) {
      EXPECT_GT(core->bufferLevelMs(), c.maxBufferMs);
      // Lane 0 holds no more than the segments asked for (their samples less the boxes).
      uint64_t askedBytes = 0;
      for (size_t i = 0; i < asked; ++i)
        askedBytes += std::filesystem::file_size(folder_.path() + segments_[i]);
      EXPECT_LE(laneBytes, askedBytes);
    }
    // Reading resumes (the clock moving on as the element reads): the downloads resume, every
    // segment is asked for once, in order, and lane 0 is their samples.
    enginetest::LaneReader video(engine, 0, enginetest::clockedPause(clock)),
        sound(engine, 1, enginetest::briefPause);
    ASSERT_NO_FATAL_FAILURE(readTheWholeProgramme(video, sound));
    std::lock_guard lock(notices.mutex);
    EXPECT_TRUE(notices.statuses.empty());
  }
}

// An element that reads faster than the presentation's pace runs out of media before the off
// period ends. The session's clock never moves here: each pause ends when the element finds
// lane 0 empty, and the programme still plays whole, in order.
TEST_F(PacedDashVod, AReaderThatRunsOutDuringAPauseEndsItAtOnce) {
  server_->resetLog();
  enginetest::EngineManualClock clock;
  enginetest::installPacedSessionCore(clock, 10000, options());
  enginetest::ElementNotices notices;
  AbrEngine engine(notices.callbacks());
  ASSERT_NO_FATAL_FAILURE(startVod(engine));
  const uint32_t started = clock.now(false);
  // The downloads pause past the maximum, as with a reader at the presentation's pace.
  uint64_t laneBytes = 0;
  const size_t asked = waitForQuiet(engine, laneBytes);
  EXPECT_GE(asked, 5u);
  EXPECT_LE(asked, 9u);
  // The readers look again after 5 ms and leave the clock where it is.
  enginetest::LaneReader video(engine, 0, enginetest::briefPause),
      sound(engine, 1, enginetest::briefPause);
  ASSERT_NO_FATAL_FAILURE(readTheWholeProgramme(video, sound));
  EXPECT_EQ(clock.now(false), started);
  EXPECT_GE(video.emptyReports(), 2);  // the programme took more than one pause
  std::lock_guard lock(notices.mutex);
  EXPECT_TRUE(notices.statuses.empty());
}

}  // namespace
