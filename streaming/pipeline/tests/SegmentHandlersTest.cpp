// The segment handlers on the origin's segments against ffprobe: the transport stream's first
// PES time (from byte 376, or from 0 after initial table bytes) and its table changes, the
// fragmented MP4's decode time through the stream's timeline once its last box is in, the
// WebVTT cue on the MPEG-2 timeline, the elementary stream's ID3 or PES time, and the
// transport stream's track selection on ffmpeg's stream of video and audio.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "SharedOrigin.h"
#include "enginetest/HttpFetch.h"
#include "enginetest/StreamFixtures.h"
#include "pipeline/handlers/ElementarySegmentHandler.h"
#include "pipeline/handlers/Mp4SegmentHandler.h"
#include "pipeline/handlers/SegmentHandlerFactory.h"
#include "pipeline/handlers/TsSegmentHandler.h"
#include "pipeline/handlers/WebVttSegmentHandler.h"

namespace {

using namespace orbel::abr;
using Bytes = std::vector<uint8_t>;

Bytes fetchBody(const std::string& path) {
  enginetest::FetchResult r = enginetest::fetch(tsreadtest::sharedOrigin().url("/" + path));
  EXPECT_EQ(r.status, 200) << path;
  return r.body();
}

// ffprobe's packets of a file as {pos, pts, dts} (N/A as -1).
struct Probed {
  int64_t pos, pts, dts;
};
std::vector<Probed> probePackets(const std::string& path, bool ignoreEditList = false) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error"};
  if (ignoreEditList) argv.insert(argv.end(), {"-ignore_editlist", "1"});
  argv.insert(argv.end(),
              {"-show_entries", "packet=stream_index,pos,pts,dts", "-of", "csv=p=0", path});
  std::istringstream lines(enginetest::runProgram(argv));
  std::vector<Probed> out;
  for (std::string line; std::getline(lines, line);) {
    const auto f = enginetest::splitFields(line, ',');
    if (f.size() < 4) continue;
    auto num = [](const std::string& s) { return s == "N/A" ? -1 : std::stoll(s); };
    out.push_back({num(f[3]), num(f[1]), num(f[2])});
  }
  return out;
}

// The pts of the packet that starts first in the file at or after `from`.
int64_t firstPtsFrom(const std::vector<Probed>& packets, int64_t from) {
  const Probed* best = nullptr;
  for (const Probed& p : packets) {
    if (p.pos >= from && p.pts >= 0 && (best == nullptr || p.pos < best->pos)) best = &p;
  }
  return best != nullptr ? best->pts : -1;
}

ByteSpan spanOf(const Bytes& b, size_t from = 0) {
  return {b.data() + from, uint32_t(b.size() - from)};
}

TEST(SegmentHandlers, FactoryByFormatCode) {
  auto stream = std::make_shared<HandlerStreamContext>();
  struct Case {
    int32_t code;
    SegmentFormat format;
    uint32_t unit;
  };
  const Case cases[] = {{0, SegmentFormat::kTransportStream, 188},
                        {1, SegmentFormat::kFragmentedMp4, 1},
                        {2, SegmentFormat::kWebVtt, 0},
                        {3, SegmentFormat::kTimestampedElementary, 0},
                        {9, SegmentFormat::kTransportStream, 188}};
  for (const Case& c : cases) {
    auto h = makeSegmentHandler(c.code, stream);
    EXPECT_EQ(h->formatCode(), c.format) << c.code;
    EXPECT_EQ(h->unitSize(), c.unit) << c.code;
    EXPECT_FALSE(h->flagQuery());
    EXPECT_EQ(h->chooseFrame(0, 0, true), 0);
  }
  // One context per format and stream, made by the first handler that needed it.
  EXPECT_NE(stream->contextFor(SegmentFormat::kTransportStream), nullptr);
  EXPECT_NE(stream->contextFor(SegmentFormat::kFragmentedMp4), nullptr);
  EXPECT_EQ(stream->contextFor(SegmentFormat::kWebVtt), nullptr);
  auto a = std::dynamic_pointer_cast<TsSegmentHandler>(makeSegmentHandler(0, stream));
  auto b = std::dynamic_pointer_cast<TsSegmentHandler>(makeSegmentHandler(0, stream));
  EXPECT_EQ(&a->table(), &b->table());
  // Without a stream every handler has a table of its own: no shared default changes.
  auto c = std::dynamic_pointer_cast<TsSegmentHandler>(makeSegmentHandler(0, nullptr));
  auto d = std::dynamic_pointer_cast<TsSegmentHandler>(makeSegmentHandler(0, nullptr));
  EXPECT_NE(&c->table(), &d->table());
}

