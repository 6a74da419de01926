// The DASH stream under a real session on the engine's manual clock, with real transfers from
// the test origin and a recording delivery side: the static template+timeline, single-file
// and SegmentBase presentations play to their end, each kind's initialisation segment first
// and then one operation per segment, whose joined bytes decode (ffmpeg -f framemd5) to the
// hashes of the files on the origin; the requests run index, initialisation, media; a static
// MPD is never reloaded; the origin's dynamic MPD is reloaded on its update period; the
// failure rules; the cap on index and initialisation bytes; trick play by pieces; the video
// following a scripted bitrate logic and thresholds narrowed mid-play across an ffmpeg-made
// ladder of three representations, a failed video segment, trick play, and a switch between
// SegmentBase representations.

#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "DashLadder.h"
#include "DashTransportStream.h"
#include "DashSessionRest.h"
#include "OriginSessionTest.h"
#include "dash/DashStream.h"
#include "enginetest/HttpFetch.h"
#include "enginetest/StreamFixtures.h"
#include "pipeline/DeliverySink.h"

namespace {

using namespace orbel::abr;

// One segment as the delivery side gets it.
struct Segment {
  explicit Segment(std::shared_ptr<SegmentMediaOperation> op)
      : op(std::move(op)), fragment(DashFragment::of(*this->op)) {}
  int64_t segmentNumber() const { return fragment->segmentNumber(); }
  const std::vector<uint8_t>& data() const { return fragment->data(); }
  const std::shared_ptr<const std::vector<uint8_t>>& initialisation() const {
    return fragment->initialisation();
  }
  const std::vector<std::shared_ptr<SubsampleMap>>& sampleMaps() const {
    return fragment->sampleMaps();
  }
  StreamOperationKind kind() const { return op->kind(); }
  const std::shared_ptr<DownloadedFragment>& downloaded() const { return op->fragment(); }
  std::shared_ptr<SegmentMediaOperation> op;
  const DashFragment* fragment;
};

class RecordingSink : public DeliverySink {
 public:
  void deliver(std::shared_ptr<StreamOperation> operation) override {
    operations_.add(std::move(operation));
  }
  std::vector<std::shared_ptr<StreamOperation>> operations() { return operations_.items(); }
  // The segments of a track kind, in order (the stream buffer's operations, whose kind is
  // the track kind).
  std::vector<std::shared_ptr<Segment>> ofKind(int32_t kind) {
    std::vector<std::shared_ptr<Segment>> out;
    for (const auto& op : operations()) {
      auto media = std::dynamic_pointer_cast<SegmentMediaOperation>(op);
      if (!media || !media->fragment() || media->isDurationOnly() ||
          std::dynamic_pointer_cast<DashMediaOperation>(op) ||
          static_cast<int32_t>(media->kind()) != kind)
        continue;
      out.push_back(std::make_shared<Segment>(media));
    }
    return out;
  }
  std::vector<std::shared_ptr<DashMediaOperation>> frames() {
    std::vector<std::shared_ptr<DashMediaOperation>> out;
    for (const auto& op : operations()) {
      auto dash = std::dynamic_pointer_cast<DashMediaOperation>(op);
      if (dash && dash->kind() == StreamOperationKind::kReturnedData) out.push_back(dash);
    }
    return out;
  }
  size_t durationOnly() {
    size_t n = 0;
    for (const auto& op : operations()) {
      auto media = std::dynamic_pointer_cast<SegmentMediaOperation>(op);
      if (media && media->isDurationOnly()) ++n;
    }
    return n;
  }
  void clear() { operations_.clear(); }

 private:
  sessiontest::RecordedList<std::shared_ptr<StreamOperation>> operations_;
};

class Listener : public DashStreamListener {
 public:
  void segmentFailed(int32_t kind, int32_t code, bool reported) override {
    failures_.add(code * (reported ? -1 : 1));
    (void)kind;
  }
  void liveEdgeReached(int64_t number) override { edges_.add(number); }
  // The thresholds: representations above `cap` bits per second are not allowed (0: all are).
  bool representationAllowed(const DashRepresentationEntry& entry) override {
    const uint64_t c = cap.load();
    return c == 0 || entry.bitrate <= c;
  }
  // A transport stream's program tracks: each offer's kinds are kept, and with `dropAudio`
  // its audio is left out.
  void programTracks(std::vector<TrackDescriptor>& tracks) override {
    std::vector<int32_t> kinds;
    for (TrackDescriptor& d : tracks) {
      kinds.push_back(d.selected ? d.kind : -1);
      if (dropAudio.load() && d.kind == 0) d.selected = 0;
    }
    programs_.add(std::move(kinds));
  }
  std::atomic<uint64_t> cap{0};
  std::atomic<bool> dropAudio{false};
  std::vector<std::vector<int32_t>> programs() { return programs_.items(); }
  std::vector<int32_t> failures() { return failures_.items(); }
  std::vector<int64_t> edges() { return edges_.items(); }

 private:
  sessiontest::RecordedList<int32_t> failures_;
  sessiontest::RecordedList<int64_t> edges_;
  sessiontest::RecordedList<std::vector<int32_t>> programs_;
};

class Level : public BufferLevelSource {
 public:
  int32_t bufferLevelMs() override { return level.load(); }
  int32_t maxBufferMs() override { return DashStreamSettings{}.maxBufferMs; }
  void resetForRepositioning() override { ++resets; }
  std::atomic<int32_t> resets{0};
  std::atomic<int32_t> level{0};
};

// Also keeps the slots the stream's document transfers were asked for on.
class CountingSession : public sessiontest::CountingSession {
 public:
  using sessiontest::CountingSession::CountingSession;
  void handleEvent(std::shared_ptr<SessionEvent> e) override {
    if (auto d = std::dynamic_pointer_cast<EStartDocumentTransfer>(e))
      documentSlots_.add(d->streamId);
    sessiontest::CountingSession::handleEvent(std::move(e));
  }
  std::vector<int32_t> documentSlots() { return documentSlots_.items(); }

 private:
  sessiontest::RecordedList<int32_t> documentSlots_;
};

// The initialisation segment the operations were parsed with, then their bytes.
std::vector<uint8_t> joined(const std::vector<std::shared_ptr<Segment>>& ops) {
  std::vector<uint8_t> out;
  if (!ops.empty() && ops.front()->initialisation()) out = *ops.front()->initialisation();
  for (const auto& op : ops) out.insert(out.end(), op->data().begin(), op->data().end());
  return out;
}


using enginetest::replaced;

// A bitrate logic that follows a script: the bitrate it wants after so many finished video
// segments (or, `byCalls`, at its so-many-th answer); at `capAt` segments it lowers the
// listener's thresholds to `cap`, as a page does during play. Runs on the session's worker;
// read after the end.
class ScriptedLogic : public BitrateLogic {
 public:
  ScriptedLogic(std::vector<uint64_t> wanted, Listener& thresholds, int capAt, uint64_t cap,
                bool byCalls = false)
      : wanted_(std::move(wanted)),
        thresholds_(thresholds),
        capAt_(capAt),
        cap_(cap),
        byCalls_(byCalls) {}
  void setRepresentations(const std::vector<BitrateOption>& list, const std::string&) override {
    std::lock_guard hold(mutex_);
    listSizes_.push_back(list.size());
    for (const BitrateOption& e : list) keys_[e.bitrate] = e.key;
  }
  void segmentMeasured(const std::string& key, uint64_t bytes, int32_t, int32_t, int32_t) override {
    std::lock_guard hold(mutex_);
    measured_.push_back({key, bytes});
    if (static_cast<int>(measured_.size()) == capAt_) thresholds_.cap = cap_;
  }
  BitrateChoice choice(const SharedTransferBlock&, bool tuned, int32_t& windowMs) override {
    std::lock_guard hold(mutex_);
    windowMs = 0;
    tunedAnswers_ += tuned ? 1 : 0;
    const size_t m = std::min(byCalls_ ? calls_++ : measured_.size(), wanted_.size() - 1);
    BitrateChoice out;
    out.key = keys_[wanted_[m]];
    return out;
  }
  std::vector<size_t> listSizes() {
    std::lock_guard hold(mutex_);
    return listSizes_;
  }
  std::vector<std::pair<std::string, uint64_t>> measured() {
    std::lock_guard hold(mutex_);
    return measured_;
  }
  void setWanted(std::vector<uint64_t> wanted) {
    std::lock_guard hold(mutex_);
    wanted_ = std::move(wanted);
  }
  std::string keyOf(uint64_t bitrate) {
    std::lock_guard hold(mutex_);
    return keys_[bitrate];
  }

