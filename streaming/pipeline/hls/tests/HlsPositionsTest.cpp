// The HLS stream's positions and live reports under a real session on the manual clock, with
// real transfers from the origin: a complete playlist's position after a seek and as its groups
// are handed on, behind the element's reading by what the buffer source says it holds; the
// origin's sliding window (its clock moved with the session's), where the position counts from
// the window's start, the edge is the window's end, and the near-live report comes once near
// the edge and once at it; the statistics updates of each segment; and the controls of the
// delivery side.

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OriginSessionTest.h"
#include "base/EpochTime.h"
#include "enginetest/HttpFetch.h"
#include "hls/HlsStream.h"
#include "pipeline/DeliverySink.h"
#include "pipeline/SegmentMediaOperation.h"
#include "pipeline/StreamUpdate.h"
#include "pipeline/stream/StreamControlOperation.h"

namespace {

using namespace orbel::abr;

class PositionReports : public HlsSegmentConsumer {
 public:
  void segment(int32_t, int32_t, const std::string& uri, uint64_t, uint64_t) override {
    segments_.add(uri);
  }
  void targetDuration(int32_t ms) override { targets_.add(ms); }
  void liveEdge(int32_t edgeMs) override { edges_.add(edgeMs); }
  void nearLive(int32_t distanceMs) override { nearLive_.add(distanceMs); }
  sessiontest::RecordedList<std::string> segments_;
  sessiontest::RecordedList<int32_t> targets_, edges_, nearLive_;
};

// What the delivery side was handed: the media operations' segments and the updates.
class PositionUpdates : public DeliverySink {
 public:
  void deliver(std::shared_ptr<StreamOperation> op) override {
    std::lock_guard lock(mutex_);
    if (auto* u = dynamic_cast<StreamUpdate*>(op.get())) {
      if (u->hasTrackInfo()) trackTexts.push_back(u->trackText());
      if (u->hasBoundary()) boundaries.push_back(u->boundary());
      if (u->hasStreamValue() && u->flagArgument() != 1) streamValues.push_back(u->streamValue());
      if (u->hasStreamValue() && u->flagArgument() == 1) ++resets;
      if (u->hasPosition()) positions.push_back(u->position());
    } else if (auto* c = dynamic_cast<StreamControlOperation*>(op.get())) {
      controls.push_back({static_cast<int32_t>(c->kind()), c->rate()});
    } else if (auto* m = dynamic_cast<SegmentMediaOperation*>(op.get())) {
      if (m->fragment()) media.push_back(m->fragment()->label());
    }
  }
  std::mutex mutex_;
  std::vector<std::string> trackTexts, media;
  std::vector<int64_t> boundaries;
  std::vector<int32_t> streamValues;
  std::vector<uint64_t> positions;
  std::vector<std::pair<int32_t, int32_t>> controls;
  size_t resets = 0;  // stream resets
};

class PositionLevels : public BufferLevelSource {
 public:
  int32_t bufferLevelMs() override { return level.load(); }
  int32_t maxBufferMs() override { return 30000; }
  std::atomic<int32_t> level{0};
};

class PositionsFactory : public HlsStreamFactory {
 public:
  using HlsStreamFactory::HlsStreamFactory;
  std::shared_ptr<MediaStreamBase> createHlsStream(const MediaStreamRequest& request) override {
    auto stream = HlsStreamFactory::createHlsStream(request);
    last = stream;
    return stream;
  }
  std::shared_ptr<MediaStreamBase> last;  // read on the session's worker only
};

class HlsPositions : public sessiontest::OriginSessionTest<sessiontest::CountingSession> {
 protected:
  void configure(AbrSession::Setup& setup) override {
    setup.parts.streams = &factory_;
    setup.statusSink = &sink_;
    factory_.setBufferLevels(&levels_);
  }
  // The stream's answers for the query types 0, 1 and 3, on the session's worker.
  std::vector<int32_t> positions() {
    std::vector<int32_t> out;
    onWorker([&](sessiontest::CountingSession&) {
      for (int32_t type : {0, 1, 3}) out.push_back(factory_.last->queryPosition(type));
    });
    return out;
  }
  // Moves the origin's clock and the session's together, 50 ms at a time, until `done`.
  bool advanceUntil(const std::function<bool()>& done) {
    return waitFor([&] {
      if (done()) return true;
      origin_->advanceClock(50);
      onWorker([&](sessiontest::CountingSession&) { clock_.advance(50); });
      return false;
    });
  }
  size_t segmentsSeen() { return reports_.segments_.items().size(); }

