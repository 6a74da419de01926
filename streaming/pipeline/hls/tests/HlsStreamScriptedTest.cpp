// The HLS stream alone, every request it makes answered by the test on a scripted clock: the
// video variant follows the throughput each segment measured (down after a slow one, up after
// fast ones, the walk going on after the current number in the chosen variant's playlist,
// an audio-only variant never chosen), and a reposition retires the previous tracks, so a
// request still queued for one of them is ignored when it is answered. In a transport-stream
// session, ffmpeg's fragmented-MP4 presentation is refused with 5 before any of its media is
// fetched (its segments by their names, or its initialisation section by its bytes), while a
// transport stream with an initialisation section of its own plays on. A transport-stream
// file whose server answers ranges is read by its tail, then by byte-range segments, never
// more than four segments' bytes held at once; its made playlist shares the span out by bytes.
// Any playlist's byte-range segments and initialisation section are asked for as their
// ranges, and an answer longer than its range is refused. The listeners of the shared base
// answer for each kind, and the position bound is checked against the video window.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "enginetest/StreamFixtures.h"
#include "hls/HlsStream.h"
#include "pipeline/DeliverySink.h"
#include "pipeline/StreamUpdate.h"
#include "session/SessionEventQueue.h"
#include "session/SessionEvents.h"
#include "session/SessionInterfaces.h"
#include "session/SessionTask.h"
#include "session/StreamRecord.h"

namespace {

using namespace orbel::abr;

// The whole of a fragment transfer's answer: `data` as its one piece through the stream's
// split, every entry delivered, then its completion.
void answerWhole(HlsStream& stream, const EStartFragmentTransfer& request, const uint8_t* data,
                 size_t length, uint64_t firstTime = kNoMediaTime) {
  StreamRecord slot(request.streamId);
  EFragmentPieceReceived piece;
  piece.requestContext = request.requester;
  piece.piece = {const_cast<uint8_t*>(data), static_cast<uint32_t>(length)};
  stream.splitFragmentSamples(slot, piece);
  for (PreprocessEntry& entry : slot.entries)
    entry.sink->deliverEntry(0, entry.description, firstTime, 0, entry.data, entry.length);
  EFragmentTransferComplete done;
  request.requester->onFragmentComplete(done, 0, 0);
}


class ScriptedQueue : public SessionEventQueue, public StatusSink {
 public:
  void handleEvent(std::shared_ptr<SessionEvent> event) override {
    events.push_back(std::move(event));
  }
  void handleEventDelayed(std::shared_ptr<SessionTask>&, int32_t,
                          std::shared_ptr<SessionEvent> event) override {
    events.push_back(std::move(event));
  }
  int32_t now() override { return nowMs; }
  void handleEventAbsolute(std::shared_ptr<SessionTask>&, int32_t,
                           std::shared_ptr<SessionEvent> event) override {
    events.push_back(std::move(event));
  }
  CoreServices* coreServices() override { return nullptr; }
  AbrSession* session() override { return nullptr; }
  DocumentTransfers* documentTransfers() override { return nullptr; }
  const std::string& sessionText() override { return text_; }
  void setSessionText(const std::string& text) override { text_ = text; }
  StatusSink* statusSink() override { return this; }
  int32_t reportStatus(int32_t code) override {
    codes.push_back(code);
    return statusAnswer;
  }

  std::deque<std::shared_ptr<SessionEvent>> events;
  std::vector<int32_t> codes;
  int32_t statusAnswer = 0;
  int32_t nowMs = 1000;

 private:
  std::string text_;
};

// Drops what it is handed, keeping only the texts of the track descriptions (the playlist
// each kind follows).
class Dropping : public DeliverySink {
 public:
  void deliver(std::shared_ptr<StreamOperation> operation) override {
    if (auto* update = dynamic_cast<StreamUpdate*>(operation.get());
        update != nullptr && update->hasTrackInfo() && !update->trackText().empty())
      trackInfos.push_back(update->trackText());
  }
  std::vector<std::string> trackInfos;
};

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// A VOD media playlist of `count` 2 s segments named <name>_<n>.ts.
// A transport stream of `packets` packets whose every fourth one starts a video PES, the
// n-th such start stamped `firstPts` + n x 3600 (a picture at 25 per second).
std::vector<uint8_t> stampedPackets(size_t packets, uint64_t firstPts) {
  std::vector<uint8_t> out(packets * 188, 0xFF);
  for (size_t i = 0; i < packets; ++i) {
    uint8_t* p = out.data() + i * 188;
    p[0] = 0x47;
    p[1] = 0x01;
    p[2] = 0x00;
    p[3] = 0x10;
    if (i % 4 != 0) continue;
    const uint64_t pts = (firstPts + (i / 4) * 3600) & ((uint64_t{1} << 33) - 1);
    const uint8_t head[] = {0x47, 0x41, 0x00, 0x10, 0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80,
                            0x80, 0x05, uint8_t(0x21 | ((pts >> 29) & 0x0E)), uint8_t(pts >> 22),
                            uint8_t(0x01 | ((pts >> 14) & 0xFE)), uint8_t(pts >> 7),
                            uint8_t(0x01 | ((pts << 1) & 0xFE))};
    std::copy(std::begin(head), std::end(head), p);
  }
  return out;
}

// A PAT (program 1, its PMT on PID 0x1000) and that PMT (H.264 on PID 0x100, the PID
// `stampedPackets` uses, which carries the PCR), each in a packet of its own; the CRCs are
// CRC-32/MPEG-2 of the sections.
std::vector<uint8_t> programTables() {
  const uint8_t pat[] = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00,
                         0x00, 0x01, 0xF0, 0x00, 0x2A, 0xB1, 0x04, 0xB2};
  const uint8_t pmt[] = {0x02, 0xB0, 0x12, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x00, 0xF0,
                         0x00, 0x1B, 0xE1, 0x00, 0xF0, 0x00, 0x15, 0xBD, 0x4D, 0x56};
  std::vector<uint8_t> out(2 * 188, 0xFF);
  const uint8_t patHead[] = {0x47, 0x40, 0x00, 0x10, 0x00};
  const uint8_t pmtHead[] = {0x47, 0x50, 0x00, 0x10, 0x00};
  std::copy(std::begin(patHead), std::end(patHead), out.begin());
  std::copy(std::begin(pat), std::end(pat), out.begin() + 5);
  std::copy(std::begin(pmtHead), std::end(pmtHead), out.begin() + 188);
  std::copy(std::begin(pmt), std::end(pmt), out.begin() + 188 + 5);
  return out;
}

