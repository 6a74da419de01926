// One track of fragmented MP4 that carries several: the tracks of an initialisation segment
// against ffprobe's streams, and a document over each track's filtered bytes against ffmpeg's
// reading of that stream (every sample's size and decode time, and the samples' bytes joined,
// which are ffmpeg's packets of the stream copied out), whether the segment comes whole or in
// pieces cut anywhere (a moof or a box header cut in two).

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "PipelineTestSupport.h"
#include "enginetest/StreamFixtures.h"
#include "parsers/isobmff/FourCc.h"
#include "parsers/isobmff/IsoBmffDocument.h"
#include "pipeline/handlers/Mp4SegmentHandler.h"
#include "pipeline/handlers/SegmentHandlerFactory.h"
#include "pipeline/mp4/Mp4TrackFilter.h"

namespace {

using namespace orbel::abr;
using pipelinetest::Bytes;

Bytes fixture(const std::string& name) {
  Bytes b = enginetest::readFile(enginetest::fixturePath(name));
  EXPECT_FALSE(b.empty()) << name;
  return b;
}

// ffprobe's streams of a file: "id type language" each ("und" without a language tag).
std::vector<std::string> probeStreams(const Bytes& file) {
  const std::string path = enginetest::writeTempFile(file, ".mp4");
  std::istringstream lines(enginetest::runProgram(
      {"ffprobe", "-v", "error", "-show_entries", "stream=id,codec_type:stream_tags=language",
       "-of", "csv=p=0", path}));
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);) {
    auto f = enginetest::splitFields(line, ',');
    if (f.size() < 2) continue;  // codec_type, id (hex), language
    out.push_back(std::to_string(std::stoul(f[1], nullptr, 16)) + " " + f[0] + " " +
                  (f.size() > 2 && !f[2].empty() ? f[2] : "und"));
  }
  return out;
}

TEST(Mp4TrackFilter, TheTracksOfAnInitialisationSegmentAreFfprobesStreams) {
  for (const char* name : {"fmp4/init.mp4", "dash/timeline/init-stream0.m4s",
                           "dash/timeline/init-stream1.m4s", "fragmented/aac.mp4"}) {
    SCOPED_TRACE(name);
    const Bytes init = fixture(name);
    std::vector<std::string> listed;
    for (const Mp4TrackEntry& t : listMp4Tracks(init.data(), init.size())) {
      const std::string type = t.handlerType == fourCc("vide")   ? "video"
                               : t.handlerType == fourCc("soun") ? "audio"
                                                                 : "other";
      listed.push_back(std::to_string(t.trackId) + " " + type + " " + t.language);
    }
    EXPECT_EQ(listed, probeStreams(init));
  }
  // Not a movie box: no tracks, and nothing is read past the bytes.
  const Bytes junk = {0, 0, 0, 9, 'm', 'o', 'o', 'v', 0, 0, 0, 0, 40, 't', 'r', 'a', 'k'};
  EXPECT_TRUE(listMp4Tracks(junk.data(), junk.size()).empty());
  EXPECT_TRUE(listMp4Tracks(nullptr, 10).empty());
}

// What ffmpeg reads of one stream: each packet's size and decode time (ticks of the track),
// and the packets' bytes joined.
struct StreamReading {
  std::vector<std::pair<uint64_t, int64_t>> packets;
  Bytes joined;
};

StreamReading ffmpegReading(const Bytes& file, const std::string& stream) {
  const std::string path = enginetest::writeTempFile(file, ".mp4");
  StreamReading r;
  std::istringstream lines(enginetest::runProgram(
      {"ffprobe", "-v", "error", "-ignore_editlist", "1", "-select_streams", stream,
       "-show_entries", "packet=size,dts", "-of", "csv=p=0", path}));
  for (std::string line; std::getline(lines, line);) {
    auto f = enginetest::splitFields(line, ',');
    if (f.size() >= 2) r.packets.emplace_back(std::stoull(f[1]), std::stoll(f[0]));
  }
  const std::string out = enginetest::writeTempFile({}, ".data");
  enginetest::runProgram({"ffmpeg", "-v", "error", "-y", "-ignore_editlist", "1", "-i", path,
                          "-map", "0:" + stream, "-c", "copy", "-f", "data", out});
  r.joined = enginetest::readFile(out);
  return r;
}

// The document's reading of a segment: the samples' sizes and decode times (from the
// fragment's decode time), their bytes joined.
StreamReading documentReading(IsoBmffDocument& document) {
  StreamReading r;
  int64_t dts = static_cast<int64_t>(document.track().baseMediaDecodeTime);
  for (SampleIterator it = document.beginSamples(), end = document.endSamples(); it != end; ++it) {
    SampleRecord& s = *it;
    r.packets.emplace_back(s.size.value, dts);
    dts += s.duration.value;
    BufferCursor bytes = BufferCursor::window(s.data, s.size.value);
    EXPECT_TRUE(bytes.copyTo(s.size.value, r.joined)) << "a sample short of its size";
  }
  return r;
}

