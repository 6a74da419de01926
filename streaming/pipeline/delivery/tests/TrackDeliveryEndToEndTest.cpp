// The origin's TS VOD through a track deliverer on its own thread into a recording host, fed
// by a small feeder that plays the HLS media stream's part: the chosen variant's segments and
// the audio rendition's, each a fragment with its track tag, posted to the deliverer's queue
// in the stream's order. The raw bytes after each start point join to exactly the segment's
// bytes per track, one start point per segment, the segment's first chunk due at the first
// time stamp that ffprobe reads (90 kHz), with rising chunk times.

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "DeliveryTestSupport.h"
#include "Ffprobe.h"
#include "SharedOrigin.h"
#include "delivery/TrackDeliverer.h"
#include "enginetest/HttpFetch.h"
#include "enginetest/StreamFixtures.h"
#include "pipeline/handlers/SegmentHandlerFactory.h"
#include "pipeline/handlers/SegmentTiming.h"

namespace {

using namespace orbel::abr;
using deliverytest::Bytes;

// Groups the raw bytes by the track tag of the fragment whose start point came last.
class TrackRecordingHost : public SessionCallbacks {
 public:
  struct Piece {
    uint16_t tag;
    Bytes bytes;
    std::vector<uint32_t> times;  // of each raw chunk
  };
  void startPoint(const DownloadedFragment* f) override {
    std::lock_guard lock(mutex_);
    pieces_.push_back(Piece{f ? f->trackTag() : uint16_t(0), {}, {}});
  }
  void rawData(const uint8_t* data, uint32_t length, uint32_t time) override {
    std::lock_guard lock(mutex_);
    if (pieces_.empty()) pieces_.push_back(Piece{0, {}, {}});
    pieces_.back().bytes.insert(pieces_.back().bytes.end(), data, data + length);
    pieces_.back().times.push_back(time);
    total_ += length;
    changed_.notify_all();
  }
  bool waitForBytes(uint64_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return total_ >= n; });
  }
  std::vector<Piece> pieces() {
    std::lock_guard lock(mutex_);
    return pieces_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Piece> pieces_;
  uint64_t total_ = 0;
};

struct Segment {
  std::string path;
  uint16_t tag;
  Bytes bytes;
};

std::vector<std::string> segmentsOf(const std::string& playlist) {
  std::vector<std::string> out;
  std::istringstream lines(enginetest::readText(enginetest::fixturePath(playlist)));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') out.push_back("hls/" + line);
  return out;
}

TEST(TrackDeliveryEndToEnd, OriginVodJoinsToTheVariantAndRenditionSegments) {
  enginetest::OriginServer& origin = tsreadtest::sharedOrigin();
  ASSERT_TRUE(origin.running());
  // The feeder: the master playlist's first variant and its audio rendition, segment by
  // segment in turn, as the stream interleaves its two tracks.
  const std::string master = enginetest::readText(enginetest::fixturePath("hls/master.m3u8"));
  ASSERT_NE(master.find("v0.m3u8"), std::string::npos);
  const auto video = segmentsOf("hls/v0.m3u8");
  const auto audio = segmentsOf("hls/v2.m3u8");
  ASSERT_GE(video.size(), 3u);
  ASSERT_GE(audio.size(), 3u);
  std::vector<Segment> order;
  for (size_t i = 0; i < std::max(video.size(), audio.size()); ++i) {
    if (i < video.size()) order.push_back({video[i], 1, {}});
    if (i < audio.size()) order.push_back({audio[i], 2, {}});
  }
  uint64_t total = 0;
  for (Segment& s : order) {
    s.bytes = enginetest::fetch(origin.url("/" + s.path)).body();
    ASSERT_GT(s.bytes.size(), 188u) << s.path;
    total += s.bytes.size();
  }

  deliverytest::Bench bench;
  TrackRecordingHost host;
  auto context = bench.context();
  context.callbacks = &host;
  orbel::abr::ItemQueue queue;  // the real notifier: the thread waits on it
  context.notifier = &queue;
  HostCallbackTable table;
  table.pidFilter = true;
  SessionParameters parameters;
  parameters.rawChunkParameter = 1500;
  TrackDeliverer d(context, table, parameters, nullptr);
  EXPECT_EQ(chooseDeliverer(table, 0), DelivererKind::kTrack);
  d.start();
  for (size_t i = 0; i < order.size(); ++i) {
    FragmentRequest request;
    request.trackTag = order[i].tag;
    request.uri = order[i].path;
    auto fragment = std::make_shared<DownloadedFragment>(request);
    ByteWindow window;
    window.first = {order[i].bytes.data(), uint32_t(order[i].bytes.size())};
    fragment->updateProgress(2, window, nullptr);
    fragment->setDuration(2000, 2);
    // As the stream does: the segment handler's parse gives the first time stamp.
    SegmentTiming timing;
    bool ok = false;
    makeSegmentHandler(0, nullptr)->parseTwoSpans(window.first, {}, timing, ok, false);
    ASSERT_TRUE(ok) << order[i].path;
    ASSERT_NE(timing.firstTimestamp, SegmentTiming::kNone);
    fragment->setFirstTimeStamp(timing.firstTimestamp);
    auto op = std::make_shared<SegmentMediaOperation>(StreamOperationKind::kMedia, fragment);
    op->setStartsSequence(i == 0);
    queue.push(op);
  }
  ASSERT_TRUE(host.waitForBytes(total));
  d.stop();

  const auto pieces = host.pieces();
  ASSERT_EQ(pieces.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i].path);
    EXPECT_EQ(pieces[i].tag, order[i].tag);
    EXPECT_TRUE(pieces[i].bytes == order[i].bytes);
    // The segment's first chunk is due at its first time stamp as ffprobe reads it (90 kHz),
    // and the chunks' times rise within the segment.
    const auto probed = tsreadtest::sectionsNamed(
        tsreadtest::ffprobe(enginetest::fixturePath(order[i].path), {"-show_entries", "packet=pts"}),
        "packet");
    ASSERT_FALSE(probed.empty());
    ASSERT_FALSE(pieces[i].times.empty());
    EXPECT_EQ(int64_t(pieces[i].times.front()), probed.front().number("pts"));
    for (size_t k = 1; k < pieces[i].times.size(); ++k)
      EXPECT_GE(pieces[i].times[k], pieces[i].times[k - 1]) << k;
    // Each track's segments follow one another.
    for (size_t k = i; k-- > 0;) {
      if (pieces[k].tag != pieces[i].tag) continue;
      EXPECT_GT(pieces[i].times.front(), pieces[k].times.back());
      break;
    }
  }
}

}  // namespace