std::string mediaPlaylist(const std::string& name, int count) {
  std::string text =
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
      "#EXT-X-PLAYLIST-TYPE:VOD\n";
  for (int n = 0; n < count; ++n)
    text += "#EXTINF:2.000000,\n" + name + "_" + std::to_string(n) + ".ts\n";
  return text + "#EXT-X-ENDLIST\n";
}

const char* kMaster =
    "#EXTM3U\n#EXT-X-VERSION:3\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=1400000,RESOLUTION=320x240\nhi.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=650000,RESOLUTION=320x240\nmid.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=270000,RESOLUTION=320x240\nlow.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\naudio.m3u8\n";
constexpr const char* kBase = "http://origin.test/p/";

class HlsStreamScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    body_ = bytesOf(kMaster);
    ASSERT_NO_FATAL_FAILURE(openStream("master.m3u8"));
  }
  // A stream of `body_` at `file` below the base, opened and its document loaded.
  void openStream(const std::string& file, RenditionListener* renditions = nullptr) {
    MediaStreamRequest request;
    request.services = &queue_;
    request.manifestUrl = request.resolvedUrl = std::string(kBase) + file;
    request.body = &body_;
    stream_ = std::make_shared<HlsStream>(request, nullptr, renditions, &sink_);
    ASSERT_EQ(stream_->open(queue_.nowMs), 2);
    ASSERT_EQ(stream_->reload(queue_.nowMs), 3);
  }
  void TearDown() override { stream_->stop(); }

  std::shared_ptr<SessionEvent> next() {
    if (queue_.events.empty()) return nullptr;
    auto e = std::move(queue_.events.front());
    queue_.events.pop_front();
    return e;
  }
  // Answers playlist requests (every variant has `segments` segments) and starts streaming
  // when positioned, until a segment is asked for; that request, or none.
  std::shared_ptr<EStartFragmentTransfer> nextSegment(int segments, std::vector<std::string>* playlists) {
    while (auto e = next()) {
      if (auto* doc = dynamic_cast<EStartDocumentTransfer*>(e.get())) {
        const std::string url = doc->location.url;
        const std::string file = url.substr(url.rfind('/') + 1);
        if (playlists != nullptr) playlists->push_back(file);
        doc->requester->onDocumentComplete(0, bytesOf(mediaPlaylist(file.substr(0, file.find('.')), segments)), "");
      } else if (dynamic_cast<EPositionComplete*>(e.get()) != nullptr) {
        stream_->startStreaming(queue_.nowMs);
      } else if (auto f = std::dynamic_pointer_cast<EStartFragmentTransfer>(e)) {
        return f;
      }
    }
    return nullptr;
  }
  // The segment's bytes arrive after `elapsedMs` of the scripted clock.
  // Transport-stream packets stamped with the segment's place in `mediaPlaylist`'s 2 s grid
  // (from its number), as a packager makes them; a segment without a time would count as
  // having no media.
  void answer(const EStartFragmentTransfer& request, size_t bytes, int32_t elapsedMs) {
    queue_.nowMs += elapsedMs;
    const std::string file = fileOf(request);
    const size_t at = file.rfind('_');
    const uint64_t number =
        at == std::string::npos ? 0 : std::strtoull(file.c_str() + at + 1, nullptr, 10);
    const uint64_t pts = 900000 + number * 180000;
    std::vector<uint8_t> data = programTables();
    if (bytes >= data.size() + 188) {
      const std::vector<uint8_t> media = stampedPackets((bytes - data.size()) / 188, pts);
      data.insert(data.end(), media.begin(), media.end());
    }
    data.resize(bytes, 0xFF);
    answerWhole(*stream_, request, data.data(), data.size(), pts);
  }
  static std::string fileOf(const EStartFragmentTransfer& request) {
    return request.address.substr(request.address.rfind('/') + 1);
  }

  ScriptedQueue queue_;
  Dropping sink_;
  std::vector<uint8_t> body_;
  std::shared_ptr<HlsStream> stream_;
};

TEST_F(HlsStreamScripted, TheVariantFollowsTheMeasuredThroughputDownAndBackUp) {
  PositionRequest position;
  stream_->startPositioning(position);
  std::vector<std::string> playlists;
  // Each step: the bytes of the segment asked for and the time they took (the throughput
  // they show), then the variant the next segment must come from.
  struct Step {
    size_t bytes;
    int32_t elapsedMs;
    const char* nextVariant;
  } steps[] = {
      {350000, 3182, "mid"},  // 880 kbit/s, below the first variant's 1.4 Mbit/s: down to mid
      {162500, 1477, "mid"},  // steady at 880 kbit/s
      {162500, 13, "mid"},    // free again (100 Mbit/s): the estimate rises step by step
      {162500, 13, "mid"},
      {162500, 13, "hi"},     // back up
      {350000, 28, "hi"},
      {350000, 14000, "low"}, // a collapse to 200 kbit/s: down at once, never to audio only
  };
  auto request = nextSegment(10, &playlists);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(fileOf(*request), "hi_0.ts");
  EXPECT_EQ(stream_->mainBitrate(), 1400000u);
  int number = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(number);
    answer(*request, step.bytes, step.elapsedMs);
    request = nextSegment(10, &playlists);
    ASSERT_NE(request, nullptr);
    ++number;
    EXPECT_EQ(fileOf(*request), std::string(step.nextVariant) + "_" + std::to_string(number) + ".ts");
  }
  // A playlist for each switch, none for the audio-only variant.
  EXPECT_EQ(playlists, (std::vector<std::string>{"hi.m3u8", "mid.m3u8", "hi.m3u8", "low.m3u8"}));
  EXPECT_EQ(stream_->mainBitrate(), 270000u);
  EXPECT_EQ(stream_->mainUrl(), std::string(kBase) + "low.m3u8");
  EXPECT_TRUE(queue_.codes.empty());
}

// Allows every variant but those of the given bandwidth.
class Limits : public RenditionListener {
 public:
  explicit Limits(int64_t refused) : refused_(refused) {}
  void renditionList(std::vector<RenditionDescription>&) override {}
  bool variantAllowed(int64_t bandwidth, int32_t, int32_t) override { return bandwidth != refused_; }

 private:
  int64_t refused_;
};

TEST_F(HlsStreamScripted, AVariantTheListenerRefusesIsNeverPlayed) {
  Limits limits(1400000);
  ASSERT_NO_FATAL_FAILURE(openStream("master.m3u8", &limits));
  EXPECT_EQ(stream_->mainUrl(), std::string(kBase) + "mid.m3u8");
  stream_->startPositioning(PositionRequest{});
  std::vector<std::string> files;
  for (auto segment = nextSegment(8, nullptr); segment; segment = nextSegment(8, nullptr)) {
    files.push_back(fileOf(*segment));
    answer(*segment, 350000, 10);  // far faster than any variant needs
  }
  ASSERT_EQ(files.size(), 8u);
  for (const std::string& file : files) EXPECT_EQ(file.rfind("mid_", 0), 0u) << file;
  stream_->stop();
}