  PositionReports reports_;
  PositionUpdates updates_;
  PositionLevels levels_;
  PositionsFactory factory_{&reports_, nullptr, &updates_};
  sessiontest::RecordingStatusSink sink_;
};

// Three segments of 2 s. A seek to 2.5 s starts at the second segment's start; once the groups
// are handed on, the position is their end less what the element has not read yet.
TEST_F(HlsPositions, ACompletePlaylistsPositionFollowsTheGroupsHandedOnLessWhatIsUnread) {
  levels_.level = 1500;
  session_->setUrl(origin_->url("/hls/v0.m3u8"));
  session_->seek(2500, 0, SeekReference{1000, 0});
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  EXPECT_EQ(positions(), (std::vector<int32_t>{4500, -1500, 4500}));
  levels_.level = 2500;
  EXPECT_EQ(positions(), (std::vector<int32_t>{3500, -2500, 3500}));
  // Far behind: not before the first segment handed on.
  levels_.level = 60000;
  EXPECT_EQ(positions(), (std::vector<int32_t>{2000, -4000, 2000}));
  std::lock_guard lock(updates_.mutex_);
  // The video playlist (track 1), each segment's bitrate boundary (a lone media playlist: 0),
  // the bytes received after each segment and each video segment's throughput.
  EXPECT_FALSE(updates_.trackTexts.empty());
  EXPECT_NE(updates_.trackTexts.front().find("/hls/v0.m3u8"), std::string::npos);
  EXPECT_EQ(updates_.boundaries.size(), 2u);
  ASSERT_EQ(updates_.streamValues.size(), 2u);
  EXPECT_LT(updates_.streamValues[0], updates_.streamValues[1]);
  EXPECT_EQ(updates_.positions.size(), 2u);
}

// The origin's live window of three 2 s segments slides on by one segment every 2 s. The
// position counts from the window's start: its end (the edge) is 6000 ms away from the start
// in every full window, and the element's reading 3 s behind the newest segment handed on is
// 3000 ms before it.
TEST_F(HlsPositions, ALiveWindowsPositionsCountFromItsStartAndTheNearLiveReportComesOnce) {
  levels_.level = 3000;
  session_->setUrl(origin_->url("/live/joined/index.m3u8"));
  // The first window's three segments, all handed on.
  ASSERT_TRUE(advanceUntil([&] { return segmentsSeen() >= 3; }));
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(updates_.mutex_);
    return updates_.media.size() >= 3;
  }));
  EXPECT_EQ(positions(), (std::vector<int32_t>{3000, -3000, 3000}));
  EXPECT_EQ(reports_.targets_.items(), std::vector<int32_t>{2000});
  // The window's edge, told once: every window is three segments long.
  EXPECT_EQ(reports_.edges_.items(), std::vector<int32_t>{6000});
  // Near the edge from the start (the whole window is within three target durations of it),
  // then at it once the walk took its newest segment.
  EXPECT_EQ(reports_.nearLive_.items(), (std::vector<int32_t>{6000, 0}));

  // The next window (its first segment the first window's second): the fourth segment handed on
  // and the window on by one segment or more.
  ASSERT_TRUE(advanceUntil([&] { return segmentsSeen() >= 4; }));
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(updates_.mutex_);
    return updates_.media.size() >= 4;
  }));
  // The window the stream holds is the one the origin served last: its first segment the one
  // the origin's clock had reached (2 s a segment, three of six listed at most), ended (a
  // complete playlist, its positions from its start unclamped) from 6 s on.
  auto expected = [&](int32_t unread) {
    int64_t lastPlaylist = -1;
    for (const auto& e : origin_->requestLog())
      if (e.path == "/live/joined/index.m3u8") lastPlaylist = e.clockMs;
    size_t handedOn = 0;
    {
      std::lock_guard lock(updates_.mutex_);
      handedOn = updates_.media.size();
    }
    const int32_t windowStart = static_cast<int32_t>(std::min<int64_t>(lastPlaylist / 2000, 3) * 2000);
    const bool live = lastPlaylist < 6000;
    const int32_t inWindow = std::max(static_cast<int32_t>(handedOn) * 2000 - unread, 0) - windowStart;
    return std::vector<int32_t>{inWindow, std::min(inWindow - 6000, 0),
                                live ? std::max(inWindow, 0) : inWindow};
  };
  EXPECT_EQ(positions(), expected(3000));
  // Behind the window's start: a negative offset in the window, 0 as the live position.
  levels_.level = 7500;
  const std::vector<int32_t> behind = expected(7500);
  EXPECT_LT(behind[0], 0);
  EXPECT_EQ(positions(), behind);
  EXPECT_EQ(reports_.edges_.items(), std::vector<int32_t>{6000});
  EXPECT_TRUE(sink_.codes().empty());
}