TEST(SegmentHandlers, TransportStreamFirstPesAndTableChanges) {
  auto stream = std::make_shared<HandlerStreamContext>();
  stream->setTakesTrackSelections(true);
  const char* paths[] = {"hls/v0_seg1.ts", "hls/v0_seg2.ts"};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(paths[i]);
    const Bytes seg = fetchBody(paths[i]);
    const auto packets = probePackets(enginetest::fixturePath(paths[i]));
    // As a wrapped window: two spans.
    const size_t cut = seg.size() / 188 / 2 * 188;
    const Bytes first(seg.begin(), seg.begin() + long(cut)),
        second(seg.begin() + long(cut), seg.end());
    auto handler = makeSegmentHandler(0, stream);
    SegmentTiming timing;
    bool ok = false;
    handler->parseTwoSpans(spanOf(first), spanOf(second), timing, ok, false);
    ASSERT_TRUE(ok);
    EXPECT_EQ(int64_t(timing.firstTimestamp), firstPtsFrom(packets, 376));
    EXPECT_EQ(timing.presentationTimestamp, timing.firstTimestamp);
    ASSERT_NE(timing.pmtPacket, nullptr);
    EXPECT_EQ(timing.pmtLength, 188u);
    ASSERT_NE(timing.patPacket, nullptr);
    EXPECT_EQ(timing.patPacket[0], 0x47);
    EXPECT_EQ((timing.patPacket - first.data()) % 188, 0);
    // The first segment's tables are new; the second's are the same tables.
    EXPECT_EQ(timing.tablesChanged, i == 0);
    EXPECT_EQ(handler->tableChanged(), i == 0);  // cleared by the selection, not changed since
    if (i == 0) {
      std::vector<TrackDescriptor> list = handler->streamList();
      ASSERT_EQ(list.size(), 1u);  // the video variant: its audio is a rendition of its own
      EXPECT_EQ(list[0].kind, 1);
      list[0].selected = 1;
      handler->applyTrackSelection(list);
      EXPECT_FALSE(handler->tableChanged());
      EXPECT_EQ(stream->selectedVideo(), list[0].id);
      EXPECT_EQ(stream->selectedAudio(), 8192);
    }
  }
}

// The packets of `bytes` by PID (188-byte steps from 0).
std::map<uint16_t, size_t> packetsByPid(const Bytes& bytes) {
  std::map<uint16_t, size_t> out;
  for (size_t at = 0; at + 188 <= bytes.size(); at += 188)
    ++out[uint16_t((bytes[at + 1] & 0x1F) << 8 | bytes[at + 2])];
  return out;
}

