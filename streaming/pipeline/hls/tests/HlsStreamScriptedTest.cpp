// The HLS stream alone, every request it makes answered by the test on a scripted clock: the
// video variant follows the throughput each segment measured (down after a slow one, up after
// fast ones, the walk going on after the current number in the chosen variant's playlist,
// an audio-only variant never chosen), and a reposition retires the previous tracks, so a
// request still queued for one of them is ignored when it is answered.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "hls/HlsStream.h"
#include "pipeline/DeliverySink.h"
#include "session/SessionEventQueue.h"
#include "session/SessionEvents.h"
#include "session/SessionInterfaces.h"
#include "session/SessionTask.h"
#include "session/StreamRecord.h"

namespace {

using namespace orbel::abr;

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
    return 0;
  }

  std::deque<std::shared_ptr<SessionEvent>> events;
  std::vector<int32_t> codes;
  int32_t nowMs = 1000;

 private:
  std::string text_;
};

class Dropping : public DeliverySink {
 public:
  void deliver(std::shared_ptr<StreamOperation>) override {}
};

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// A VOD media playlist of `count` 2 s segments named <name>_<n>.ts.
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
    MediaStreamRequest request;
    request.services = &queue_;
    request.manifestUrl = request.resolvedUrl = std::string(kBase) + "master.m3u8";
    request.body = &body_;
    stream_ = std::make_shared<HlsStream>(request, nullptr, nullptr, &sink_);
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
  void answer(const EStartFragmentTransfer& request, size_t bytes, int32_t elapsedMs) {
    queue_.nowMs += elapsedMs;
    std::vector<uint8_t> data(bytes, 0xFF);
    StreamRecord slot(request.streamId);
    EFragmentPieceReceived piece;
    piece.requestContext = request.requester;
    piece.piece = {data.data(), static_cast<uint32_t>(data.size())};
    stream_->splitFragmentSamples(slot, piece);
    for (PreprocessEntry& entry : slot.entries)
      entry.sink->deliverEntry(0, entry.description, kNoMediaTime, 0, entry.data, entry.length);
    EFragmentTransferComplete done;
    request.requester->onFragmentComplete(done, 0, 0);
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
  MediaStreamRequest request;
  request.services = &queue_;
  request.manifestUrl = request.resolvedUrl = std::string(kBase) + "master.m3u8";
  request.body = &body_;
  stream_ = std::make_shared<HlsStream>(request, nullptr, &limits, &sink_);
  ASSERT_EQ(stream_->open(queue_.nowMs), 2);
  ASSERT_EQ(stream_->reload(queue_.nowMs), 3);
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
  MediaStreamRequest request;
  request.services = &queue_;
  request.manifestUrl = request.resolvedUrl = std::string(kBase) + "only.m3u8";
  request.body = &body_;
  stream_ = std::make_shared<HlsStream>(request, nullptr, nullptr, &sink_);
  ASSERT_EQ(stream_->open(queue_.nowMs), 2);
  ASSERT_EQ(stream_->reload(queue_.nowMs), 3);
  stream_->startPositioning(PositionRequest{});
  std::vector<std::string> files;
  for (auto segment = nextSegment(4, nullptr); segment; segment = nextSegment(4, nullptr)) {
    files.push_back(fileOf(*segment));
    answer(*segment, files.size() % 2 ? 100 : 10000000, 2000);
  }
  EXPECT_EQ(files, (std::vector<std::string>{"only_0.ts", "only_1.ts", "only_2.ts", "only_3.ts"}));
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

}  // namespace