TEST_F(HlsStreamScripted, ALoneMediaPlaylistNeverSwitches) {
  body_ = bytesOf(mediaPlaylist("only", 4));
  ASSERT_NO_FATAL_FAILURE(openStream("only.m3u8"));
  stream_->startPositioning(PositionRequest{});
  std::vector<std::string> files;
  for (auto segment = nextSegment(4, nullptr); segment; segment = nextSegment(4, nullptr)) {
    files.push_back(fileOf(*segment));
    answer(*segment, files.size() % 2 ? 100 : 10000000, 2000);
  }
  EXPECT_EQ(files, (std::vector<std::string>{"only_0.ts", "only_1.ts", "only_2.ts", "only_3.ts"}));
}

// Two variants in two audio groups, each with its English rendition (the other group's listed
// first): the audio is the first variant's group's, and after the video goes down to the
// other variant the audio takes that variant's group's rendition from its next segment on,
// each number once, with no gap.
TEST_F(HlsStreamScripted, TheAudioFollowsTheVariantsGroupChange) {
  body_ = bytesOf(
      "#EXTM3U\n#EXT-X-VERSION:3\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"lo\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,"
      "URI=\"alo.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"hi\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,"
      "URI=\"ahi.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1400000,RESOLUTION=320x240,AUDIO=\"hi\"\nhi.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=270000,RESOLUTION=320x240,AUDIO=\"lo\"\nlow.m3u8\n");
  ASSERT_NO_FATAL_FAILURE(openStream("groups.m3u8"));
  stream_->startPositioning(PositionRequest{});
  std::vector<std::string> playlists;
  std::vector<std::string> video;
  std::vector<std::string> audio;
  for (int steps = 0; steps < 400; ++steps) {
    auto e = next();
    if (!e) break;
    if (auto* doc = dynamic_cast<EStartDocumentTransfer*>(e.get())) {
      const std::string url = doc->location.url;
      const std::string file = url.substr(url.rfind('/') + 1);
      playlists.push_back(file);
      doc->requester->onDocumentComplete(0, bytesOf(mediaPlaylist(file.substr(0, file.find('.')), 10)), "");
    } else if (dynamic_cast<EPositionComplete*>(e.get()) != nullptr) {
      stream_->startStreaming(queue_.nowMs);
    } else if (auto f = std::dynamic_pointer_cast<EStartFragmentTransfer>(e)) {
      const std::string file = fileOf(*f);
      if (f->streamId == 0) {
        video.push_back(file);
        // The first segment at 880 kbit/s (down to the low variant), then 500 kbit/s (it stays).
        answer(*f, video.size() == 1 ? 350000 : 125000, video.size() == 1 ? 3182 : 2000);
      } else {
        audio.push_back(file);
        answer(*f, 1000, 10);
      }
    }
  }
  ASSERT_EQ(video.size(), 10u);
  EXPECT_EQ(video[0], "hi_0.ts");
  for (size_t n = 1; n < video.size(); ++n) EXPECT_EQ(video[n], "low_" + std::to_string(n) + ".ts");
  ASSERT_EQ(audio.size(), 10u);
  EXPECT_EQ(audio[0], "ahi_0.ts");
  // From some number on the other group's rendition, never back, every number once.
  size_t switchedAt = 0;
  while (switchedAt < audio.size() && audio[switchedAt].rfind("ahi_", 0) == 0) ++switchedAt;
  EXPECT_LT(switchedAt, audio.size());
  for (size_t n = 0; n < audio.size(); ++n)
    EXPECT_EQ(audio[n], (n < switchedAt ? "ahi_" : "alo_") + std::to_string(n) + ".ts");
  // Each group's playlist once: the first variant's with it, the other's after the switch.
  EXPECT_EQ(std::count(playlists.begin(), playlists.end(), "alo.m3u8"), 1);
  EXPECT_EQ(std::count(playlists.begin(), playlists.end(), "ahi.m3u8"), 1);
  EXPECT_LT(std::find(playlists.begin(), playlists.end(), "low.m3u8"),
            std::find(playlists.begin(), playlists.end(), "alo.m3u8"));
}

// Tells a test each near-live report, in line with the segments the stream asks for.
class NearLiveLog : public HlsSegmentConsumer {
 public:
  explicit NearLiveLog(std::vector<std::string>& log) : log_(log) {}
  void segment(int32_t, int32_t, const std::string&, uint64_t, uint64_t) override {}
  void nearLive(int32_t distanceMs) override { log_.push_back("near " + std::to_string(distanceMs)); }

 private:
  std::vector<std::string>& log_;
};