// The track selection on ffmpeg's stream of video and audio, cut in two segments: the choice is
// asked once for the program (the second segment has the same table), and the audio left out
// has every packet blanked in both segments while the video's stay as they were; a stream
// context that takes no selections is never asked and its bytes stay.
TEST(SegmentHandlers, TransportStreamTrackSelectionBlanksTheTracksLeftOut) {
  enginetest::TempFolder folder("handlers-select");
  const std::string path = folder.path() + "/av.ts";
  ASSERT_EQ(enginetest::runProgram(
                {"sh", "-c",
                 "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x64:rate=25 -f lavfi "
                 "-i sine=frequency=440:sample_rate=48000 -t 1 -c:v libx264 -preset ultrafast "
                 "-pix_fmt yuv420p -c:a aac -f mpegts \"$0\"; echo exit=$?",
                 path}),
            "exit=0\n");
  const Bytes file = enginetest::readFile(path);
  const size_t cut = file.size() / 188 / 2 * 188;
  const Bytes halves[2] = {Bytes(file.begin(), file.begin() + long(cut)),
                           Bytes(file.begin() + long(cut), file.end())};

  auto stream = std::make_shared<HandlerStreamContext>();
  stream->setTakesTrackSelections(true);
  int asked = 0;
  uint16_t video = 0, audio = 0;
  const auto leaveAudioOut = [&](std::vector<TrackDescriptor>& tracks) {
    ++asked;
    for (TrackDescriptor& d : tracks) {
      EXPECT_EQ(d.selected, 1);  // offered selected
      (d.kind == 1 ? video : audio) = d.id;
      if (d.kind == 0) d.selected = 0;
    }
  };
  for (const Bytes& half : halves) {
    Bytes segment = half;
    auto handler = std::dynamic_pointer_cast<TsSegmentHandler>(makeSegmentHandler(0, stream));
    EXPECT_TRUE(handler->selectTracks(segment.data(), segment.size(), leaveAudioOut));
    const auto before = packetsByPid(half), after = packetsByPid(segment);
    ASSERT_NE(audio, 0);
    EXPECT_GT(before.count(audio) ? before.at(audio) : 0u, 0u);
    EXPECT_EQ(after.count(audio), 0u);  // no PCR on the audio: null packets all
    EXPECT_EQ(after.at(0x1FFF), before.at(audio) + (before.count(0x1FFF) ? before.at(0x1FFF) : 0));
    EXPECT_EQ(after.at(video), before.at(video));
    for (size_t at = 0; at + 188 <= half.size(); at += 188)
      if (uint16_t((half[at + 1] & 0x1F) << 8 | half[at + 2]) != audio)
        ASSERT_TRUE(std::equal(half.begin() + long(at), half.begin() + long(at + 188),
                               segment.begin() + long(at)));
  }
  EXPECT_EQ(asked, 1);

  auto plain = std::make_shared<HandlerStreamContext>();
  Bytes untouched = file;
  auto handler = std::dynamic_pointer_cast<TsSegmentHandler>(makeSegmentHandler(0, plain));
  EXPECT_FALSE(handler->selectTracks(untouched.data(), untouched.size(), leaveAudioOut));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(untouched == file);
}

TEST(SegmentHandlers, TransportStreamAfterInitialTables) {
  const Bytes seg = fetchBody("hls/v0_seg1.ts");
  const auto packets = probePackets(enginetest::fixturePath("hls/v0_seg1.ts"));
  // ffmpeg's segments: SDT, PAT, PMT, then the PES packets from byte 564.
  auto tables = std::make_shared<const Bytes>(seg.begin(), seg.begin() + 564);
  const Bytes rest(seg.begin() + 564, seg.end());
  // With the tables in front the segment is scanned from its byte 0.
  auto withTables = makeSegmentHandler(0, nullptr, tables);
  SegmentTiming timing;
  bool ok = false;
  withTables->parseTwoSpans(spanOf(rest), {}, timing, ok, false);
  ASSERT_TRUE(ok);
  EXPECT_EQ(int64_t(timing.firstTimestamp), firstPtsFrom(packets, 564));
  EXPECT_EQ(timing.pmtPacket, tables->data() + 376);
  // Without them the tables repeated later in the segment serve, and the PES scan passes over
  // the first two packets.
  auto bare = makeSegmentHandler(0, nullptr);
  SegmentTiming later;
  bare->parseTwoSpans(spanOf(rest), {}, later, ok, false);
  ASSERT_TRUE(ok);
  EXPECT_EQ(int64_t(later.firstTimestamp), firstPtsFrom(packets, 564 + 376));
  EXPECT_NE(later.firstTimestamp, timing.firstTimestamp);
  // Bytes with no tables at all are not ok.
  const Bytes noTables(rest.begin(), rest.begin() + 188 * 4);
  auto none = makeSegmentHandler(0, nullptr);
  SegmentTiming t;
  none->parseTwoSpans(spanOf(noTables), {}, t, ok, false);
  EXPECT_FALSE(ok);
}