 private:
  std::mutex mutex_;
  std::vector<uint64_t> wanted_;
  Listener& thresholds_;
  int capAt_;
  uint64_t cap_;
  bool byCalls_;
  size_t calls_ = 0;
  std::map<uint64_t, std::string> keys_;
  std::vector<size_t> listSizes_;
  std::vector<std::pair<std::string, uint64_t>> measured_;
  int tunedAnswers_ = 0;
};

class DashSessionTest : public sessiontest::OriginSessionTest<CountingSession> {
 protected:
  void configure(AbrSession::Setup& setup) override {
    setup.parts.streams = &factory_;
    setup.statusSink = &codes_;
  }
  struct Served {
    std::string path;
    std::string range;
  };
  std::vector<Served> served(const std::string& prefix) {
    std::vector<Served> out;
    for (const auto& e : origin_->requestLog())
      if (e.path.rfind(prefix, 0) == 0) out.push_back({e.path, e.range});
    return out;
  }
  int64_t originClock() {
    const std::vector<uint8_t> body = enginetest::fetch(origin_->url("/_control/clock")).body();
    return std::stoll(std::string(body.begin(), body.end()));
  }
  size_t servedCount(const std::string& path) {
    size_t n = 0;
    for (const auto& e : origin_->requestLog()) n += e.path == path;
    return n;
  }

  RecordingSink sink_;
  Listener listener_;
  DashStreamFactory factory_{&sink_, &listener_};
  sessiontest::RecordingStatusSink codes_;
};

TEST_F(DashSessionTest, StaticPresentationsPlayToTheEndAndDecodeToTheSourceFrames) {
  struct Kind {
    int32_t kind;
    std::vector<std::string> files;  // the origin's files whose frames the kind must give
    size_t segments;
  };
  struct Case {
    const char* mpd;
    std::vector<Kind> kinds;
    const char* groups;
  } cases[] = {
      {"/dash/timeline.mpd",
       {{1,
         {"dash/timeline/init-stream0.m4s", "dash/timeline/chunk-stream0-00001.m4s",
          "dash/timeline/chunk-stream0-00002.m4s", "dash/timeline/chunk-stream0-00003.m4s"},
         3},
        {0,
         {"dash/timeline/init-stream1.m4s", "dash/timeline/chunk-stream1-00001.m4s",
          "dash/timeline/chunk-stream1-00002.m4s", "dash/timeline/chunk-stream1-00003.m4s",
          "dash/timeline/chunk-stream1-00004.m4s"},
         4}},
       "=av=av=ava."},
      {"/dash/single.mpd",
       {{1, {"dash/single/manifest-stream0.mp4"}, 3}, {0, {"dash/single/manifest-stream1.mp4"}, 4}},
       "=av=av=ava."},
      // One segment per reference of the file's sidx.
      {"/dash/base.mpd", {{1, {"dash/base.mp4"}, 6}}, "=v=v=v=v=v=v."},
  };
  int ends = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mpd);
    sink_.clear();
    origin_->resetLog();
    session_->setUrl(origin_->url(c.mpd));
    ASSERT_TRUE(waitForState("SeekableIdleState"));
    ++ends;
    for (const Kind& k : c.kinds) {
      SCOPED_TRACE(k.kind);
      const auto ops = sink_.ofKind(k.kind);
      // One operation per segment in order, each parsed after the representation's
      // initialisation segment (one cached copy for all).
      ASSERT_EQ(ops.size(), k.segments);
      ASSERT_NE(ops[0]->initialisation(), nullptr);
      for (size_t i = 0; i < ops.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ops[i]->segmentNumber(), static_cast<int64_t>(i));
        EXPECT_EQ(static_cast<int32_t>(ops[i]->kind()), k.kind);  // as the stream buffer's
        EXPECT_EQ(ops[i]->initialisation(), ops[0]->initialisation());
        // The operation's fragment reads the same bytes, and its document is parsed.
        EXPECT_EQ(ops[i]->downloaded()->pieceReader().whole().size(), ops[i]->data().size());
        EXPECT_EQ(ops[i]->downloaded()->receivedBytes(), ops[i]->data().size());
        EXPECT_NE(ops[i]->downloaded()->isoDocument(), nullptr);
        EXPECT_TRUE(ops[i]->downloaded()->isComplete());
      }
      const std::string ours = enginetest::writeTempFile(joined(ops), ".mp4");
      const std::string theirs =
          enginetest::writeTempFile(sessiontest::joinedFixtures(k.files), ".mp4");
      const std::string expected = sessiontest::frameHashes(theirs);
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(sessiontest::frameHashes(ours), expected);
    }
    // Grouped through the stream buffer: each group's byte adjustment (=), the audio that
    // covers its video segment, the video segment; the audio past the last video segment, the
    // end marker (.).
    std::string order;
    for (const auto& op : sink_.operations()) {
      auto media = std::dynamic_pointer_cast<SegmentMediaOperation>(op);
      if (!media) {
        order += "=";
      } else if (!media->fragment()) {
        order += ".";
      } else {
        order += static_cast<int32_t>(media->kind()) == 1 ? "v" : "a";
      }
    }
    EXPECT_EQ(order, c.groups);
    EXPECT_EQ(sink_.durationOnly(), 0u);
    EXPECT_TRUE(codes_.codes().empty());
  }
  EXPECT_EQ(session_->count("EEndOfStream"), ends);
}

TEST_F(DashSessionTest, RequestsRunIndexInitialisationMediaAndTheCacheServesTheNextSegments) {
  session_->setUrl(origin_->url("/dash/base.mpd"));
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  // The MPD names the index range, then the initialisation range, then the sidx's segments.
  const std::string mpd = enginetest::readText(enginetest::fixturePath("dash/base.mpd"));
  const size_t at = mpd.find("indexRange=\"") + 12;
  const std::string index = mpd.substr(at, mpd.find('"', at) - at);
  const size_t iat = mpd.find("range=\"", mpd.find("<Initialization")) + 7;
  const std::string init = mpd.substr(iat, mpd.find('"', iat) - iat);
  const auto log = served("/dash/base.mp4");
  ASSERT_EQ(log.size(), 2u + 6u);
  EXPECT_EQ(log[0].range, "bytes=" + index);
  EXPECT_EQ(log[1].range, "bytes=" + init);
  for (size_t i = 2; i < log.size(); ++i) EXPECT_NE(log[i].range, "bytes=" + init);
  // A template presentation: each kind's initialisation segment once for all its segments.
  origin_->resetLog();
  session_->setUrl(origin_->url("/dash/timeline.mpd"));
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  EXPECT_EQ(servedCount("/dash/timeline/init-stream0.m4s"), 1u);
  EXPECT_EQ(servedCount("/dash/timeline/init-stream1.m4s"), 1u);
  EXPECT_EQ(servedCount("/dash/timeline/chunk-stream0-00003.m4s"), 1u);
  auto stream = factory_.lastStream();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->initialisationsCached(), 2u);
}

TEST_F(DashSessionTest, AStaticMpdIsNeverReloaded) {
  session_->setUrl(origin_->url("/dash/timeline.mpd"));
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  // 40 s of the session clock after the end.
  ASSERT_NO_FATAL_FAILURE(dashtest::advanceAtRest(clock_, *origin_, 40, 1000));
  EXPECT_EQ(state(), "SeekableIdleState");
  EXPECT_EQ(servedCount("/dash/timeline.mpd"), 1u);
  EXPECT_EQ(session_->count("EStartDocumentTransfer"), 0);
}