// The resolver puts each request in the window; the attained position is its play start (the
// start of the segment the seek reached) relative to the request's base, with the request's
// mode and where it lies against the window; the query forms count from that start while
// nothing is read yet.
TEST_F(HlsPositions, TheAttainedPositionAndTheFormsComeFromTheResolverForEachSeekMode) {
  struct Case {
    int32_t offsetMs, mode;
    int32_t startMs, attained, boundCode;
  } cases[] = {
      {2500, 0, 2000, 2000, 0},    // from the default start (the window's start here)
      {4500, 3, 4000, 4000, 0},    // from the window's reference
      {-2500, 2, 2000, -4000, 0},  // from the base position: where the element read (6000)
      {-2500, 1, 2000, -4000, 0},  // from the window's end: 3500 ms, the start less the length
      {7000, 4, 0, 0, 2},          // past the window: its first segment, classed after the window
  };
  session_->setUrl(origin_->url("/hls/v0.m3u8"));
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(seekToTheEnd(c.offsetMs, c.mode));
    levels_.level = 60000;  // the element has read nothing: the position is the play start
    const Attained attained = attainedPosition(*factory_.last);
    EXPECT_EQ(attained.result, c.attained);
    EXPECT_EQ(attained.mode, c.mode);
    EXPECT_EQ(attained.boundCode, c.boundCode);
    EXPECT_EQ(positions(), (std::vector<int32_t>{c.startMs, c.startMs - 6000, c.startMs}));
    levels_.level = 0;
  }
}

// After play a seek from the base position (mode 2) counts from where the element reads, not
// from 0: the playlist played to its end (6 s) with 4 s still ahead of the element puts the
// reading at 2 s, so +2000 starts at the segment holding 4 s (attained +2000 from that base)
// and an offset of 0 resumes in the segment holding the reading (5 s once that third segment
// played with 1 s ahead of the element).
TEST_F(HlsPositions, ASeekFromTheBasePositionAfterPlayCountsFromWhereTheElementReads) {
  struct Case {
    int32_t aheadMs, offsetMs;
    int32_t startMs, attained;
  } cases[] = {
      {4000, 2000, 4000, 2000},  // reading at 2000: from 4000, the third segment
      {1000, 0, 4000, -1000},    // reading at 5000: the third segment (4000), 1 s before it
  };
  session_->setUrl(origin_->url("/hls/v0.m3u8"));
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  ASSERT_TRUE(seekToTheEnd(0, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offsetMs);
    levels_.level = c.aheadMs;
    ASSERT_TRUE(seekToTheEnd(c.offsetMs, 2));
    levels_.level = 60000;  // the element has read nothing: the position is the play start
    const Attained attained = attainedPosition(*factory_.last);
    EXPECT_EQ(attained.result, c.attained);
    EXPECT_EQ(attained.mode, 2);
    EXPECT_EQ(attained.boundCode, 0);
    EXPECT_EQ(positions(), (std::vector<int32_t>{c.startMs, c.startMs - 6000, c.startMs}));
    levels_.level = 0;
  }
}