TEST(SegmentHandlers, Mp4NotOkUntilTheLastBoxAndTimedThroughTheTimeline) {
  auto stream = std::make_shared<HandlerStreamContext>();
  auto init = std::make_shared<const Bytes>(fetchBody("fmp4/init.mp4"));
  int64_t previous = -1;
  for (const char* name : {"seg1.m4s", "seg2.m4s"}) {
    SCOPED_TRACE(name);
    const Bytes media = fetchBody(std::string("fmp4/") + name);
    Bytes file = *init;
    file.insert(file.end(), media.begin(), media.end());
    const auto packets = probePackets(enginetest::writeTempFile(file, ".mp4"), true);
    ASSERT_FALSE(packets.empty());
    auto handler = makeSegmentHandler(1, stream, init);
    SegmentTiming timing;
    bool ok = true;
    // In pieces of 4000 bytes: not ok until the last one is in.
    for (size_t at = 0; at < media.size(); at += 4000) {
      const size_t n = std::min<size_t>(4000, media.size() - at);
      handler->parseCursor(BufferCursor::fromSpans({media.data() + at, uint32_t(n)}), timing, ok,
                           false);
      EXPECT_EQ(ok, at + n == media.size()) << at;
    }
    ASSERT_TRUE(ok);
    // Stream 0's first dts (timescale 12800) as microseconds, then 90 kHz.
    const int64_t us = packets.front().dts * 1000000 / 12800;
    EXPECT_EQ(int64_t(timing.firstTimestamp), us * 27 / 300);
    EXPECT_TRUE(ClockTime::equals(handler->firstTime(), ClockTime::fromMicroseconds(us)));
    EXPECT_GT(int64_t(timing.firstTimestamp), previous);
    previous = int64_t(timing.firstTimestamp);
    std::vector<SampleRecord> samples;
    EXPECT_GT(handler->listSamples(samples), 10u);
  }
  // A jump back of 4 s is absorbed: the timeline goes on after the last fragment.
  auto again = makeSegmentHandler(1, stream, init);
  const Bytes seg0 = fetchBody("fmp4/seg0.m4s");
  SegmentTiming timing;
  bool ok = false;
  again->parseCursor(BufferCursor::fromSpans(spanOf(seg0)), timing, ok, false);
  ASSERT_TRUE(ok);
  EXPECT_GT(int64_t(timing.firstTimestamp), previous);
  // With the restart flag the timeline starts afresh.
  auto restarted = makeSegmentHandler(1, stream, init);
  restarted->parseCursor(BufferCursor::fromSpans(spanOf(seg0)), timing, ok, true);
  EXPECT_LT(int64_t(timing.firstTimestamp), 90000);
}