// The walk asks for the number after the newest one listed as soon as it is due, before a
// reload lists it: the origin's 404 refreshes the MPD at once and the number is asked for
// again after the retry delay, never sooner, until it is there.
TEST_F(DashSessionTest, TheDynamicMpdIsReloadedAndItsUnlistedNextNumberAskedForUntilItIsThere) {
  // The origin's live MPD lists the segments that have ended by its clock (the first at 0);
  // both clocks move together, 50 ms at a time.
  origin_->advanceClock(-originClock());
  const std::string mpd = "/live/dash/timeline.mpd";
  session_->setUrl(origin_->url(mpd));
  // The first video segment is in (its group waits for the audio that covers it).
  ASSERT_TRUE(
      waitFor([&] { return servedCount("/live/dash/timeline/chunk-stream0-00001.m4s") == 1; }));
  // Each look moves both on; the steps are not waited to rest: the session meets the edge's
  // moves as they come. (Stepped at rest, the check can be met while an answer still sits in
  // the kernel on its way to the session's client, so the loop keeps this pacing.)
  int32_t elapsed = 0;
  testclock::waitUntil(
      [&] {
        if (sink_.ofKind(1).size() >= 3) return true;
        clock_.advance(50);
        origin_->advanceClock(50);
        elapsed += 50;
        return false;
      },
      std::chrono::milliseconds(30000), std::chrono::milliseconds(5));
  ASSERT_EQ(sink_.ofKind(1).size(), 3u);
  // What follows reads the origin's log and the session's reloads together, once every reload
  // asked for was served and the session is at rest (the wait is a guard against a hang, its
  // end checked below).
  decltype(origin_->requestLog()) log;
  decltype(session_->documentSlots()) slots;
  size_t servedMpds = 0;
  testclock::waitUntil([&] {
    slots = session_->documentSlots();
    log = origin_->requestLog();
    servedMpds = static_cast<size_t>(
        std::count_if(log.begin(), log.end(), [&](const auto& e) { return e.path == mpd; }));
    return servedMpds == slots.size() + 1 &&
           dashtest::sessionAtRest(clock_, *origin_);
  });
  // Video segment k (from 1) ends, and is listed, at 2000 k ms of the origin's clock; the
  // first is listed from the start.
  auto listedAt = [](int k) { return k == 1 ? 0 : 2000 * k; };
  auto videoNumber = [](const std::string& path) {
    const std::string stem = "/live/dash/timeline/chunk-stream0-";
    return path.rfind(stem, 0) == 0 ? std::atoi(path.c_str() + stem.size()) : 0;
  };
  size_t earlyAsks = 0;
  size_t mediaAsks = 0;
  std::set<std::string> mediaPaths;
  std::map<std::string, size_t> lastEarlyAsk;  // path: log index
  for (size_t i = 0; i < log.size(); ++i) {
    const auto& e = log[i];
    if (e.path.rfind("/live/dash/timeline/chunk-", 0) == 0) {
      ++mediaAsks;
      mediaPaths.insert(e.path);
    }
    const int k = videoNumber(e.path);
    if (k < 2 || k > 3 || e.clockMs >= listedAt(k)) continue;
    ++earlyAsks;
    // Between two asks of one unlisted segment the MPD was asked for again.
    const auto before = lastEarlyAsk.find(e.path);
    if (before != lastEarlyAsk.end()) {
      bool refreshed = false;
      for (size_t j = before->second + 1; j < i; ++j) refreshed |= log[j].path == mpd;
      EXPECT_TRUE(refreshed) << e.path << " at " << e.clockMs;
    }
    lastEarlyAsk[e.path] = i;
  }
  EXPECT_GE(earlyAsks, 2u);  // the second and the third video segment, each before its time
  // A retry waits the retry delay; a first ask goes at once.
  for (int32_t d : session_->delays("EStartFragmentTransfer"))
    EXPECT_TRUE(d == 0 || d == kDashRetryDelayMs) << d;
  // One reload per update period (PT2S), and at most one more after each ask that failed.
  EXPECT_GE(servedMpds, static_cast<size_t>(elapsed / 2000));
  EXPECT_LE(servedMpds,
            1 + static_cast<size_t>(elapsed / 2000) + (mediaAsks - mediaPaths.size()));
  // The reload's wakes come within the period; each reload runs on the subtitle slot, which
  // no walk of this presentation uses, so it never meets a media transfer.
  for (int32_t delay : session_->delays("EDispatchFrame")) {
    EXPECT_GT(delay, 0);
    EXPECT_LE(delay, 2000);
  }
  EXPECT_FALSE(session_->delays("EDispatchFrame").empty());
  EXPECT_EQ(slots.size(), servedMpds - 1);
  for (int32_t slot : slots) EXPECT_EQ(slot, 2);
  const auto video = sink_.ofKind(1);
  std::vector<int64_t> numbers;
  for (const auto& op : video) numbers.push_back(op->segmentNumber());
  EXPECT_EQ(numbers, (std::vector<int64_t>{0, 1, 2}));
  // Each video segment once from the time it is listed.
  for (int n = 1; n <= 3; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "/live/dash/timeline/chunk-stream0-%05d.m4s", n);
    size_t listedAsks = 0;
    for (const auto& e : log) listedAsks += e.path == name && e.clockMs >= listedAt(n);
    EXPECT_EQ(listedAsks, 1u) << name;
  }
  const std::string ours = enginetest::writeTempFile(joined(video), ".mp4");
  const std::string theirs = enginetest::writeTempFile(
      sessiontest::joinedFixtures(
          {"dash/timeline/init-stream0.m4s", "dash/timeline/chunk-stream0-00001.m4s",
           "dash/timeline/chunk-stream0-00002.m4s", "dash/timeline/chunk-stream0-00003.m4s"}),
      ".mp4");
  EXPECT_EQ(sessiontest::frameHashes(ours), sessiontest::frameHashes(theirs));
  // Live catch-up: a request at the newest segment a reload listed, or past it (the last
  // listed is 2, the number after it 3).
  const auto edges = listener_.edges();
  ASSERT_FALSE(edges.empty());
  EXPECT_GE(edges.back(), 2);
  EXPECT_LE(edges.back(), 3);
  EXPECT_EQ(session_->count("EEndOfStream"), 0);
  EXPECT_TRUE(codes_.codes().empty());
}

TEST_F(DashSessionTest, ADynamicMissingSegmentThatTheMpdListsIsPassedOverAndAMissingInitIsRetried) {
  origin_->advanceClock(-originClock() + 6000);  // every segment listed
  const std::string text =
      replaced(enginetest::readText(enginetest::fixturePath("dash/timeline.mpd")),
               "<BaseURL>timeline/</BaseURL>", "<BaseURL>/dash/timeline/</BaseURL>");
  // Every media segment missing: each is listed, so each is passed over, never asked again.
  sessiontest::writeFixture("failing/dash-missing-media.mpd",
               replaced(text, "media=\"chunk-stream$RepresentationID$",
                        "media=\"/status/404/dash/timeline/chunk-stream$RepresentationID$"));
  session_->setUrl(origin_->url("/live/failing/dash-missing-media.mpd"));
  // A video segment passed over is a duration-only operation of its group.
  // Of the three listed video segments (the fourth, past the timeline, is asked for until a
  // reload lists it, as is the audio's fifth).
  auto pastTheTimeline = [](const std::string& path) {
    return path.find("stream0-00004.m4s") != std::string::npos ||
           path.find("stream1-00005.m4s") != std::string::npos;
  };
  auto asked = [&] {
    size_t n = 0;
    for (const auto& e : origin_->requestLog())
      n += e.path.rfind("/status/404/dash/timeline/chunk-stream0", 0) == 0 &&
           !pastTheTimeline(e.path);
    return n;
  };
  ASSERT_TRUE(waitFor([&] { return asked() >= 2 && sink_.durationOnly() == asked(); }, 50))
      << state() << " asked " << asked() << " passed over " << sink_.durationOnly() << " of "
      << sink_.operations().size();
  // 1.5 s more: no segment is asked for again.
  ASSERT_NO_FATAL_FAILURE(dashtest::advanceAtRest(clock_, *origin_, 30, 50));
  std::map<std::string, int> perPath;
  for (const auto& e : origin_->requestLog())
    if (e.path.rfind("/status/404/", 0) == 0 && !pastTheTimeline(e.path)) ++perPath[e.path];
  for (const auto& [path, n] : perPath) EXPECT_EQ(n, 1) << path;
  // A segment asked for in the last step may have its answer still on the way to the session
  // (rest sees the threads asleep while the reply waits in a socket): it is passed over once
  // the answer is read.
  EXPECT_TRUE(testclock::waitUntil([&] { return sink_.durationOnly() == asked(); }))
      << "asked " << asked() << " passed over " << sink_.durationOnly();
  EXPECT_TRUE(codes_.codes().empty());  // a dynamic presentation raises nothing
  for (int32_t f : listener_.failures()) EXPECT_EQ(f, 16);
  session_->stop(nullptr, true, true, false, Ticket());
  ASSERT_TRUE(waitForState("IdleState"));

  // A missing initialisation segment is asked for again after 1000 ms each time.
  origin_->resetLog();
  const size_t delaysBefore = session_->delays("EStartFragmentTransfer").size();
  sessiontest::writeFixture("failing/dash-missing-init.mpd",
               replaced(text, "initialization=\"init-stream", "initialization=\"gone-init-stream"));
  session_->setUrl(origin_->url("/live/failing/dash-missing-init.mpd"));
  const std::string gone = "/dash/timeline/gone-init-stream0.m4s";
  ASSERT_TRUE(waitFor([&] { return servedCount(gone) >= 4; }, 50)) << [&] {
    std::string text = state() + "\n";
    for (const auto& e : origin_->requestLog()) text += e.path + "\n";
    for (int32_t d : session_->delays("EStartFragmentTransfer")) text += std::to_string(d) + " ";
    for (int32_t f : listener_.failures()) text += "f" + std::to_string(f) + " ";
    return text;
  }();
  auto delays = session_->delays("EStartFragmentTransfer");
  delays.erase(delays.begin(), delays.begin() + long(delaysBefore));
  ASSERT_GE(delays.size(), 3u);
  for (int32_t d : delays) EXPECT_EQ(d, kDashRetryDelayMs);
  EXPECT_TRUE(sink_.operations().empty() || sink_.ofKind(1).empty());

  // A new position while a retry waits: the replaced walk's request never runs, so it holds no
  // slot; the reloads and the new walk's retries go on.
  clock_.advance(500);
  auto seek = std::make_shared<ExSeekRequest>();
  seek->position = 0;
  session_->handleEvent(seek);
  const size_t reloads = servedCount("/live/failing/dash-missing-init.mpd");
  const size_t retries = servedCount(gone);
  ASSERT_TRUE(waitFor(
      [&] {
        return servedCount("/live/failing/dash-missing-init.mpd") >= reloads + 3 &&
               servedCount(gone) >= retries + 3;
      },
      50))
      << state() << " reloads " << servedCount("/live/failing/dash-missing-init.mpd") << " retries "
      << servedCount(gone);
}