TEST(Mp4TrackFilter, EachTrackOfTheMuxedSegmentsReadsAsFfmpegReadsItsStream) {
  const Bytes init = fixture("fmp4/init.mp4");
  const auto tracks = listMp4Tracks(init.data(), init.size());
  ASSERT_EQ(tracks.size(), 2u);
  for (const char* name : {"fmp4/seg0.m4s", "fmp4/seg1.m4s", "fmp4/seg2.m4s"}) {
    const Bytes media = fixture(name);
    Bytes file = init;
    file.insert(file.end(), media.begin(), media.end());
    for (const Mp4TrackEntry& track : tracks) {
      const bool video = track.handlerType == fourCc("vide");
      SCOPED_TRACE(std::string(name) + (video ? " video" : " audio"));
      const StreamReading want = ffmpegReading(file, video ? "v" : "a");
      ASSERT_GT(want.packets.size(), 10u);
      // Whole, in 7-byte pieces, and cut once at every offset of the first 1200 bytes (the
      // styp, sidx and moof headers and the moof itself).
      std::vector<std::vector<size_t>> cuts = {{}};
      std::vector<size_t> sevens;
      for (size_t at = 7; at < media.size(); at += 7) sevens.push_back(at);
      cuts.push_back(sevens);
      for (size_t at = 1; at < 1200 && at < media.size(); at += 37) cuts.push_back({at});
      for (const auto& cut : cuts) {
        Mp4TrackFilter filter(track.trackId);
        const Bytes filteredInit = filter.filterInitialisation(init.data(), init.size());
        ASSERT_EQ(filteredInit.size(), init.size());
        IsoBmffDocument document(1);
        document.append(filteredInit.data(), filteredInit.size());
        std::vector<BufferSegment> pieces;
        size_t from = 0;
        for (size_t i = 0; i <= cut.size(); ++i) {
          const size_t to = i < cut.size() ? cut[i] : media.size();
          filter.filter(media.data() + from, to - from, pieces);
          from = to;
        }
        EXPECT_EQ(filter.heldBytes(), 0u);
        uint64_t total = 0;
        for (const BufferSegment& p : pieces) {
          document.appendSegment(p);
          total += p.length;
        }
        ASSERT_EQ(total, media.size());  // free space in place of the other track's boxes
        ASSERT_TRUE(document.parse());
        ASSERT_EQ(document.status(), BoxParseStatus::kOk);
        ASSERT_TRUE(document.buildFragmentModel());
        EXPECT_EQ(document.trackKind(), video ? TrackKind::kVideo : TrackKind::kAudio);
        const StreamReading got = documentReading(document);
        ASSERT_EQ(got.packets, want.packets) << cut.size() << " cuts";
        EXPECT_TRUE(got.joined == want.joined);
      }
    }
  }
}

TEST(Mp4TrackFilter, ARestrictedHandlerReadsItsTrackAndItsTimeline) {
  const Bytes init = fixture("fmp4/init.mp4");
  const Bytes media = fixture("fmp4/seg1.m4s");
  auto initial = std::make_shared<const Bytes>(init);
  for (uint32_t track : {1u, 2u}) {
    SCOPED_TRACE(track);
    auto handler = std::static_pointer_cast<Mp4SegmentHandler>(
        makeSegmentHandler(1, std::make_shared<HandlerStreamContext>(), initial));
    handler->restrictToTrack(track);
    EXPECT_EQ(handler->restrictedTrack(), track);
    SegmentTiming timing;
    bool ok = false;
    parseWholeSegment(*handler, 1, ByteSpan{media.data(), uint32_t(media.size())}, timing, ok);
    ASSERT_TRUE(ok);
    const IsoBmffDocument& d = *handler->document();
    EXPECT_EQ(d.trackKind(), track == 1 ? TrackKind::kVideo : TrackKind::kAudio);
    // The first timestamp is the track's own fragment decode time (90 kHz).
    EXPECT_EQ(timing.firstTimestamp, d.decodeTimeMicroseconds() * 9 / 100);
    std::vector<SampleRecord> samples;
    EXPECT_EQ(handler->listSamples(samples),
              ffmpegReading([&] {
                Bytes f = init;
                f.insert(f.end(), media.begin(), media.end());
                return f;
              }(), track == 1 ? "v" : "a").packets.size());
  }
  // An unrestricted handler reads the first track, as before.
  auto plain = std::static_pointer_cast<Mp4SegmentHandler>(
      makeSegmentHandler(1, std::make_shared<HandlerStreamContext>(), initial));
  EXPECT_EQ(plain->restrictedTrack(), 0u);
  SegmentTiming timing;
  bool ok = false;
  parseWholeSegment(*plain, 1, ByteSpan{media.data(), uint32_t(media.size())}, timing, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(plain->document()->trackKind(), TrackKind::kVideo);
}

}  // namespace