TEST(SegmentHandlers, WebVttCueOnTheMpegTimeline) {
  const std::string path = "subs/v0/index0.vtt";
  const Bytes vtt = fetchBody(path);
  const auto packets = probePackets(enginetest::fixturePath(path));
  ASSERT_FALSE(packets.empty());
  auto handler = makeSegmentHandler(2, nullptr);
  SegmentTiming timing;
  bool ok = false;
  handler->parseCursor(BufferCursor::fromSpans(spanOf(vtt)), timing, ok, false);
  ASSERT_TRUE(ok);
  EXPECT_EQ(timing.firstTimestamp, 900000u);  // MPEGTS of the inserted X-TIMESTAMP-MAP
  // ffprobe's cue time (ms) less LOCAL 0, on the MPEG-2 timeline.
  EXPECT_EQ(int64_t(timing.presentationTimestamp), 900000 + packets.front().pts * 90);

  struct Case {
    const char* text;
    bool ok;
    uint64_t first, pts;
  };
  const Case cases[] = {
      {"WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000\n\n00:00:10.000 --> "
       "00:00:11.000\nA\n",
       true, 900000, 1800000},
      {"WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:02.000,MPEGTS:180000\n\n00:00:05.000 --> "
       "00:00:06.000\nB\n",
       true, 180000, 450000},
      {"WEBVTT\n\n00:00:10.000 --> 00:00:11.000\nno map\n", false, SegmentTiming::kNone,
       SegmentTiming::kNone},
      {"WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:00.000\n\nno cue\n", false, 900000,
       SegmentTiming::kNone},
      {"<tt xmlns=\"http://www.w3.org/ns/ttml\"/>", true, SegmentTiming::kNone, 0},
      {"something else", false, SegmentTiming::kNone, SegmentTiming::kNone},
  };
  for (const Case& c : cases) {
    const std::string text = c.text;
    auto h = makeSegmentHandler(2, nullptr);
    SegmentTiming t;
    bool good = !c.ok;
    h->parseCursor(BufferCursor::fromSpans(
                       {reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size())}),
                   t, good, false);
    EXPECT_EQ(good, c.ok) << c.text;
    EXPECT_EQ(t.firstTimestamp, c.first) << c.text;
    EXPECT_EQ(t.presentationTimestamp, c.pts) << c.text;
  }
}

TEST(SegmentHandlers, ElementaryId3AndTransportStreamTimes) {
  for (int i = 0; i < 3; ++i) {
    const Bytes aac = fetchBody("packed/seg" + std::to_string(i) + ".aac");
    auto handler = makeSegmentHandler(3, nullptr);
    SegmentTiming timing;
    bool ok = false;
    handler->parseCursor(BufferCursor::fromSpans(spanOf(aac)), timing, ok, false);
    ASSERT_TRUE(ok) << i;
    EXPECT_EQ(timing.firstTimestamp, uint64_t(126000 + i * 180000))
        << i;  // the tag the script wrote
    EXPECT_EQ(timing.presentationTimestamp, timing.firstTimestamp);
    EXPECT_TRUE(
        ClockTime::equals(handler->firstTime(), ClockTime::fromPcr(timing.firstTimestamp, 0)));
  }
  // A transport stream under format code 3 is read as one.
  const Bytes ts = fetchBody("hls/v0_seg1.ts");
  const auto packets = probePackets(enginetest::fixturePath("hls/v0_seg1.ts"));
  auto handler = makeSegmentHandler(3, nullptr);
  SegmentTiming timing;
  bool ok = false;
  handler->parseCursor(BufferCursor::fromSpans(spanOf(ts)), timing, ok, false);
  ASSERT_TRUE(ok);
  EXPECT_EQ(int64_t(timing.firstTimestamp), firstPtsFrom(packets, 0));
  // A time stamp already known is taken as it is; empty data is not ok.
  SegmentTiming known;
  known.presentationTimestamp = 4242;
  handler->parseCursor(BufferCursor::fromSpans(spanOf(ts)), known, ok, false);
  EXPECT_TRUE(ok);
  EXPECT_EQ(known.firstTimestamp, 4242u);
  SegmentTiming empty;
  handler->parseCursor(BufferCursor(), empty, ok, false);
  EXPECT_FALSE(ok);
  const Bytes junk(300, 0x11);
  handler->parseCursor(BufferCursor::fromSpans(spanOf(junk)), empty, ok, false);
  EXPECT_FALSE(ok);
}

}  // namespace