// A timeline that lists far more than the origin has (S@r=20, every segment missing):
// each segment passed over waits longer than the one before, and the budget's last one ends
// the presentation as bad media (5, fatal: the element does not answer 1), with no loop that
// keeps asking the origin.
TEST_F(DashSessionTest, ARunOfMissingSegmentsBacksOffAndEndsInBadMedia) {
  const std::string text =
      replaced(enginetest::readText(enginetest::fixturePath("dash/timeline.mpd")),
               "<BaseURL>timeline/</BaseURL>", "<BaseURL>/dash/timeline/</BaseURL>");
  sessiontest::writeFixture(
      "failing/dash-endless.mpd",
      replaced(
          replaced(text, "<S t=\"0\" d=\"25600\" r=\"2\" />", "<S t=\"0\" d=\"25600\" r=\"20\" />"),
          "media=\"chunk-stream$RepresentationID$",
          "media=\"/status/404/dash/timeline/chunk-stream$RepresentationID$"));
  // r="1000000000": the MPD itself is refused at the tune (a clear status, nothing fetched).
  sessiontest::writeFixture(
      "failing/dash-huge-repeat.mpd",
      replaced(replaced(text, "<S t=\"0\" d=\"25600\" r=\"2\" />",
                        "<S t=\"0\" d=\"25600\" r=\"1000000000\" />"),
               "media=\"chunk-stream$RepresentationID$",
               "media=\"/status/404/dash/timeline/chunk-stream$RepresentationID$"));
  session_->setUrl(origin_->url("/failing/dash-huge-repeat.mpd"));
  ASSERT_TRUE(waitFor([&] { return !codes_.codes().empty(); }, 100)) << state();
  ASSERT_NO_FATAL_FAILURE(dashtest::advanceAtRest(clock_, *origin_, 20, 500));
  EXPECT_EQ(codes_.codes().size(), 1u);
  for (const auto& e : origin_->requestLog())
    EXPECT_EQ(e.path.find("chunk-stream"), std::string::npos) << e.path;
  session_->stop(nullptr, true, true, false, Ticket());
  ASSERT_TRUE(waitForState("IdleState"));
  codes_.clear();
  origin_->resetLog();

  // r="20": 21 segments listed where the origin has none.
  session_->setUrl(origin_->url("/failing/dash-endless.mpd"));
  ASSERT_TRUE(waitFor([&] { return !codes_.codes().empty(); }, 100)) << state();
  EXPECT_EQ(codes_.codes(), std::vector<int32_t>{kDashBadMediaCode}) << [&] {
    std::string text;
    for (const auto& e : origin_->requestLog()) text += e.path + "\n";
    return text;
  }();
  auto videoAsks = [&] {
    size_t n = 0;
    for (const auto& e : origin_->requestLog())
      n += e.path.rfind("/status/404/dash/timeline/chunk-stream0", 0) == 0;
    return n;
  };
  EXPECT_EQ(videoAsks(), static_cast<size_t>(kDashPassOverBudget));
  // The waits before the video's requests: none for the first two, then 250 ms doubling.
  std::vector<int32_t> waits;
  for (int32_t d : session_->delays("EStartFragmentTransfer")) waits.push_back(d);
  for (int32_t n = 2; n < kDashPassOverBudget; ++n)
    EXPECT_NE(std::find(waits.begin(), waits.end(), dashPassOverDelayMs(n)), waits.end()) << n;
  // Nothing more is asked for however long the session runs on.
  ASSERT_NO_FATAL_FAILURE(dashtest::advanceAtRest(clock_, *origin_, 40, 500));
  EXPECT_EQ(videoAsks(), static_cast<size_t>(kDashPassOverBudget));
  EXPECT_EQ(codes_.codes().size(), 1u);
}

// The audio follows the held video: of the timeline presentation's audio (segments starting at
// 0, 1.984, 3.989 and 5.994 s) only those that start within one video segment's span (2 s) past
// the end of the newest video segment asked for (the first, ending at 2 s) are asked for; the
// last waits for the video's second segment.
TEST_F(DashSessionTest, AFullBufferHoldsTheVideoBehindAnOffPeriodOrTheNextReloadAndTheAudioWithIt) {
  Level level;
  factory_.setBufferLevel(&level);
  // 1 ms above the maximum (30000 ms): the next video transfer waits 501 ms.
  level.level = 30001;
  session_->setUrl(origin_->url("/dash/timeline.mpd"));
  ASSERT_TRUE(waitFor([&] {
    return sink_.ofKind(1).size() == 1 &&
           servedCount("/dash/timeline/chunk-stream1-00003.m4s") == 1;
  }));
  ASSERT_TRUE(waitFor([&] { return !session_->delays("ENetworkOffPeriod").empty(); }));
  EXPECT_EQ(session_->delays("ENetworkOffPeriod"), std::vector<int32_t>{501});
  EXPECT_EQ(servedCount("/dash/timeline/chunk-stream0-00002.m4s"), 0u);
  // The last audio segment is not asked for while the video is held (a free walk asks for it
  // right after the third): none by the time the session has come to rest.
  ASSERT_NO_FATAL_FAILURE(dashtest::waitForRest(clock_, *origin_));
  EXPECT_EQ(servedCount("/dash/timeline/chunk-stream1-00004.m4s"), 0u);
  level.level = 0;
  ASSERT_NO_FATAL_FAILURE(dashtest::advanceAtRest(clock_, *origin_, 1, 500));
  EXPECT_EQ(servedCount("/dash/timeline/chunk-stream0-00002.m4s"), 0u);
  EXPECT_EQ(servedCount("/dash/timeline/chunk-stream1-00004.m4s"), 0u);
  clock_.advance(1);
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  EXPECT_EQ(sink_.ofKind(1).size(), 3u);
  EXPECT_EQ(session_->delays("ENetworkOffPeriod").size(), 1u);
  for (const char* audio : {"/dash/timeline/chunk-stream1-00001.m4s",
                            "/dash/timeline/chunk-stream1-00002.m4s",
                            "/dash/timeline/chunk-stream1-00003.m4s",
                            "/dash/timeline/chunk-stream1-00004.m4s"})
    EXPECT_EQ(servedCount(audio), 1u) << audio;

  // On a dynamic presentation a wait that reaches the next reload (PT2S) becomes that reload.
  origin_->advanceClock(-originClock() + 4000);  // two segments listed
  sink_.clear();
  origin_->resetLog();
  level.level = 30000 + 5000;
  const size_t offPeriods = session_->delays("ENetworkOffPeriod").size();
  session_->setUrl(origin_->url("/live/dash/timeline.mpd"));
  ASSERT_TRUE(waitFor([&] { return sink_.ofKind(1).size() >= 1; }));
  ASSERT_TRUE(waitFor([&] { return servedCount("/live/dash/timeline.mpd") == 2; }, 50));
  EXPECT_EQ(session_->delays("ENetworkOffPeriod").size(), offPeriods);
  EXPECT_EQ(sink_.ofKind(1).size(), 1u);  // still held back
  level.level = 0;
  ASSERT_TRUE(waitFor([&] { return sink_.ofKind(1).size() >= 2; }, 50));
  factory_.setBufferLevel(nullptr);
}