// Held delivery (mode 3) on a live playlist of eight segments, far from its edge for the
// near-live distance (a threshold of 1 ms): the playlist latches, the first group handed on
// records its video number, and the next video fetch reaches it, so 0 is told once, at that
// fetch (live_1.ts); the mode applied again, nothing more until another playlist. In any other mode the
// walk through the window's first six segments tells nothing.
TEST_F(HlsStreamScripted, HeldDeliveryTellsZeroOnceTheFetchReachesTheFirstGroupHandedOn) {
  std::string live = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n";
  for (int n = 0; n < 8; ++n) live += "#EXTINF:2.000000,\nlive_" + std::to_string(n) + ".ts\n";
  struct Case {
    int32_t mode;
    std::vector<std::string> log;
  } cases[] = {
      // Told as live_1.ts is asked for, before the test takes that request from the queue.
      {3, {"fetch live_0.ts", "near 0", "fetch live_1.ts", "fetch live_2.ts", "fetch live_3.ts",
           "fetch live_4.ts", "fetch live_5.ts"}},
      {2, {"fetch live_0.ts", "fetch live_1.ts", "fetch live_2.ts", "fetch live_3.ts",
           "fetch live_4.ts", "fetch live_5.ts"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    stream_->stop();
    queue_.events.clear();
    std::vector<std::string> log;
    NearLiveLog consumer(log);
    body_ = bytesOf(live);
    MediaStreamRequest request;
    request.services = &queue_;
    request.manifestUrl = request.resolvedUrl = std::string(kBase) + "live.m3u8";
    request.body = &body_;
    stream_ = std::make_shared<HlsStream>(request, &consumer, nullptr, &sink_);
    stream_->setNearLiveThreshold(1);
    stream_->setDeliveryMode(queue_.nowMs, c.mode);
    ASSERT_EQ(stream_->open(queue_.nowMs), 2);
    ASSERT_EQ(stream_->reload(queue_.nowMs), 3);
    stream_->startPositioning(PositionRequest{});
    while (auto e = next()) {
      if (auto* doc = dynamic_cast<EStartDocumentTransfer*>(e.get())) {
        doc->requester->onDocumentComplete(0, bytesOf(live), "");
      } else if (dynamic_cast<EPositionComplete*>(e.get()) != nullptr) {
        stream_->startStreaming(queue_.nowMs);
      } else if (auto f = std::dynamic_pointer_cast<EStartFragmentTransfer>(e)) {
        log.push_back("fetch " + fileOf(*f));
        if (fileOf(*f) == "live_5.ts") break;
        answer(*f, 20000, 100);
      }
    }
    EXPECT_EQ(log, c.log);
    stream_->stop();
  }
}

TEST_F(HlsStreamScripted, ARequestQueuedBeforeARepositionIsIgnoredWhenAnswered) {
  stream_->startPositioning(PositionRequest{});
  auto first = next();
  auto* stale = dynamic_cast<EStartDocumentTransfer*>(first.get());
  ASSERT_NE(stale, nullptr);
  // Positioned again before the playlist came: the old track is retired, not destroyed.
  PositionRequest again;
  again.offsetMs = 4000;
  stream_->startPositioning(again);
  stale->requester->onDocumentComplete(0, bytesOf(mediaPlaylist("hi", 10)), "");
  stale->requester->onDocumentFailed(0, -1, 404);
  EXPECT_TRUE(queue_.codes.empty());  // the retired track reports nothing
  // The new position goes on as if the old request had never been answered.
  auto request = nextSegment(10, nullptr);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(fileOf(*request), "hi_2.ts");
}

// The continuity check: a playlist that lists its first two segments again (a.ts b.ts a.ts
// b.ts c.ts d.ts, each file's media at its own time). The third entry's media lies 4 s behind
// where the second one's ended, so the walk is re-aimed at the entry whose playlist time
// holds where the media should be (c.ts, 8 s) and the fourth entry is never asked for. A
// discontinuity up to that entry begins a new timeline: the walk steps on as listed.
TEST(HlsContinuityCheck, MediaBehindItsPlaceReAimsTheWalkBySequenceNumber) {
  struct Case {
    const char* name;
    const char* tagBeforeFourth;
    std::vector<std::string> asked;
  } cases[] = {
      {"repeated entries", "", {"a.ts", "b.ts", "a.ts", "c.ts", "d.ts"}},
      {"a discontinuity before the fourth",
       "#EXT-X-DISCONTINUITY\n",
       {"a.ts", "b.ts", "a.ts", "b.ts", "c.ts", "d.ts"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string(
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n"
        "#EXTINF:2.0,\na.ts\n#EXTINF:2.0,\nb.ts\n#EXTINF:2.0,\na.ts\n") +
        c.tagBeforeFourth + "#EXTINF:2.0,\nb.ts\n#EXTINF:2.0,\nc.ts\n#EXTINF:2.0,\nd.ts\n"
        "#EXT-X-ENDLIST\n";
    const std::vector<uint8_t> body = bytesOf(text);
    ScriptedQueue queue;
    Dropping sink;
    MediaStreamRequest request;
    request.services = &queue;
    request.manifestUrl = request.resolvedUrl = "http://origin.test/p/index.m3u8";
    request.body = &body;
    auto stream = std::make_shared<HlsStream>(request, nullptr, nullptr, &sink);
    ASSERT_EQ(stream->open(queue.nowMs), 2);
    ASSERT_EQ(stream->reload(queue.nowMs), 3);
    stream->startPositioning(PositionRequest{});
    // Each file's media starts at its own time (90 kHz), one every 2 s from 10 s on.
    const auto mediaTimeOf = [](const std::string& file) {
      return uint64_t{900000} + uint64_t(file[0] - 'a') * 180000;
    };
    std::vector<std::string> asked;
    const std::vector<uint8_t> data(188 * 4, 0xFF);
    for (int steps = 0; steps < 100 && !queue.events.empty(); ++steps) {
      auto e = std::move(queue.events.front());
      queue.events.pop_front();
      if (auto* doc = dynamic_cast<EStartDocumentTransfer*>(e.get())) {
        doc->requester->onDocumentComplete(0, body, "");
      } else if (dynamic_cast<EPositionComplete*>(e.get()) != nullptr) {
        stream->startStreaming(queue.nowMs);
      } else if (auto* f = dynamic_cast<EStartFragmentTransfer*>(e.get())) {
        const std::string file = f->address.substr(f->address.rfind('/') + 1);
        asked.push_back(file);
        queue.nowMs += 100;
        answerWhole(*stream, *f, data.data(), data.size(), mediaTimeOf(file));
      }
    }
    EXPECT_EQ(asked, c.asked);
    stream->stop();
  }
}

TEST(HlsContinuityCheck, TheDecisionAtItsBorders) {
  // Six 2 s segments numbered 10 to 15.
  struct Lookup : SequenceLookup {
    bool sequenceAt(int32_t offsetMs, int64_t& number) override {
      if (offsetMs < 0 || offsetMs >= 12000) return false;
      number = 10 + offsetMs / 2000;
      return true;
    }
    bool startOf(int64_t number, int32_t& offsetMs) override {
      offsetMs = static_cast<int32_t>((number - 10) * 2000);
      return true;
    }
    bool startsDiscontinuity(int64_t number) override { return number == discontinuityAt; }
    int64_t discontinuityAt = -1;
  } lookup;
  struct Case {
    int64_t number;
    int64_t diffMs;
    int64_t discontinuityAt;
    int64_t aim;
  } cases[] = {
      {11, 0, -1, -1},       // in its place
      {11, -500, -1, -1},    // a quarter of the duration: within the tolerance
      {11, -501, -1, -1},    // past it, but the time found is the segment's own
      {11, -2000, -1, 12},   // one segment behind: the next one by time is 12 anyway
      {11, -4000, -1, 13},   // two behind: 12 is passed over
      {11, 4000, -1, -1},    // ahead: never back
      {11, -4000, 13, -1},   // a discontinuity up to the segment found
      {11, -4000, 11, -1},   // the segment itself starts a discontinuity
      {15, -2050, -1, 16},   // the last one repeated: no time in the playlist, the next number
      {15, -2099, -1, 16},
      {15, -2100, -1, -1},   // more than 99 ms off a repeat
      {15, -6000, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + " " + std::to_string(c.diffMs));
    lookup.discontinuityAt = c.discontinuityAt;
    ContinuityQuery q;
    q.number = c.number;
    lookup.startOf(c.number, q.startMs);
    q.durationMs = 2000;
    q.diffMs = c.diffMs;
    q.lookup = &lookup;
    EXPECT_EQ(continuityReaim(q), c.aim);
  }
  // The 33-bit clock's wrap: just past it is just after.
  EXPECT_EQ(timeStampDistanceMs(900, (uint64_t{1} << 33) - 900), 20);
  EXPECT_EQ(timeStampDistanceMs(0, 180000), -2000);
}

// What a stream in a transport-stream session made of a lone media playlist: the files it
// asked for (each answered with the bytes `filed` gives, until `maxFetches`), the codes it
// reported, the refusals told to its consumer, and whether it ended.
struct SessionRun {
  std::vector<std::string> fetched;
  std::vector<int32_t> codes;
  std::vector<std::string> refused;  // "<kind> <file>"
  std::vector<int32_t> formats;      // of the segments read
  bool ended = false;
};

class RefusalConsumer : public HlsSegmentConsumer {
 public:
  void segment(int32_t, int32_t format, const std::string&, uint64_t, uint64_t) override {
    formats.push_back(format);
  }
  void fragmentedMp4Refused(int32_t kind, const std::string& uri) override {
    refused.push_back(std::to_string(kind) + " " + uri.substr(uri.rfind('/') + 1));
  }
  std::vector<std::string> refused;
  std::vector<int32_t> formats;
};

SessionRun runSession(const std::string& playlist,
                      const std::function<std::vector<uint8_t>(const std::string&)>& filed,
                      bool transportStreamSession, int32_t statusAnswer, size_t maxFetches = 3) {
  ScriptedQueue queue;
  queue.statusAnswer = statusAnswer;
  Dropping sink;
  RefusalConsumer consumer;
  std::vector<uint8_t> body = bytesOf(playlist);
  MediaStreamRequest request;
  request.services = &queue;
  request.manifestUrl = request.resolvedUrl = std::string(kBase) + "index.m3u8";
  request.body = &body;
  HlsStreamFactory factory(&consumer, nullptr, &sink);
  factory.setTransportStreamSession(transportStreamSession);
  auto stream = std::static_pointer_cast<HlsStream>(factory.createHlsStream(request));
  SessionRun run;
  EXPECT_EQ(stream->open(queue.nowMs), 2);
  EXPECT_EQ(stream->reload(queue.nowMs), 3);
  stream->startPositioning(PositionRequest{});
  while (!queue.events.empty()) {
    auto e = std::move(queue.events.front());
    queue.events.pop_front();
    if (auto* doc = dynamic_cast<EStartDocumentTransfer*>(e.get())) {
      doc->requester->onDocumentComplete(0, body, "");
    } else if (dynamic_cast<EPositionComplete*>(e.get()) != nullptr) {
      stream->startStreaming(queue.nowMs);
    } else if (dynamic_cast<EEndOfStream*>(e.get()) != nullptr) {
      run.ended = true;
    } else if (auto* f = dynamic_cast<EStartFragmentTransfer*>(e.get())) {
      const std::string file = f->address.substr(f->address.rfind('/') + 1);
      run.fetched.push_back(file);
      if (run.fetched.size() >= maxFetches) break;
      std::vector<uint8_t> data = filed(file);
      EXPECT_FALSE(data.empty()) << file;
      answerWhole(*stream, *f, data.data(), data.size());
    }
  }
  stream->stop();
  run.codes = queue.codes;
  run.refused = consumer.refused;
  run.formats = consumer.formats;
  return run;
}

using enginetest::replaced;

TEST(HlsTransportStreamSession, FragmentedMp4IsRefusedWithFiveBeforeItsMediaIsFetched) {
  // ffmpeg's fragmented-MP4 presentation (init.mp4, seg<n>.m4s), and the same one under names
  // that do not tell its format (its initialisation section then shows it).
  const std::string fmp4 = enginetest::readText(enginetest::fixturePath("fmp4/index.m3u8"));
  const std::string renamed = replaced(replaced(fmp4, "init.mp4", "init.cmfi"), ".m4s", ".cmfv");
  auto fmp4Files = [](const std::string& file) {
    const std::string name = replaced(replaced(file, ".cmfi", ".mp4"), ".cmfv", ".m4s");
    return enginetest::readFile(enginetest::fixturePath("fmp4/" + name));
  };
  // ffmpeg's transport stream under an initialisation section of its own: its first three
  // packets (the service, program association and program map tables).
  std::string ts = enginetest::readText(enginetest::fixturePath("hls/v0.m3u8"));
  ts = replaced(ts, "#EXT-X-VERSION:3\n", "#EXT-X-VERSION:6\n#EXT-X-MAP:URI=\"init.ts\"\n");
  auto tsFiles = [](const std::string& file) {
    std::vector<uint8_t> bytes = enginetest::readFile(
        enginetest::fixturePath("hls/" + (file == "init.ts" ? std::string("v0_seg0.ts") : file)));
    if (file == "init.ts" && bytes.size() > 3 * 188) bytes.resize(3 * 188);
    return bytes;
  };
  ASSERT_EQ(tsFiles("init.ts").front(), 0x47);
  ASSERT_NE(fmp4Files("init.mp4").front(), 0x47);

  using Files = std::vector<std::string>;
  struct Case {
    const char* name;
    const std::string& playlist;
    std::function<std::vector<uint8_t>(const std::string&)> files;
    bool tsSession;
    int32_t answer;
    Files fetched;
    std::vector<int32_t> codes;
    Files refused;
    std::vector<int32_t> formats;  // 0 transport stream, 1 fragmented MP4
    bool ended;
  } cases[] = {
      // Its segments' names: nothing fetched at all.
      {"fmp4", fmp4, fmp4Files, true, 0, {}, {5}, {"1 seg0.m4s"}, {}, false},
      // Its initialisation section's bytes: the section, never a segment.
      {"renamed", renamed, fmp4Files, true, 0, {"init.cmfi"}, {5}, {"1 init.cmfi"}, {}, false},
      // The element goes on (answer 1): the kind has nothing to play and ends.
      {"fmp4 on", fmp4, fmp4Files, true, 1, {}, {5}, {"1 seg0.m4s"}, {}, true},
      // A transport stream's own initialisation section is packets: it plays on.
      {"ts map", ts, tsFiles, true, 0, {"init.ts", "v0_seg0.ts", "v0_seg1.ts"}, {}, {}, {0}, false},
      // Outside a transport-stream session fragmented MP4 is read as such, by its names or by
      // its initialisation section.
      {"fmp4 any", fmp4, fmp4Files, false, 0, {"init.mp4", "seg0.m4s", "seg1.m4s"}, {}, {}, {1},
       false},
      {"renamed any", renamed, fmp4Files, false, 0, {"init.cmfi", "seg0.cmfv", "seg1.cmfv"}, {},
       {}, {1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SessionRun run = runSession(c.playlist, c.files, c.tsSession, c.answer);
    EXPECT_EQ(run.fetched, c.fetched);
    EXPECT_EQ(run.codes, c.codes);
    EXPECT_EQ(run.refused, c.refused);
    EXPECT_EQ(run.formats, c.formats);
    EXPECT_EQ(run.ended, c.ended);
  }
}


TEST(TransportStreamRangePlaylist, ItsSegmentsCoverTheFileAndShareTheSpanByBytes) {
  constexpr uint64_t kWrap = uint64_t{1} << 33;
  const struct {
    const char* name;
    uint64_t length, segment, firstPts, lastPts;
    const char* text;
  } cases[] = {
      // 1000 ms and a frame over 3 segments of 2 packets, the last one short.
      {"short last", 5 * 188, 2 * 188, 90000, 180000,
       "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-TARGETDURATION:1\n"
       "#EXTINF:0.416,\n#EXT-X-BYTERANGE:376@0\nu\n"
       "#EXTINF:0.416,\n#EXT-X-BYTERANGE:376@376\nu\n"
       "#EXTINF:0.208,\n#EXT-X-BYTERANGE:188@752\nu\n#EXT-X-ENDLIST\n"},
      // A segment size of no whole packets is cut down to whole ones; across the 33-bit wrap
      // the span is the one past it (0.5 s and a frame).
      {"wrap", 2 * 188, 200, kWrap - 22500, 22500,
       "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-TARGETDURATION:1\n"
       "#EXTINF:0.270,\n#EXT-X-BYTERANGE:188@0\nu\n"
       "#EXTINF:0.270,\n#EXT-X-BYTERANGE:188@188\nu\n#EXT-X-ENDLIST\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HlsStream::transportStreamRangePlaylist("u", c.length, ClockTime::fromPcr(c.firstPts, 0),
                                                      ClockTime::fromPcr(c.lastPts, 0), c.segment),
              c.text);
  }
  // Many segments: the durations add up to the span exactly, every byte in one range.
  const std::string text = HlsStream::transportStreamRangePlaylist(
      "u", 1000003, ClockTime::fromPcr(1000, 0), ClockTime::fromPcr(1000 + 90000 * 3600, 0), 188 * 7);
  HlsManifest playlist("", "u");
  ASSERT_TRUE(playlist.load(reinterpret_cast<const uint8_t*>(text.data()), text.size(), "u", "", ""));
  uint32_t first = 0, last = 0;
  ASSERT_TRUE(playlist.segmentRange(first, last, "Bitrate/100000000"));
  int32_t lastMs = 0;
  EXPECT_EQ(playlist.playlistDuration("Bitrate/100000000", lastMs), 3600040);
  uint64_t covered = 0;
  for (uint32_t n = first; n <= last; ++n) {
    SegmentDetails details;
    ASSERT_TRUE(playlist.segmentDetails("Bitrate/100000000", n, details));
    EXPECT_EQ(details.entry.rangeStart, covered);
    covered += details.entry.rangeLength;
  }
  EXPECT_EQ(covered, 1000003u);
  // No time stamp: no playlist.
  EXPECT_EQ(HlsStream::transportStreamRangePlaylist("u", 188, ClockTime::invalid(),
                                                    ClockTime::fromPcr(0, 0), 188),
            "");
}

// Keeps every operation it is given (and so the segment bytes in them) until told to let go.
class Holding : public DeliverySink {
 public:
  void deliver(std::shared_ptr<StreamOperation> op) override { held.push_back(std::move(op)); }
  std::vector<std::shared_ptr<StreamOperation>> held;
};

TEST(TransportStreamFileByRanges, ItsTailThenItsSegmentsAreFetchedAFewAtATime) {
  // 40 packets (10 segments of 4), a tail of 8 packets, a head of 8 the tune fetched.
  const std::vector<uint8_t> file = stampedPackets(40, 900000);
  const std::vector<uint8_t> head(file.begin(), file.begin() + 8 * 188);
  ScriptedQueue queue;
  Holding sink;
  HlsStreamFactory factory(nullptr, nullptr, &sink);
  factory.setFileSegmentBytes(4 * 188);
  factory.setFileProbeBytes(8 * 188);
  MediaStreamRequest request;
  request.services = &queue;
  request.manifestUrl = request.resolvedUrl = "http://origin.test/f.ts";
  request.body = &head;
  request.resourceLength = file.size();
  auto base = factory.createMediaFileStream(request);
  auto stream = std::dynamic_pointer_cast<HlsStream>(base);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(stream->open(queue.nowMs), 2);
  ASSERT_EQ(stream->reload(queue.nowMs), 3);
  stream->startPositioning(PositionRequest{});
  std::vector<std::string> ranges;
  int pauses = 0;
  bool ended = false;
  auto rangeOf = [](const SegmentLocation& l) {
    return std::to_string(l.parameters.rangeOffset) + "+" + std::to_string(l.parameters.rangeLength);
  };
  for (int steps = 0; steps < 200 && !queue.events.empty(); ++steps) {
    auto e = std::move(queue.events.front());
    queue.events.pop_front();
    if (auto* doc = dynamic_cast<EStartDocumentTransfer*>(e.get())) {
      ASSERT_TRUE(doc->location.hasRange);
      ranges.push_back("tail " + rangeOf(doc->location));
      const uint64_t from = doc->location.parameters.rangeOffset;
      doc->requester->onDocumentComplete(
          0, std::vector<uint8_t>(file.begin() + long(from), file.end()), "");
    } else if (dynamic_cast<EPositionComplete*>(e.get()) != nullptr) {
      stream->startStreaming(queue.nowMs);
    } else if (auto* f = dynamic_cast<EStartFragmentTransfer*>(e.get())) {
      ASSERT_TRUE(f->location.hasRange);
      ranges.push_back(rangeOf(f->location));
      const uint64_t from = f->location.parameters.rangeOffset;
      const uint64_t length = f->location.parameters.rangeLength;
      answerWhole(*stream, *f, file.data() + from, length);
    } else if (dynamic_cast<ENetworkOffPeriod*>(e.get()) != nullptr) {
      // Four segments' bytes held: the delivery side lets them go, and the walk goes on.
      ++pauses;
      EXPECT_EQ(stream->heldBytes().held(), 4u * 4 * 188);
      sink.held.clear();
      EXPECT_EQ(stream->heldBytes().held(), 0u);
      stream->onNetworkOffPeriodEnd(queue.nowMs);
    } else if (dynamic_cast<EEndOfStream*>(e.get()) != nullptr) {
      ended = true;
    }
  }
  std::vector<std::string> expected{"tail 6016+1504"};
  for (int n = 0; n < 10; ++n) expected.push_back(std::to_string(n * 752) + "+752");
  EXPECT_EQ(ranges, expected);
  EXPECT_EQ(pauses, 2);  // after segments 4 and 8
  EXPECT_TRUE(ended);
  EXPECT_LE(stream->heldBytes().peak(), 4u * 4 * 188);
  EXPECT_TRUE(queue.codes.empty());
  stream->stop();
}

TEST(TransportStreamFileByRanges, ATailThatFailsOrHoldsNoTimeStampIsReportedAndNothingIsFetched) {
  const std::vector<uint8_t> file = stampedPackets(40, 900000);
  const std::vector<uint8_t> head(file.begin(), file.begin() + 8 * 188);
  const struct {
    const char* name;
    bool fails;
    std::vector<uint8_t> tail;
    int32_t code;
  } cases[] = {
      {"404", true, {}, 11},  // as a media playlist's 404 (the positioning map's code)
      {"no stamps", false, std::vector<uint8_t>(8 * 188, 0x47), 11},  // an unreadable playlist
      {"no packets", false, std::vector<uint8_t>(100, '#'), 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedQueue queue;
    Dropping sink;
    HlsStreamFactory factory(nullptr, nullptr, &sink);
    factory.setFileProbeBytes(8 * 188);
    MediaStreamRequest request;
    request.services = &queue;
    request.manifestUrl = request.resolvedUrl = "http://origin.test/f.ts";
    request.body = &head;
    request.resourceLength = file.size();
    auto stream = std::dynamic_pointer_cast<HlsStream>(factory.createMediaFileStream(request));
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->open(queue.nowMs), 2);
    ASSERT_EQ(stream->reload(queue.nowMs), 3);
    stream->startPositioning(PositionRequest{});
    int fragments = 0;
    bool positioned = false;
    for (int steps = 0; steps < 20 && !queue.events.empty(); ++steps) {
      auto e = std::move(queue.events.front());
      queue.events.pop_front();
      if (auto* doc = dynamic_cast<EStartDocumentTransfer*>(e.get())) {
        if (c.fails) {
          doc->requester->onDocumentFailed(0, -1, 404);
        } else {
          doc->requester->onDocumentComplete(0, c.tail, "");
        }
      } else if (auto* done = dynamic_cast<EPositionComplete*>(e.get())) {
        positioned = done->success;
      } else if (dynamic_cast<EStartFragmentTransfer*>(e.get()) != nullptr) {
        ++fragments;
      }
    }
    EXPECT_EQ(queue.codes, std::vector<int32_t>{c.code});
    EXPECT_FALSE(positioned);
    EXPECT_EQ(fragments, 0);
    stream->stop();
  }
}

TEST(ByteRangeSegments, AreAskedForAsTheirRangesAndAnAnswerPastItsRangeIsRefused) {
  const std::string text =
      "#EXTM3U\n#EXT-X-VERSION:6\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n"
      "#EXT-X-MAP:URI=\"all.ts\",BYTERANGE=\"376@0\"\n"
      "#EXTINF:2.0,\n#EXT-X-BYTERANGE:752@376\nall.ts\n"
      "#EXTINF:2.0,\n#EXT-X-BYTERANGE:564\nall.ts\n#EXT-X-ENDLIST\n";
  const std::vector<uint8_t> body = bytesOf(text);
  const std::vector<uint8_t> file = stampedPackets(12, 90000);
  ScriptedQueue queue;
  queue.statusAnswer = 1;  // the element goes on after a failed segment
  Dropping sink;
  MediaStreamRequest request;
  request.services = &queue;
  request.manifestUrl = request.resolvedUrl = "http://origin.test/p/index.m3u8";
  request.body = &body;
  auto stream = std::make_shared<HlsStream>(request, nullptr, nullptr, &sink);
  ASSERT_EQ(stream->open(queue.nowMs), 2);
  ASSERT_EQ(stream->reload(queue.nowMs), 3);
  stream->startPositioning(PositionRequest{});
  std::vector<std::string> asked;
  bool oversized = false;  // the first answer to the first segment brings too much
  for (int steps = 0; steps < 100 && !queue.events.empty(); ++steps) {
    auto e = std::move(queue.events.front());
    queue.events.pop_front();
    if (auto* doc = dynamic_cast<EStartDocumentTransfer*>(e.get())) {
      doc->requester->onDocumentComplete(0, body, "");
    } else if (dynamic_cast<EPositionComplete*>(e.get()) != nullptr) {
      stream->startStreaming(queue.nowMs);
    } else if (auto* f = dynamic_cast<EStartFragmentTransfer*>(e.get())) {
      const uint64_t from = f->location.parameters.rangeOffset;
      uint64_t length = f->location.parameters.rangeLength;
      asked.push_back(f->address.substr(f->address.rfind('/') + 1) + " " +
                      (f->location.hasRange ? std::to_string(from) + "+" + std::to_string(length)
                                            : "whole"));
      if (from == 376 && !oversized) {
        oversized = true;
        length += 188;  // a server that sends more than the range
      }
      answerWhole(*stream, *f, file.data() + from, length);
    }
  }
  // The section, the first segment (refused: its failure reported, the element goes on), the
  // second one after it.
  EXPECT_EQ(asked,
            (std::vector<std::string>{"all.ts 0+376", "all.ts 376+752", "all.ts 1128+564"}));
  EXPECT_EQ(queue.codes.size(), 1u);
  EXPECT_EQ(stream->heldBytes().held(), 0u);
  stream->stop();
}

// Each kind has its document and fragment listener, made by the shared base, and each answers
// for its kind: only the video's is video media, every one allows 30 s, shares the stream's
// transfer record, and reaches the current track of its kind, whose failures are mapped as
// the kind's own (a complete playlist's 404 is 11 and asked again on an answer of 1; a
// segment's 403 is 21). A kind the stream does not follow takes nothing.
TEST_F(HlsStreamScripted, TheListenersAnswerForEachKindAndReachItsTrack) {
  for (int32_t kind : {0, 1, 2}) {
    SCOPED_TRACE(kind);
    DocumentListener* document = stream_->documentListener(kind);
    FragmentListener* fragment = stream_->fragmentListener(kind);
    ASSERT_NE(document, nullptr);
    ASSERT_NE(fragment, nullptr);
    EXPECT_EQ(document->kind(), kind);
    EXPECT_EQ(fragment->kind(), kind);
    EXPECT_EQ(fragment->isVideoMedia(), kind == 1);
    EXPECT_EQ(fragment->timeLimit(), 30000);
    EXPECT_EQ(fragment->transferBlock(), stream_->transferBlock());
  }
  EXPECT_EQ(stream_->documentListener(3), nullptr);
  EXPECT_EQ(stream_->fragmentListener(-1), nullptr);

  body_ = bytesOf(mediaPlaylist("only", 4));
  ASSERT_NO_FATAL_FAILURE(openStream("only.m3u8"));
  stream_->startPositioning(PositionRequest{});
  auto segment = nextSegment(4, nullptr);
  ASSERT_NE(segment, nullptr);
  EXPECT_EQ(fileOf(*segment), "only_0.ts");
  EXPECT_TRUE(queue_.events.empty());

  // The playlist's failure through the video's document listener: 404 of a complete playlist
  // is 11; the answer 1 asks for the playlist again.
  queue_.statusAnswer = 1;
  stream_->documentListener(1)->onFailed(nullptr, 404, queue_.nowMs);
  EXPECT_EQ(queue_.codes, std::vector<int32_t>{11});
  auto again = next();
  ASSERT_NE(dynamic_cast<EStartDocumentTransfer*>(again.get()), nullptr);
  EXPECT_EQ(dynamic_cast<EStartDocumentTransfer*>(again.get())->location.url,
            std::string(kBase) + "only.m3u8");

  // No audio or subtitles here: their listeners' failures change nothing.
  stream_->fragmentListener(0)->onFailed(nullptr, -1, queue_.nowMs, 403, nullptr);
  stream_->documentListener(2)->onFailed(nullptr, 404, queue_.nowMs);
  EXPECT_EQ(queue_.codes, std::vector<int32_t>{11});
  EXPECT_TRUE(queue_.events.empty());

  // The segment's failure through the video's fragment listener: 403 is 21, and the answer 0
  // stops the stream (nothing more is asked for).
  queue_.statusAnswer = 0;
  EXPECT_TRUE(stream_->fragmentListener(1)->onHeaders(nullptr, 403, 0, queue_.nowMs, 0));
  stream_->fragmentListener(1)->onFailed(nullptr, -1, queue_.nowMs, 403, nullptr);
  EXPECT_EQ(queue_.codes, (std::vector<int32_t>{11, 21}));
  EXPECT_TRUE(queue_.events.empty());
  EXPECT_FALSE(stream_->fragmentListener(1)->onHeaders(nullptr, 200, 0, queue_.nowMs, 0));
}

// A live media playlist of three 2 s segments from `first` on.
std::string liveWindow(int first) {
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" +
                     std::to_string(first) + "\n";
  for (int n = first; n < first + 3; ++n)
    text += "#EXTINF:2.000000,\nlive_" + std::to_string(n) + ".ts\n";
  return text;
}

// The first position bound against the video playlist's window on the stream's timeline, at
// each of its loads: 23 when it lies before the window's start, 24 when it lies past its end,
// nothing inside it or without a bound. The complete playlist's window is 0 to 6 s; the live
// one's moves on by 2 s when its reload starts one segment later. The playlist is the one
// variant of a master, so that its first load is a transfer too.
TEST_F(HlsStreamScripted, ThePositionBoundIsCheckedAgainstTheVideoWindowAtEachLoad) {
  struct Case {
    bool live;
    int64_t lowerMs;  // -1: no bound
    std::vector<int32_t> atFirstLoad, atReload;
  } cases[] = {
      {false, -1, {}, {}},
      {false, 3000, {}, {}},
      {false, 6000, {}, {}},
      {false, 7000, {24}, {24}},
      {true, 1000, {}, {23}},
      {true, 3000, {}, {}},
      {true, 9000, {24}, {24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.live) + " " + std::to_string(c.lowerMs));
    body_ = bytesOf("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1400000,RESOLUTION=320x240\nvideo.m3u8\n");
    ASSERT_NO_FATAL_FAILURE(openStream("index.m3u8"));
    body_ = bytesOf(c.live ? liveWindow(0) : mediaPlaylist("vod", 3));
    queue_.codes.clear();
    queue_.events.clear();
    queue_.statusAnswer = 1;
    PositionRequest position;
    if (c.lowerMs >= 0) {
      position.lowerBound = ClockTime::fromMilliseconds(static_cast<uint32_t>(c.lowerMs));
      position.upperBound = ClockTime::fromMilliseconds(static_cast<uint32_t>(c.lowerMs) + 1000);
    }
    stream_->startPositioning(position);
    auto e = next();
    auto* doc = dynamic_cast<EStartDocumentTransfer*>(e.get());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->location.url, std::string(kBase) + "video.m3u8");
    doc->requester->onDocumentComplete(0, body_, "");
    EXPECT_EQ(queue_.codes, c.atFirstLoad);
    queue_.codes.clear();
    // The playlist again: the live window one segment on, the complete one as it was.
    doc->requester->onDocumentComplete(0, c.live ? bytesOf(liveWindow(1)) : body_, "");
    EXPECT_EQ(queue_.codes, c.atReload);
    stream_->stop();
  }
}

// A lone media playlist is its own variant: the tune's body is its first load (no second
// request of the same address, the position bound checked against it, the kind's playlist
// told to the delivery side, the positioning complete at once). A later position asks for the
// playlist again, as does a master's variant at every position.
TEST_F(HlsStreamScripted, ALonePlaylistIsLoadedFromTheTunesBodyAndAskedForAgainAtTheNextPosition) {
  for (bool live : {false, true}) {
    SCOPED_TRACE(live);
    body_ = bytesOf(live ? liveWindow(0) : mediaPlaylist("only", 3));
    ASSERT_NO_FATAL_FAILURE(openStream("only.m3u8"));
    queue_.codes.clear();
    queue_.events.clear();
    queue_.statusAnswer = 1;
    const size_t told = sink_.trackInfos.size();
    PositionRequest position;
    position.lowerBound = ClockTime::fromMilliseconds(9000);
    position.upperBound = ClockTime::fromMilliseconds(10000);
    stream_->startPositioning(position);
    EXPECT_EQ(queue_.codes, std::vector<int32_t>{24});  // past the window of 0 to 6 s
    ASSERT_EQ(queue_.events.size(), 1u);
    auto complete = next();
    auto* positioned = dynamic_cast<EPositionComplete*>(complete.get());
    ASSERT_NE(positioned, nullptr);
    ASSERT_EQ(sink_.trackInfos.size(), told + 1);
    EXPECT_EQ(sink_.trackInfos.back(), std::string(kBase) + "only.m3u8");

    stream_->startPositioning(PositionRequest{});
    auto again = next();
    auto* doc = dynamic_cast<EStartDocumentTransfer*>(again.get());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->location.url, std::string(kBase) + "only.m3u8");
    stream_->stop();
  }
}

}  // namespace
