// The element's units from the adaptive-streaming engine over the test origin: the samples of a
// fragmented-MP4 (DASH) stream come as raw elementary-stream units, each timed at ffprobe's
// packet time, whose bytes the decoders read (lane 0: pictures as ffmpeg decodes the track;
// lane 1: ffmpeg's ADTS copy of the track byte for byte); transport-stream units stay transport
// stream. The DASH stream's video representations reach the element's tracks information as
// its variants, as the MPD lists them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "WaitUntil.h"
#include "bridge/SelectingAbrEngine.h"
#include "enginetest/OriginServer.h"
#include "enginetest/StreamFixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr auto kGuard = std::chrono::seconds(60);  // against a hang, never a measure

Bytes joinedFiles(const std::vector<std::string>& files) {
  Bytes out;
  for (const std::string& f : files) {
    const Bytes b = enginetest::readFile(enginetest::fixturePath(f));
    EXPECT_FALSE(b.empty()) << f;
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') out.push_back(line);
  return out;
}

// ffmpeg's decode of a file: the MD5 of every picture or frame of its first stream.
std::vector<std::string> decodedHashes(const Bytes& bytes, const std::string& suffix) {
  std::vector<std::string> out;
  for (const std::string& line : lines(enginetest::runProgram(
           {"ffmpeg", "-v", "error", "-i", enginetest::writeTempFile(bytes, suffix), "-map", "0:0",
            "-f", "framemd5", "-"})))
    out.push_back(line.substr(line.rfind(',') + 1));
  return out;
}

// ffprobe's packet times (90 kHz) in file order.
std::vector<int64_t> packetTimes(const Bytes& file) {
  std::vector<int64_t> out;
  for (const std::string& line : lines(enginetest::runProgram(
           {"ffprobe", "-v", "error", "-ignore_editlist", "1", "-show_entries", "packet=pts_time",
            "-of", "csv=p=0", enginetest::writeTempFile(file, ".mp4")})))
    out.push_back(std::llround(std::stod(line) * 90000));
  return out;
}

Bytes ffmpegAdts(const Bytes& file) {
  const std::string out = enginetest::writeTempFile({}, ".aac");
  enginetest::runProgram({"ffmpeg", "-v", "error", "-y", "-i", enginetest::writeTempFile(file, ".mp4"),
                          "-c", "copy", "-f", "adts", out});
  return enginetest::readFile(out);
}

struct Track {
  std::vector<AbrUnitRef> units;  // the media units, in order
  Bytes bytes;
  bool ended = false;
};

// Takes both tracks' units as the element's demux steps do, handing each back after use; an
// empty look waits a moment before the next (the wait's limit guards against a hang).
void drain(AbrEngine& engine, Track (&tracks)[2]) {
  testclock::waitUntil(
      [&] {
        for (bool any = true; any;) {
          any = false;
          for (int32_t t = 0; t < 2; ++t) {
            AbrUnitRef unit;
            if (tracks[t].ended || !engine.nextUnit(t, unit)) continue;
            any = true;
            if (unit->endOfStream) tracks[t].ended = true;
            if (unit->size > 0 && unit->data != nullptr) {
              tracks[t].bytes.insert(tracks[t].bytes.end(), unit->data, unit->data + unit->size);
              auto copy = std::make_shared<AbrDeliveredUnit>(*unit);
              copy->data = nullptr;  // the bytes go back with the unit
              tracks[t].units.push_back(std::move(copy));
            }
            engine.returnUnit(t, std::move(unit));
          }
        }
        return tracks[0].ended && tracks[1].ended;
      },
      kGuard);
}

TEST(StreamingAbrEngine, FragmentedMp4SamplesComeAsTimedRawUnitsAndTransportStreamsStayWhole) {
  enginetest::OriginServer origin(enginetest::fixturesRoot());
  ASSERT_TRUE(origin.running());
  installSelectingAbrEngine();  // the DASH stream for the sessions
  struct Case {
    const char* url;
    bool raw;
    std::vector<std::string> video, audio;  // a DASH track's initialisation and media files
  } cases[] = {
      {"/dash/timeline.mpd~abr.fmp4?abrmode=vod",
       true,
       {"dash/timeline/init-stream0.m4s", "dash/timeline/chunk-stream0-00001.m4s",
        "dash/timeline/chunk-stream0-00002.m4s", "dash/timeline/chunk-stream0-00003.m4s"},
       {"dash/timeline/init-stream1.m4s", "dash/timeline/chunk-stream1-00001.m4s",
        "dash/timeline/chunk-stream1-00002.m4s", "dash/timeline/chunk-stream1-00003.m4s",
        "dash/timeline/chunk-stream1-00004.m4s"}},
      {"/hls/v0.m3u8?abrmode=vod", false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::mutex mutex;
    std::vector<std::string> information;
    AbrEngineCallbacks callbacks;
    callbacks.information = [&](const std::string& text) {
      std::lock_guard lock(mutex);
      information.push_back(text);
    };
    std::shared_ptr<AbrEngine> engine = makeStreamingAbrEngine(callbacks);
    int32_t start = 0;
    ASSERT_TRUE(engine->setUrl(origin.url(c.url), start));
    engine->applyStateOne();  // delivery
    Track tracks[2];
    drain(*engine, tracks);
    ASSERT_TRUE(tracks[0].ended);
    ASSERT_TRUE(tracks[1].ended);
    ASSERT_FALSE(tracks[0].units.empty());
    if (!c.raw) {
      for (const Track& t : tracks)
        for (const AbrUnitRef& u : t.units) EXPECT_EQ(u->rawElementaryStream, 0);
      EXPECT_EQ(tracks[0].bytes[0], 0x47);  // transport-stream packets
      continue;
    }
    {
      // The variants: the MPD's video representations (bandwidth, width, height).
      std::lock_guard lock(mutex);
      ASSERT_FALSE(information.empty());
      const std::string mpd = enginetest::fixturePath("dash/timeline/manifest.mpd");
      const std::string out = enginetest::runPython(
          "import json,sys,xml.etree.ElementTree as E\n"
          "t = json.loads(sys.argv[1])\n"
          "print([(c['bitrate'], c['width'], c['height']) for c in t['channels']])\n"
          "n = '{urn:mpeg:dash:schema:mpd:2011}'\n"
          "print([(int(r.get('bandwidth')), int(r.get('width')), int(r.get('height')))"
          " for r in E.parse(sys.argv[2]).iter(n + 'Representation') if r.get('width')])\n",
          {information.back(), mpd});
      const size_t cut = out.find('\n');
      ASSERT_NE(cut, std::string::npos);
      EXPECT_EQ(out.substr(0, cut + 1), out.substr(cut + 1));  // the JSON's, then the MPD's
      EXPECT_NE(out.substr(0, cut), "[]");
    }
    for (int t = 0; t < 2; ++t) {
      SCOPED_TRACE(t);
      const Bytes file = joinedFiles(t == 0 ? c.video : c.audio);
      const std::vector<int64_t> times = packetTimes(file);
      ASSERT_EQ(tracks[t].units.size(), times.size());
      for (size_t i = 0; i < times.size(); ++i) {
        const AbrDeliveredUnit& u = *tracks[t].units[i];
        EXPECT_EQ(u.rawElementaryStream, 1) << i;
        const auto timing = u.timing();
        ASSERT_NE(timing.first, 0u) << i;
        ASSERT_TRUE(timing.second);
        // Within a millisecond (sample durations are counted in microseconds).
        EXPECT_LE(std::abs(timing.second->startTime - times[i]), 90) << i;
      }
      if (t == 0) {
        const auto want = decodedHashes(file, ".mp4");
        ASSERT_FALSE(want.empty());
        EXPECT_TRUE(decodedHashes(tracks[0].bytes, ".h264") == want);
      } else {
        EXPECT_TRUE(tracks[1].bytes == ffmpegAdts(file));
      }
    }
  }
}

}  // namespace