TEST_F(DashSessionTest, IndexAndInitialisationBytesBeyond64MiBFailAsTooLarge) {
  // A SegmentBase whose index range runs past the limit; without it the index would be
  // refused as unparsable (11) after the whole range had been held.
  const std::string big = enginetest::fixturesRoot() + "/failing/big.mp4";
  enginetest::runProgram({"mkdir", "-p", enginetest::fixturesRoot() + "/failing"});
  enginetest::runProgram({"truncate", "-s", std::to_string((65u << 20)), big});
  sessiontest::writeFixture("failing/big.mpd",
               R"(<?xml version="1.0" encoding="utf-8"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" profiles="urn:mpeg:dash:profile:isoff-on-demand:2011"
     type="static" mediaPresentationDuration="PT6.0S" minBufferTime="PT2.0S">
  <Period id="0" start="PT0.0S">
    <AdaptationSet id="0" contentType="video" mimeType="video/mp4">
      <Representation id="0" codecs="avc1.42c00d" bandwidth="800000" width="320" height="240">
        <BaseURL>big.mp4</BaseURL>
        <SegmentBase indexRange="0-68157439"><Initialization range="0-99"/></SegmentBase>
      </Representation>
    </AdaptationSet>
  </Period>
</MPD>
)");
  session_->setUrl(origin_->url("/failing/big.mpd"));
  ASSERT_TRUE(waitFor([&] { return !codes_.codes().empty(); }));
  // Past the transfers' body limit: the unsupported-media status, as for a segment too large.
  EXPECT_EQ(codes_.codes(), std::vector<int32_t>{5});
  EXPECT_EQ(listener_.failures(), std::vector<int32_t>{-5});
  EXPECT_EQ(servedCount("/failing/big.mp4"), 1u);
  EXPECT_TRUE(sink_.operations().empty());
}

TEST_F(DashSessionTest, AProtectedPresentationsSegmentsCarryAMapPerSampleWithTheMpdsKey) {
  session_->setUrl(origin_->url("/dash/drm/dash.mpd"));
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  const auto ops = sink_.ofKind(1);
  ASSERT_EQ(ops.size(), 5u);
  // cenc:default_KID="4060a865-8878-4267-9cbf-91ae5bae1e72"
  const uint8_t kid[16] = {0x40, 0x60, 0xa8, 0x65, 0x88, 0x78, 0x42, 0x67,
                           0x9c, 0xbf, 0x91, 0xae, 0x5b, 0xae, 0x1e, 0x72};
  for (size_t i = 0; i < ops.size(); ++i) {
    SCOPED_TRACE(i);
    // 4 s at 24 frames per second.
    ASSERT_EQ(ops[i]->sampleMaps().size(), 96u);
    for (const auto& map : ops[i]->sampleMaps()) {
      ASSERT_NE(map, nullptr);
      EXPECT_TRUE(std::equal(kid, kid + 16, map->protection.kid.begin()));
      EXPECT_EQ(map->protection.ivLength, 8u);
      EXPECT_FALSE(map->entries().empty());
    }
  }
  EXPECT_TRUE(codes_.codes().empty());
}

TEST_F(DashSessionTest, TrickPlayFetchesTheHeadThenTheIndexRangesAndDispatchesFrames) {
  session_->setUrl(origin_->url("/dash/single.mpd"));
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  struct Case {
    int32_t speed;
    int32_t position;
    std::vector<int64_t> segments;  // in the order they are fetched
  } cases[] = {
      {4000, 0, {0, 1, 2}}, {500, 0, {0, 1, 2}}, {-500, 5000, {2, 1, 0}}, {-4000, 5000, {2, 1, 0}}};
  // The video segments' ranges as the MPD gives them.
  const uint64_t starts[] = {826, 181466, 380070};
  const uint64_t ends[] = {181465, 380069, 573871};
  int ends_seen = session_->count("EEndOfStream");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    sink_.clear();
    origin_->resetLog();
    const size_t delaysBefore = session_->delays("EDispatchFrame").size();
    auto seek = std::make_shared<ExSeekRequest>();
    seek->position = c.position;
    seek->reference.value = c.speed;
    seek->reference.kind = 2;
    session_->handleEvent(seek);
    ASSERT_TRUE(waitFor(
        [&] {
          return session_->count("EEndOfStream") == ends_seen + 1 && state() == "SeekableIdleState";
        },
        50));
    ++ends_seen;
    const auto log = served("/dash/single/manifest-stream0.mp4");
    // Per segment: bytes 0-499 first, then the rest its index lists (from byte 500 on).
    ASSERT_EQ(log.size(), 2 * c.segments.size());
    for (size_t i = 0; i < c.segments.size(); ++i) {
      const size_t s = static_cast<size_t>(c.segments[i]);
      EXPECT_EQ(log[2 * i].range,
                "bytes=" + std::to_string(starts[s]) + "-" + std::to_string(starts[s] + 499));
      EXPECT_EQ(log[2 * i + 1].range,
                "bytes=" + std::to_string(starts[s] + 500) + "-" + std::to_string(ends[s]));
    }
    EXPECT_TRUE(served("/dash/single/manifest-stream1.mp4").empty());  // no audio
    const auto frames = sink_.frames();
    ASSERT_GE(frames.size(), c.segments.size());
    EXPECT_TRUE(frames.front()->isFirstFrame());
    std::vector<int64_t> order;
    for (const auto& f : frames) {
      EXPECT_FALSE(f->data().empty());
      EXPECT_NE(f->initialisation(), nullptr);
      EXPECT_EQ(f->storedValue(), kDashTrickFrameValue);
      EXPECT_EQ(f->playRate(), c.speed);
      EXPECT_GE(f->frameIndex(), 0);
      if (order.empty() || order.back() != f->segmentNumber()) order.push_back(f->segmentNumber());
    }
    EXPECT_EQ(order, c.segments);
    // Frames are paced at max(40, d / c / factor) with d = 2000 ms and c at least 1.
    const int32_t bound = trickFrameIntervalMs(40, 2000, 1, c.speed);
    const auto delays = session_->delays("EDispatchFrame");
    for (size_t i = delaysBefore; i < delays.size(); ++i) {
      const int32_t d = delays[i];
      EXPECT_GT(d, 0);
      EXPECT_LE(d, bound);
    }
    EXPECT_TRUE(codes_.codes().empty());
  }
}

TEST_F(DashSessionTest, TheNextVideoSegmentFollowsAChangedChoiceAndThresholdsNarrowedMidPlay) {
  const std::string ladder = dashtest::makeLadder();
  ASSERT_FALSE(ladder.empty()) << "ffmpeg could not make the DASH ladder";
  using dashtest::kLadder;
  // The choice after 0, 1, 2, 3 finished video segments: the top (as tuned), the lowest twice,
  // the top; from the fourth on the thresholds allow 500 kbit/s at most, which bounds the
  // top to the middle representation.
  ScriptedLogic logic({1500000, 150000, 150000, 1500000}, listener_, 4, 500000);
  factory_.setBitrateLogic(&logic);
  session_->setUrl(origin_->url("/dash-ladder/ladder.mpd"));
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  factory_.setBitrateLogic(nullptr);
  const int played[dashtest::kLadderSegments] = {0, 2, 2, 0, 1, 1, 1, 1, 1, 1, 1, 1};  // rungs

  // Each video segment is the chosen representation's file, parsed with that representation's
  // initialisation segment, and carries its bitrate (the played bitrate the page is told of).
  const auto video = sink_.ofKind(1);
  ASSERT_EQ(video.size(), size_t{dashtest::kLadderSegments});
  for (int i = 0; i < dashtest::kLadderSegments; ++i) {
    SCOPED_TRACE(i);
    const dashtest::LadderRung& rung = kLadder[played[i]];
    EXPECT_EQ(video[i]->segmentNumber(), i);
    EXPECT_EQ(video[i]->data(), enginetest::readFile(enginetest::fixturePath(
                                    dashtest::ladderChunk(rung.representation, i).substr(1))));
    ASSERT_NE(video[i]->initialisation(), nullptr);
    EXPECT_EQ(*video[i]->initialisation(),
              enginetest::readFile(
                  enginetest::fixturePath(dashtest::ladderInit(rung.representation).substr(1))));
    EXPECT_EQ(video[i]->downloaded()->bitrate(), uint64_t(rung.bitrate));
  }
  // The audio is untouched: its one representation, every segment once.
  const auto audio = sink_.ofKind(0);
  ASSERT_EQ(audio.size(), size_t{dashtest::kLadderSegments});
  for (int i = 0; i < dashtest::kLadderSegments; ++i)
    EXPECT_EQ(audio[i]->data(),
              enginetest::readFile(enginetest::fixturePath(dashtest::ladderChunk(3, i).substr(1))));

  // The requests: each initialisation segment once, just before the first segment of its
  // representation; no video segment asked for twice or from another representation.
  std::vector<std::string> asked;
  for (const auto& e : origin_->requestLog())
    if (e.path.rfind("/dash-ladder/", 0) == 0 && e.path.find("stream3") == std::string::npos &&
        e.path != "/dash-ladder/ladder.mpd")
      asked.push_back(e.path);
  std::vector<std::string> expected = {dashtest::ladderInit(0),     dashtest::ladderChunk(0, 0),
                                       dashtest::ladderInit(2),     dashtest::ladderChunk(2, 1),
                                       dashtest::ladderChunk(2, 2), dashtest::ladderChunk(0, 3),
                                       dashtest::ladderInit(1)};
  for (int i = 4; i < dashtest::kLadderSegments; ++i)
    expected.push_back(dashtest::ladderChunk(1, i));
  EXPECT_EQ(asked, expected);
  // The logic measured every video segment of the representation it came from, and was given
  // the list again when the thresholds narrowed it (three, then the two below 500 kbit/s).
  const auto measured = logic.measured();
  ASSERT_EQ(measured.size(), size_t{dashtest::kLadderSegments});
  for (int i = 0; i < dashtest::kLadderSegments; ++i) {
    EXPECT_EQ(measured[i].first, logic.keyOf(uint64_t(kLadder[played[i]].bitrate))) << i;
    EXPECT_EQ(measured[i].second, video[i]->data().size()) << i;
  }
  EXPECT_EQ(logic.listSizes(), (std::vector<size_t>{3, 2}));
  EXPECT_EQ(session_->count("EEndOfStream"), 1);
  EXPECT_TRUE(codes_.codes().empty());

  // A new position plays from the choice of the moment (the middle, its initialisation segment
  // cached): the first video request is its segment.
  sink_.clear();
  origin_->resetLog();
  auto seek = std::make_shared<ExSeekRequest>();
  seek->position = 0;
  session_->handleEvent(seek);
  ASSERT_TRUE(waitFor([&] { return session_->count("EEndOfStream") == 2; }));
  factory_.setBitrateLogic(nullptr);
  std::vector<std::string> again;
  for (const auto& e : origin_->requestLog())
    if (e.path.rfind("/dash-ladder/chunk-stream", 0) == 0 &&
        e.path.find("stream3") == std::string::npos)
      again.push_back(e.path);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.front(), dashtest::ladderChunk(1, 0));
  EXPECT_EQ(servedCount(dashtest::ladderInit(1)), 0u);
  listener_.cap = 0;
}