// A seek that keeps the output (as the stream posts when a live number fell out of the window)
// neither resets the delivery side nor controls it, and the position's segments follow; the
// session's ordinary seek does both. Only the ordinary seek starts the account of what the
// element may be reading over.
TEST_F(HlsPositions, ASeekThatKeepsTheOutputDoesNotFlushItAndAnOrdinarySeekDoes) {
  session_->setUrl(origin_->url("/hls/v0.m3u8"));
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  struct Case {
    const char* name;
    bool keepOutput;
    size_t flushes;
    // Where the element may be reading, far behind: the start of what was handed on since the
    // last position that flushed the output (the tune's from 0, the ordinary seek's from 2 s).
    int32_t farBehindMs;
  } cases[] = {{"keeping the output", true, 0, 0},
               {"ordinary", false, 1, 2000},
               {"keeping it again", true, 0, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(updates_.mutex_);
      updates_.controls.clear();
      updates_.resets = 0;
      updates_.media.clear();
    }
    ASSERT_TRUE(seekToTheEnd(2500, 3, c.keepOutput));
    const Attained attained = attainedPosition(*factory_.last);
    EXPECT_EQ(attained.result, 2000);
    EXPECT_EQ(attained.mode, 3);
    levels_.level = 60000;
    EXPECT_EQ(positions().front(), c.farBehindMs);
    levels_.level = 0;
    std::lock_guard lock(updates_.mutex_);
    EXPECT_EQ(updates_.resets, c.flushes);
    EXPECT_EQ(updates_.controls.size(), c.flushes);
    // The second and third segments of three.
    EXPECT_EQ(updates_.media.size(), 2u);
  }
}

TEST_F(HlsPositions, AControlAndAPauseInTrickPlayReachTheDeliverySideAndTheSession) {
  session_->setUrl(origin_->url("/iframes/master.m3u8"));
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  {
    // The tune's position controlled the delivery side at normal speed; only the calls below
    // are looked at.
    std::lock_guard lock(updates_.mutex_);
    EXPECT_EQ(updates_.controls, (std::vector<std::pair<int32_t, int32_t>>{
                                     {static_cast<int32_t>(StreamOperationKind::kControl), 1000}}));
    updates_.controls.clear();
  }
  onWorker([&](sessiontest::CountingSession&) {
    const int32_t speed[2] = {4000, 2};
    factory_.last->postControl(ControlValue{}, speed, false, false);
    factory_.last->postControl(ControlValue{}, speed, true, false);
    factory_.last->setDeliveryMode(0, 2);
  });
  {
    std::lock_guard lock(updates_.mutex_);
    EXPECT_EQ(updates_.controls,
              (std::vector<std::pair<int32_t, int32_t>>{
                  {static_cast<int32_t>(StreamOperationKind::kControl), 4000},
                  {static_cast<int32_t>(StreamOperationKind::kReset), 4000}}));
  }
  // A pause in trick play asks for a position at normal speed (mode 2); outside trick play not.
  const int seeks = session_->count("ExSeekRequest");
  onWorker([&](sessiontest::CountingSession&) { factory_.last->setDeliveryMode(0, 1); });
  EXPECT_EQ(session_->count("ExSeekRequest"), seeks);
  session_->seek(0, 0, SeekReference{4000, 2});
  ASSERT_TRUE(waitFor([&] { return session_->count("EPositionComplete") >= 2; }));
  onWorker([&](sessiontest::CountingSession&) {
    factory_.last->setDeliveryMode(0, 2);
    factory_.last->setDeliveryMode(0, 1);
  });
  EXPECT_EQ(session_->count("ExSeekRequest"), seeks + 2);
}