// SegmentBase representations: the one switched to has its segment index fetched first, then
// its initialisation segment, then its segments from the switch's time on.
TEST_F(DashSessionTest, ASwitchToASegmentBaseRepresentationFetchesItsIndexAndInitialisationFirst) {
  const std::string mpd = enginetest::readText(enginetest::fixturePath("dash/base.mpd"));
  enginetest::runProgram({"mkdir", "-p", enginetest::fixturesRoot() + "/switching"});
  enginetest::runProgram({"cp", enginetest::fixturePath("dash/base.mp4"),
                          enginetest::fixturesRoot() + "/switching/base-b.mp4"});
  const size_t from = mpd.find("<Representation");
  const size_t to = mpd.find("</Representation>") + std::string("</Representation>").size();
  const std::string first = replaced(mpd.substr(from, to - from), "<BaseURL>base.mp4</BaseURL>",
                                     "<BaseURL>/dash/base.mp4</BaseURL>");
  std::string second = replaced(first, "<BaseURL>/dash/base.mp4</BaseURL>",
                                "<BaseURL>/switching/base-b.mp4</BaseURL>");
  second = replaced(replaced(second, "bandwidth=\"800000\"", "bandwidth=\"400000\""), "id=\"0\"",
                    "id=\"1\"");
  sessiontest::writeFixture("switching/base-two.mpd",
               mpd.substr(0, from) + first + "\n      " + second + mpd.substr(to));
  ScriptedLogic logic({800000, 400000}, listener_, 0, 0);
  factory_.setBitrateLogic(&logic);
  session_->setUrl(origin_->url("/switching/base-two.mpd"));
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  factory_.setBitrateLogic(nullptr);
  const auto a = served("/dash/base.mp4");
  const auto b = served("/switching/base-b.mp4");
  const auto video = sink_.ofKind(1);
  ASSERT_EQ(video.size(), 6u);
  // The first representation: index, initialisation, segment 0; the second: its index, its
  // initialisation, segments 1 to 5 (the same ranges: the files are alike).
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 2u + 5u);
  EXPECT_EQ(a[0].range, b[0].range);
  EXPECT_EQ(a[1].range, b[1].range);
  const std::vector<uint8_t> file = enginetest::readFile(enginetest::fixturePath("dash/base.mp4"));
  auto slice = [&](const std::string& range) {
    const size_t dash = range.find('-');
    const size_t begin = std::stoul(range.substr(6, dash - 6));
    const size_t end = std::stoul(range.substr(dash + 1));
    return std::vector<uint8_t>(file.begin() + long(begin), file.begin() + long(end + 1));
  };
  for (size_t i = 0; i < video.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(video[i]->segmentNumber(), int64_t(i));
    EXPECT_EQ(video[i]->data(), slice(i == 0 ? a[2].range : b[1 + i].range));
    EXPECT_EQ(video[i]->downloaded()->bitrate(), i == 0 ? 800000u : 400000u);
    ASSERT_NE(video[i]->initialisation(), nullptr);
    EXPECT_EQ(*video[i]->initialisation(), slice(a[1].range));
  }
  EXPECT_NE(video[0]->initialisation(), video[1]->initialisation());  // each its own
  EXPECT_TRUE(codes_.codes().empty());
}

// A failed video segment takes the choice over again: with the top representation's segments
// all missing (404, passed over on a static presentation), the logic's second answer (the
// lowest) is asked for at the first failure, so segment 0 is passed over and every later one
// comes from the lowest representation, its initialisation segment first.
TEST_F(DashSessionTest, AFailedVideoSegmentTakesTheChoiceOverForTheNextOne) {
  const std::string ladder = dashtest::makeLadder();
  ASSERT_FALSE(ladder.empty()) << "ffmpeg could not make the DASH ladder";
  std::string mpd = enginetest::readText(enginetest::fixturePath("dash-ladder/ladder.mpd"));
  // The top representation's template names missing segments.
  const size_t top = mpd.find("<Representation id=\"0\"");
  ASSERT_NE(top, std::string::npos);
  const size_t media = mpd.find("media=\"chunk-stream", top);
  ASSERT_NE(media, std::string::npos);
  mpd.replace(media, std::string("media=\"").size(), "media=\"/status/404/dash-ladder/");
  mpd = replaced(mpd, "initialization=\"init-stream", "initialization=\"/dash-ladder/init-stream");
  mpd = replaced(mpd, "media=\"chunk-stream", "media=\"/dash-ladder/chunk-stream");
  sessiontest::writeFixture("switching/ladder-top-missing.mpd", mpd);
  ScriptedLogic logic({1500000, 150000}, listener_, 0, 0, true);
  factory_.setBitrateLogic(&logic);
  session_->setUrl(origin_->url("/switching/ladder-top-missing.mpd"));
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  factory_.setBitrateLogic(nullptr);
  std::vector<std::string> asked;
  for (const auto& e : origin_->requestLog())
    if (e.path.find("stream3") == std::string::npos && e.path.find(".m4s") != std::string::npos)
      asked.push_back(e.path);
  std::vector<std::string> expected = {dashtest::ladderInit(0),
                                       "/status/404" + dashtest::ladderChunk(0, 0),
                                       dashtest::ladderInit(2)};
  for (int i = 1; i < dashtest::kLadderSegments; ++i) expected.push_back(dashtest::ladderChunk(2, i));
  EXPECT_EQ(asked, expected);
  // Segment 0 a duration-only entry; the others the lowest representation's.
  EXPECT_EQ(sink_.durationOnly(), 1u);
  const auto video = sink_.ofKind(1);
  ASSERT_EQ(video.size(), size_t{dashtest::kLadderSegments} - 1);
  for (size_t i = 0; i < video.size(); ++i) {
    EXPECT_EQ(video[i]->segmentNumber(), int64_t(i) + 1);
    EXPECT_EQ(video[i]->downloaded()->bitrate(), uint64_t(dashtest::kLadder[2].bitrate));
  }
  EXPECT_EQ(sink_.ofKind(0).size(), size_t{dashtest::kLadderSegments});
  EXPECT_TRUE(codes_.codes().empty());  // a missing media segment raises nothing
}