// The origin's live window of three 2 s segments (or eight) at its clock's start, dated from
// 2026-01-01T00:00:00Z on (dated.m3u8) or not (index.m3u8). A seek to a time of day resolves
// from the first segment's date (mode 3) and starts at the segment that holds it; one before
// the window starts at its first segment, classed before it; on the undated window the time is
// dropped (mode 2, the window's start). Seek bounds are times of day too: a target before the
// lower bound is pulled up to it, and a lower bound before the window's date raises 23.
TEST_F(HlsPositions, ASeekToATimeOfDayStartsAtTheSegmentHoldingItWhenThePlaylistIsDated) {
  const int64_t dated = EpochTime::fromDateText("2026-01-01T00:00:00Z").milliseconds();
  constexpr int64_t kNoBound = INT64_MIN;
  struct Case {
    const char* path;
    int64_t targetMs, lowerMs, upperMs;  // from the first segment's date
    const char* firstSegment;
    int32_t attained, mode, boundCode;
    std::vector<int32_t> codes;
  } cases[] = {
      {"/window/8/joined/dated.m3u8", 12500, kNoBound, kNoBound, "a0.ts", 12000, 3, 0, {}},
      {"/live/joined/dated.m3u8", 4500, kNoBound, kNoBound, "a2.ts", 4000, 3, 0, {}},
      {"/live/joined/dated.m3u8", 2000, kNoBound, kNoBound, "a1.ts", 2000, 3, 0, {}},
      {"/live/joined/dated.m3u8", -10000, kNoBound, kNoBound, "a0.ts", 0, 3, 1, {}},
      {"/live/joined/dated.m3u8", 1000, 3000, 5000, "a1.ts", 2000, 3, 1, {}},
      {"/live/joined/dated.m3u8", 4500, -5000, 20000, "a2.ts", 4000, 3, 0, {23}},
      {"/live/joined/index.m3u8", 4500, kNoBound, kNoBound, "a0.ts", 0, 2, 0, {}},
  };
  const std::vector<uint8_t> clock = enginetest::fetch(origin_->url("/_control/clock")).body();
  origin_->advanceClock(-std::stoll(std::string(clock.begin(), clock.end())));
  auto timeOfDay = [&](int64_t ms) {
    return ms == kNoBound ? kNoTime : static_cast<uint64_t>(dated + ms);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.targetMs));
    // A session of its own for each tune: nothing of the last one's walk comes in between.
    endSession();
    makeSession();
    reports_.segments_.clear();
    sink_.clear();
    session_->setSeekBounds(timeOfDay(c.lowerMs), timeOfDay(c.upperMs));
    session_->setUrl(origin_->url(c.path));
    session_->seekToTime(timeOfDay(c.targetMs), SeekReference{});
    ASSERT_TRUE(waitFor(
        [&] { return session_->count("EPositionComplete") >= 1 && segmentsSeen() >= 1; }));
    const std::string first = reports_.segments_.items().front();
    EXPECT_EQ(first.substr(first.rfind('/') + 1), c.firstSegment);
    const Attained attained = attainedPosition(*factory_.last);
    EXPECT_EQ(attained.result, c.attained);
    EXPECT_EQ(attained.mode, c.mode);
    EXPECT_EQ(attained.boundCode, c.boundCode);
    EXPECT_EQ(sink_.codes(), c.codes);
  }
}

// A complete playlist's position from its end (type 1) is 0 or less by default; with the
// streams set to answer it as not negative it is 0 inside the presentation. The other types
// do not change. A live window's type 1 stays the resolver's (0 or less) either way.
TEST_F(HlsPositions, TheSettingForANonNegativePositionFromTheEndAppliesToCompletePlaylists) {
  struct Case {
    bool notNegative;
    std::vector<int32_t> complete;  // after a seek to 2.5 s with 1.5 s unread
  } cases[] = {{false, {4500, -1500, 4500}}, {true, {4500, 0, 4500}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notNegative);
    endSession();
    factory_.setFromEndNotNegative(c.notNegative);
    makeSession();
    levels_.level = 1500;
    session_->setUrl(origin_->url("/hls/v0.m3u8"));
    session_->seek(2500, 0, SeekReference{1000, 0});
    ASSERT_TRUE(waitForState("SeekableIdleState"));
    EXPECT_EQ(positions(), c.complete);
  }
  // The live window of three 2 s segments, all handed on, read 3 s behind its newest: 3000 ms
  // before its edge whatever the setting.
  const std::vector<uint8_t> clock = enginetest::fetch(origin_->url("/_control/clock")).body();
  origin_->advanceClock(-std::stoll(std::string(clock.begin(), clock.end())));
  endSession();
  factory_.setFromEndNotNegative(true);
  makeSession();
  {
    std::lock_guard lock(updates_.mutex_);
    updates_.media.clear();
  }
  levels_.level = 3000;
  session_->setUrl(origin_->url("/live/joined/index.m3u8"));
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(updates_.mutex_);
    return updates_.media.size() >= 3;
  }));
  EXPECT_EQ(positions(), (std::vector<int32_t>{3000, -3000, 3000}));
}

}  // namespace