// Trick play takes the choice over after each segment: a choice changed between normal play
// and a trick-play position leaves the first trick-play segment (asked for before any
// takeover) in the representation that played, and every later one comes from the new
// choice, its initialisation segment first; the frames carry their representation's
// initialisation segment.
TEST_F(DashSessionTest, TrickPlayTakesTheChoiceOverAfterEachSegment) {
  const std::string ladder = dashtest::makeLadder(true);
  ASSERT_FALSE(ladder.empty()) << "ffmpeg could not make the DASH ladder";
  ScriptedLogic logic({1500000}, listener_, 0, 0);
  factory_.setBitrateLogic(&logic);
  session_->setUrl(origin_->url("/" + ladder + "/ladder.mpd"));
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  const std::string top = "/" + ladder + "/ladder-stream0.mp4";
  const std::string lowest = "/" + ladder + "/ladder-stream2.mp4";
  EXPECT_TRUE(served(lowest).empty());
  logic.setWanted({150000});
  sink_.clear();
  origin_->resetLog();
  auto seek = std::make_shared<ExSeekRequest>();
  seek->position = 0;
  seek->reference.value = 4000;
  seek->reference.kind = 2;
  const int ends = session_->count("EEndOfStream");
  session_->handleEvent(seek);
  ASSERT_TRUE(waitFor(
      [&] { return session_->count("EEndOfStream") == ends + 1 && state() == "SeekableIdleState"; },
      50));
  factory_.setBitrateLogic(nullptr);
  // Segment 0 from the top representation (its head, then the rest); then the lowest one's
  // initialisation range and, per segment 1 to 11, its head and its rest.
  const auto a = served(top);
  const auto b = served(lowest);
  EXPECT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 1u + 2u * (dashtest::kLadderSegments - 1));
  const std::string mpd = enginetest::readText(enginetest::fixturePath(ladder + "/ladder.mpd"));
  const size_t at = mpd.find("range=\"", mpd.find("<Initialization", mpd.find("ladder-stream2.mp4"))) + 7;
  EXPECT_EQ(b[0].range, "bytes=" + mpd.substr(at, mpd.find('"', at) - at));
  const auto frames = sink_.frames();
  std::vector<int64_t> order;
  for (const auto& f : frames) {
    ASSERT_NE(f->initialisation(), nullptr);
    const std::vector<uint8_t> file = enginetest::readFile(enginetest::fixturePath(
        ladder + (f->segmentNumber() == 0 ? "/ladder-stream0.mp4" : "/ladder-stream2.mp4")));
    ASSERT_LE(f->initialisation()->size(), file.size());
    EXPECT_TRUE(std::equal(f->initialisation()->begin(), f->initialisation()->end(), file.begin()))
        << f->segmentNumber();
    if (order.empty() || order.back() != f->segmentNumber()) order.push_back(f->segmentNumber());
  }
  std::vector<int64_t> all;
  for (int i = 0; i < dashtest::kLadderSegments; ++i) all.push_back(i);
  EXPECT_EQ(order, all);
  EXPECT_TRUE(codes_.codes().empty());
}

// The stream's transfers report through the base's listeners with their bytes: a stream that
// notes what reaches its listener entries before it takes them.
class ListenedStream : public DashStream {
 public:
  using DashStream::DashStream;
  void onTransferComplete(const TransferReport* report, int32_t code, int32_t kind,
                          uint32_t timeMs) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (report != nullptr && report->body) bodies_[kind].push_back(*report->body);
    }
    DashStream::onTransferComplete(report, code, kind, timeMs);
  }
  void onManifestReloaded(const TransferReport* report, int32_t status, int32_t kind,
                          uint32_t timeMs) override {
    Reload r;
    r.edgeBefore = edge.load();
    if (report != nullptr && report->body) r.body.assign(report->body->begin(), report->body->end());
    DashStream::onManifestReloaded(report, status, kind, timeMs);
    r.edgeAfter = edge.load();
    std::lock_guard<std::mutex> lock(mutex_);
    reloads_.push_back(std::move(r));
  }
  struct Reload {
    std::string body;
    int32_t edgeBefore = -1;
    int32_t edgeAfter = -1;
  };
  std::vector<std::vector<uint8_t>> bodies(int32_t kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    return bodies_[kind];
  }
  std::vector<Reload> reloads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reloads_;
  }
  // The live edge the stream told last (its events go to `EdgeListener`).
  std::atomic<int32_t> edge{-1};

 private:
  std::mutex mutex_;
  std::map<int32_t, std::vector<std::vector<uint8_t>>> bodies_;
  std::vector<Reload> reloads_;
};

class EdgeListener : public Listener {
 public:
  void liveEdge(int32_t edgeMs) override {
    if (ListenedStream* s = stream.load()) s->edge = edgeMs;
  }
  std::atomic<ListenedStream*> stream{nullptr};
};

class ListenedFactory : public MediaStreamFactory {
 public:
  ListenedFactory(DeliverySink* sink, EdgeListener* listener) : sink_(sink), listener_(listener) {}
  std::shared_ptr<MediaStreamBase> createHlsStream(const MediaStreamRequest&) override {
    return nullptr;
  }
  std::shared_ptr<MediaStreamBase> createDashStream(const MediaStreamRequest& request) override {
    auto stream = std::make_shared<ListenedStream>(request, sink_, listener_);
    listener_->stream = stream.get();
    last = stream;
    return stream;
  }
  std::shared_ptr<ListenedStream> last;

 private:
  DeliverySink* sink_;
  EdgeListener* listener_;
};

class DashListenerPathTest : public DashSessionTest {
 protected:
  void configure(AbrSession::Setup& setup) override {
    DashSessionTest::configure(setup);
    setup.parts.streams = &listened_;
  }
  EdgeListener edges_;
  ListenedFactory listened_{&sink_, &edges_};
};

TEST_F(DashListenerPathTest, ASegmentsBytesArriveThroughTheFragmentListener) {
  session_->setUrl(origin_->url("/dash/timeline.mpd"));
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  ASSERT_NE(listened_.last, nullptr);
  // The video's initialisation segment, then its three media segments, each the origin's
  // file byte for byte.
  const std::vector<std::string> files = {
      "dash/timeline/init-stream0.m4s", "dash/timeline/chunk-stream0-00001.m4s",
      "dash/timeline/chunk-stream0-00002.m4s", "dash/timeline/chunk-stream0-00003.m4s"};
  const auto video = listened_.last->bodies(DashStream::kVideo);
  ASSERT_EQ(video.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    EXPECT_EQ(video[i], sessiontest::joinedFixtures({files[i]}));
  }
  // The audio's initialisation segment and four segments came the same way.
  EXPECT_EQ(listened_.last->bodies(DashStream::kAudio).size(), 5u);
  EXPECT_EQ(sink_.ofKind(1).size(), 3u);
}

TEST_F(DashListenerPathTest, ACompletedMpdThroughTheDocumentListenerMovesTheLiveEdge) {
  origin_->advanceClock(-originClock());
  const std::string mpd = "/live/dash/timeline.mpd";
  session_->setUrl(origin_->url(mpd));
  ASSERT_TRUE(waitFor([&] { return listened_.last != nullptr && listened_.last->edge >= 0; }));
  // One update period (PT2S) at a time, each step once the last has come to rest and every
  // MPD the stream asked for has reported (a request the origin has yet to read is out of the
  // rest check's sight). The origin's clock moves first, so that the reload the session's step
  // fires finds it moved. A segment asked for before the MPD listed it brings a reload of its
  // own that lists nothing new, so the steps go on until two reloads moved the edge.
  const auto answered = [&] {
    // The count asked for is read before the rest check and again after it: one asked for
    // meanwhile is seen, and one the origin has yet to read has not reported.
    const size_t asked = session_->documentSlots().size();
    return dashtest::sessionAtRest(clock_, *origin_) &&
           listened_.last->reloads().size() == asked && session_->documentSlots().size() == asked;
  };
  const auto grownReloads = [&] {
    size_t n = 0;
    for (const auto& r : listened_.last->reloads()) n += r.edgeAfter > r.edgeBefore;
    return n;
  };
  ASSERT_TRUE(testclock::waitUntil(answered));
  for (int period = 1; period <= 8 && grownReloads() < 2; ++period) {
    origin_->advanceClock(2000);
    clock_.advance(2000);
    ASSERT_TRUE(testclock::waitUntil(answered)) << period;
  }
  const auto reloads = listened_.last->reloads();
  int32_t grown = 0;
  for (const auto& r : reloads) {
    SCOPED_TRACE(r.edgeBefore);
    // The MPD's own body came with the report, and the edge never goes back.
    EXPECT_NE(r.body.find("type=\"dynamic\""), std::string::npos);
    EXPECT_GE(r.edgeAfter, r.edgeBefore);
    grown += r.edgeAfter > r.edgeBefore;
  }
  // The edge moved on 2000 ms of the MPD's timeline with each new segment a reload listed.
  EXPECT_GE(grown, 2);
  EXPECT_EQ(reloads.back().edgeAfter - reloads.front().edgeBefore, 2000 * grown);
}

// A seek once the presentation played to its end keeps the stream and positions it again: the
// delivery side the stream paces by is reset for that once, the tune never resets it, and the
// presentation plays again to its end.
TEST_F(DashSessionTest, ASeekThatKeepsTheStreamResetsTheDeliverySideForRepositioning) {
  Level level;
  factory_.setBufferLevel(&level);
  session_->setUrl(origin_->url("/dash/timeline.mpd"));
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  EXPECT_EQ(level.resets.load(), 0);
  const auto stream = factory_.lastStream();
  ASSERT_NE(stream, nullptr);
  sink_.clear();
  ASSERT_TRUE(seekToTheEnd(2000, 2));
  EXPECT_EQ(level.resets.load(), 1);
  // The same stream played on from the segment holding 2 s.
  EXPECT_EQ(factory_.lastStream(), stream);
  EXPECT_FALSE(sink_.ofKind(1).empty());
  factory_.setBufferLevel(nullptr);
}

// A stream whose MPD, at the tune and at every reload, came with one fixed date: an origin
// whose clock stands, so that what the MPD lists depends on the MPD alone.
class DatedStream : public DashStream {
 public:
  DatedStream(const MediaStreamRequest& request, DeliverySink* sink, DashStreamListener* listener,
              const std::string& date)
      : DashStream(dated(request, date), sink, listener), date_(date) {}
  void onManifestReloaded(const TransferReport* report, int32_t status, int32_t kind,
                          uint32_t timeMs) override {
    if (report == nullptr) return DashStream::onManifestReloaded(report, status, kind, timeMs);
    TransferReport copy = *report;
    copy.date = date_;
    DashStream::onManifestReloaded(&copy, status, kind, timeMs);
  }

 private:
  static MediaStreamRequest dated(MediaStreamRequest request, const std::string& date) {
    request.dateText = date;
    return request;
  }
  std::string date_;
};

class DatedFactory : public MediaStreamFactory {
 public:
  DatedFactory(DeliverySink* sink, DashStreamListener* listener, std::string date)
      : sink_(sink), listener_(listener), date_(std::move(date)) {}
  std::shared_ptr<MediaStreamBase> createHlsStream(const MediaStreamRequest&) override {
    return nullptr;
  }
  std::shared_ptr<MediaStreamBase> createDashStream(const MediaStreamRequest& request) override {
    return std::make_shared<DatedStream>(request, sink_, listener_, date_);
  }

 private:
  DeliverySink* sink_;
  DashStreamListener* listener_;
  std::string date_;
};

// Every response's date: 14 s after the availability start of the MPD below.
class LatePeriodTest : public DashSessionTest {
 protected:
  void configure(AbrSession::Setup& setup) override {
    DashSessionTest::configure(setup);
    setup.parts.streams = &dated_;
  }
  DatedFactory dated_{&sink_, &listener_, "Thu, 01 Jan 2026 00:00:14 GMT"};
};

// A live MPD whose one period starts 10 s after the availability start, read 14 s after it:
// the period has lasted 4 s, so it lists two 2 s segments (the origin's two), and those play.
// Reloaded on its update period for 3 s of session time, the MPD lists no more, and the stream
// asks for nothing past them: not for the numbers a count from the availability start would
// list (up to 7, each a 404).
TEST_F(LatePeriodTest, ALivePeriodThatStartsLateListsOnlyTheSegmentsSinceItsStart) {
  ASSERT_FALSE(dashtest::makeTransportStreamMpd().empty());
  sessiontest::writeFixture(
      "late-period/late.mpd",
      "<?xml version=\"1.0\"?>\n"
      "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\" "
      "profiles=\"urn:mpeg:dash:profile:mp2t-simple:2011\" "
      "availabilityStartTime=\"2026-01-01T00:00:00Z\" minimumUpdatePeriod=\"PT2S\" "
      "minBufferTime=\"PT2S\"><BaseURL>/dash-ts/</BaseURL><Period id=\"p\" start=\"PT10S\">"
      "<AdaptationSet id=\"0\" contentType=\"video\" mimeType=\"video/mp2t\">"
      "<Representation id=\"av\" bandwidth=\"300000\" width=\"160\" height=\"120\" "
      "codecs=\"avc1.640014,mp4a.40.2\">"
      "<SegmentTemplate timescale=\"1000\" duration=\"2000\" startNumber=\"1\" "
      "media=\"seg-$Number$.ts\" /></Representation></AdaptationSet></Period></MPD>\n");
  session_->setUrl(origin_->url("/late-period/late.mpd"));
  ASSERT_TRUE(waitFor([&] { return sink_.ofKind(1).size() >= 2; }, 50));
  ASSERT_NO_FATAL_FAILURE(dashtest::advanceAtRest(clock_, *origin_, 60, 50));
  EXPECT_GE(servedCount("/late-period/late.mpd"), 2u);
  std::set<int> asked;
  for (const Served& e : served("/dash-ts/seg-"))
    asked.insert(std::atoi(e.path.c_str() + std::string("/dash-ts/seg-").size()));
  EXPECT_EQ(asked, (std::set<int>{1, 2}));
  const auto video = sink_.ofKind(1);
  ASSERT_EQ(video.size(), 2u);
  EXPECT_EQ(video[0]->segmentNumber(), 0);
  EXPECT_EQ(video[1]->segmentNumber(), 1);
  EXPECT_TRUE(joined(video) ==
              sessiontest::joinedFixtures({"dash-ts/seg-1.ts", "dash-ts/seg-2.ts"}));
  EXPECT_EQ(sink_.durationOnly(), 0u);
  EXPECT_EQ(session_->count("EEndOfStream"), 0);
  EXPECT_TRUE(codes_.codes().empty());
}

// ffprobe's packet count of each codec type in a transport stream.
std::map<std::string, size_t> packetsByType(const std::vector<uint8_t>& bytes) {
  const std::string out = enginetest::runProgram(
      {"ffprobe", "-v", "error", "-show_entries", "packet=codec_type", "-of", "csv=p=0",
       enginetest::writeTempFile(bytes, ".ts")});
  std::map<std::string, size_t> counts;
  for (const std::string& line : enginetest::splitFields(out, '\n'))
    if (!line.empty()) ++counts[line];
  return counts;
}

// The program map of a transport-stream segment goes to the stream's listener (the session's
// stream filter) once, each track offered selected; what it leaves out is blanked in every
// segment handed on, the rest byte for byte as the origin has it.
TEST_F(DashSessionTest, TransportStreamSegmentsOfferTheirProgramTracksAndLeaveOutWhatIsUnselected) {
  const std::string mpd = dashtest::makeTransportStreamMpd();
  ASSERT_FALSE(mpd.empty());
  const std::vector<uint8_t> file =
      sessiontest::joinedFixtures({"dash-ts/seg-1.ts", "dash-ts/seg-2.ts"});
  const auto source = packetsByType(file);
  ASSERT_GT(source.count("video") ? source.at("video") : 0u, 0u);
  ASSERT_GT(source.count("audio") ? source.at("audio") : 0u, 0u);
  int tunes = 0;
  for (bool dropAudio : {false, true}) {
    SCOPED_TRACE(dropAudio ? "audio left out" : "all kept");
    listener_.dropAudio = dropAudio;
    const size_t offers = listener_.programs().size();
    sink_.clear();
    session_->setUrl(origin_->url(mpd));
    ++tunes;
    ASSERT_TRUE(waitFor([&] { return session_->count("EEndOfStream") >= tunes; }));
    // One program of a video and an audio track, offered once: the second segment's map is
    // the same.
    const auto programs = listener_.programs();
    ASSERT_EQ(programs.size(), offers + 1);
    std::vector<int32_t> kinds = programs.back();
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<int32_t>{0, 1}));
    const auto video = sink_.ofKind(1);
    ASSERT_EQ(video.size(), 2u);
    const std::vector<uint8_t> played = joined(video);
    // Blanked packets keep their place.
    ASSERT_EQ(played.size(), file.size());
    const auto counts = packetsByType(played);
    EXPECT_EQ(counts.count("video") ? counts.at("video") : 0u, source.at("video"));
    EXPECT_EQ(counts.count("audio") ? counts.at("audio") : 0u, dropAudio ? 0u : source.at("audio"));
    if (!dropAudio) EXPECT_TRUE(played == file);
  }
  EXPECT_TRUE(codes_.codes().empty());
}

}  // namespace
