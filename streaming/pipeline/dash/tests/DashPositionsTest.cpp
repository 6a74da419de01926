// The DASH stream's positions, live reports and subtitle changes under a real session on the
// manual clock, with real transfers from the origin: a static presentation's position after a
// seek and as its groups are handed on, behind the element's reading by what the buffer level
// says it holds; the origin's dynamic MPD (its clock moved with the session's), whose edge is
// told after each MPD that moved it and whose near-live report comes once near the edge and
// once at it; the controls of the delivery side; and a subtitle track turned off and on while
// streaming, whose segments stop and start again from the video's group.

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DashSessionRest.h"
#include "OriginSessionTest.h"
#include "base/EpochTime.h"
#include "dash/DashStream.h"
#include "enginetest/HttpFetch.h"
#include "enginetest/StreamFixtures.h"
#include "pipeline/DeliverySink.h"
#include "pipeline/SegmentMediaOperation.h"
#include "pipeline/StreamUpdate.h"
#include "pipeline/stream/StreamControlOperation.h"

namespace {

using namespace orbel::abr;

class DashReports : public DashStreamListener {
 public:
  void liveEdge(int32_t edgeMs) override { edges_.add(edgeMs); }
  void nearLive(int32_t distanceMs) override { nearLive_.add(distanceMs); }
  // The element's subtitle choice: off drops every subtitle track.
  void tracks(std::vector<TrackDescriptor>& list) override {
    for (TrackDescriptor& d : list)
      if (d.kind == 2 && subtitlesOff.load()) d.selected = 0;
  }
  std::atomic<bool> subtitlesOff{false};
  sessiontest::RecordedList<int32_t> edges_, nearLive_;
};

// The media segments handed on by kind (their numbers) and the controls.
class DashHandedOn : public DeliverySink {
 public:
  void deliver(std::shared_ptr<StreamOperation> op) override {
    std::lock_guard lock(mutex_);
    if (auto* c = dynamic_cast<StreamControlOperation*>(op.get())) {
      controls_.push_back({static_cast<int32_t>(c->kind()), c->rate()});
    } else if (auto* u = dynamic_cast<StreamUpdate*>(op.get())) {
      if (u->hasStreamValue() && u->flagArgument() == 1) ++resets_;
    } else if (auto* m = dynamic_cast<SegmentMediaOperation*>(op.get())) {
      if (m->fragment() && !m->isDurationOnly())
        numbers_[static_cast<int32_t>(m->kind())].push_back(
            static_cast<int64_t>(m->fragment()->segmentNumber()));
    }
  }
  std::vector<int64_t> numbers(int32_t kind) {
    std::lock_guard lock(mutex_);
    return numbers_[kind];
  }
  void clear() {
    std::lock_guard lock(mutex_);
    numbers_.clear();
    controls_.clear();
    resets_ = 0;
  }
  size_t resets() {
    std::lock_guard lock(mutex_);
    return resets_;
  }
  std::vector<std::pair<int32_t, int32_t>> controls() {
    std::lock_guard lock(mutex_);
    return controls_;
  }

 private:
  std::mutex mutex_;
  std::map<int32_t, std::vector<int64_t>> numbers_;
  std::vector<std::pair<int32_t, int32_t>> controls_;
  size_t resets_ = 0;  // stream resets
};

class DashLevel : public BufferLevelSource {
 public:
  int32_t bufferLevelMs() override { return level.load(); }
  int32_t maxBufferMs() override { return DashStreamSettings{}.maxBufferMs; }
  std::atomic<int32_t> level{0};
};

// The origin's three-segment template+timeline presentation with a WebVTT track of three 2 s
// segments, below "subtitled/" (their paths after `subtitlePrefix`, an origin behaviour); the MPD
// below `name`/.
std::string writeSubtitledMpd(const std::string& subtitlePrefix = "",
                              const std::string& name = "subtitled") {
  std::string text = enginetest::readText(enginetest::fixturePath("dash/timeline.mpd"));
  text = enginetest::replaced(text, "<BaseURL>timeline/</BaseURL>", "<BaseURL>/dash/timeline/</BaseURL>");
  text = enginetest::replaced(
      text, "</Period>",
      "<AdaptationSet id=\"2\" contentType=\"text\" mimeType=\"text/vtt\" lang=\"en\">"
      "<Representation id=\"sub\" bandwidth=\"256\">"
      "<SegmentTemplate timescale=\"1000\" media=\"" + subtitlePrefix +
      "/subtitled/sub-$Number$.vtt\" startNumber=\"1\">"
      "<SegmentTimeline><S t=\"0\" d=\"2000\" r=\"2\" /></SegmentTimeline>"
      "</SegmentTemplate></Representation></AdaptationSet></Period>");
  for (int n = 1; n <= 3; ++n) {
    const int s = (n - 1) * 2;
    char cue[128];
    std::snprintf(cue, sizeof cue, "WEBVTT\n\n00:00:0%d.500 --> 00:00:0%d.500\ncue %d\n", s, s + 1, n);
    sessiontest::writeFixture("subtitled/sub-" + std::to_string(n) + ".vtt", cue);
  }
  sessiontest::writeFixture(name + "/timeline.mpd", text);
  return "/" + name + "/timeline.mpd";
}

class DashPositions : public sessiontest::OriginSessionTest<sessiontest::CountingSession> {
 protected:
  void configure(AbrSession::Setup& setup) override {
    setup.parts.streams = &factory_;
    setup.statusSink = &codes_;
    factory_.setBufferLevel(&level_);
  }
  std::shared_ptr<DashStream> stream() { return factory_.lastStream(); }
  // The stream's answers for the query types 0, 1 and 3, on the session's worker.
  std::vector<int32_t> positions() {
    std::vector<int32_t> out;
    onWorker([&](sessiontest::CountingSession&) {
      auto s = stream();
      for (int32_t type : {0, 1, 3}) out.push_back(s ? s->queryPosition(type) : INT32_MIN);
    });
    return out;
  }
  int64_t originClock() {
    const std::vector<uint8_t> body = enginetest::fetch(origin_->url("/_control/clock")).body();
    return std::stoll(std::string(body.begin(), body.end()));
  }
  // Moves the origin's clock and the session's together, 50 ms at each look, until `done` (a
  // poll: the steps are not waited to rest).
  bool advanceUntil(const std::function<bool()>& done, bool originToo = true) {
    return testclock::waitUntil([&] {
      if (done()) return true;
      if (originToo) origin_->advanceClock(50);
      onWorker([&](sessiontest::CountingSession&) { clock_.advance(50); });
      return false;
    });
  }
  size_t served(const std::string& path) {
    size_t n = 0;
    for (const auto& e : origin_->requestLog()) n += e.path == path;
    return n;
  }

  DashReports reports_;
  DashHandedOn handedOn_;
  DashLevel level_;
  DashStreamFactory factory_{&handedOn_, &reports_};
  sessiontest::RecordingStatusSink codes_;
};

// Three segments of 2 s. A seek to 2.5 s starts at the second segment's start; once the groups
// are handed on, the position is their end less what the element has not read yet.
TEST_F(DashPositions, AStaticPresentationsPositionFollowsTheGroupsHandedOnLessWhatIsUnread) {
  level_.level = 1500;
  session_->setUrl(origin_->url("/dash/timeline.mpd"));
  session_->seek(2500, 0, SeekReference{1000, 0});
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  EXPECT_EQ(handedOn_.numbers(1), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(positions(), (std::vector<int32_t>{4500, -1500, 4500}));
  level_.level = 2500;
  EXPECT_EQ(positions(), (std::vector<int32_t>{3500, -2500, 3500}));
  // Far behind: not before the first segment handed on.
  level_.level = 60000;
  EXPECT_EQ(positions(), (std::vector<int32_t>{2000, -4000, 2000}));
  // A static presentation has no edge to tell.
  EXPECT_TRUE(reports_.edges_.items().empty());
  EXPECT_TRUE(reports_.nearLive_.items().empty());
  EXPECT_TRUE(codes_.codes().empty());
}

// The seek bounds against the presentation's window (0 to 6 s): a first bound past its end
// raises 24 once the position is taken; one inside it raises nothing.
TEST_F(DashPositions, AFirstSeekBoundOutsideTheWindowIsRaisedByTheBaseCheck) {
  constexpr uint64_t kTicksPerMs = 27000;
  struct Case {
    uint64_t lowerMs;
    std::vector<int32_t> codes;
  } cases[] = {{8000, {24}}, {2000, {}}};
  int tunes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lowerMs);
    codes_.clear();
    session_->setSeekBounds(c.lowerMs * kTicksPerMs, 10000 * kTicksPerMs);
    session_->setUrl(origin_->url("/dash/timeline.mpd"));
    ++tunes;
    ASSERT_TRUE(waitFor([&] { return session_->count("EEndOfStream") >= tunes; }));
    EXPECT_EQ(codes_.codes(), c.codes);
  }
}

// The origin's dynamic MPD lists the video segments that have ended by its clock (the first one
// from the start): its edge moves from 2000 to 6000 ms as the clocks move on, and the video
// walk follows it to its newest segment.
TEST_F(DashPositions, ADynamicMpdsEdgeIsToldAsItMovesAndTheNearLiveReportComesOnce) {
  origin_->advanceClock(-originClock());
  level_.level = 0;
  session_->setUrl(origin_->url("/live/dash/timeline.mpd"));
  // Both clocks move 50 ms at a time, each step once the last has come to rest.
  ASSERT_TRUE(dashtest::advanceAtRestUntil(
      clock_, *origin_, [&] { return handedOn_.numbers(1).size() >= 3; }, 50, 20000));
  EXPECT_EQ(handedOn_.numbers(1), (std::vector<int64_t>{0, 1, 2}));
  // Each edge once, in the order the MPDs moved it; the first MPD's and the last.
  const std::vector<int32_t> edges = reports_.edges_.items();
  ASSERT_FALSE(edges.empty());
  EXPECT_EQ(edges.front(), 2000);
  EXPECT_EQ(edges.back(), 6000);
  for (size_t i = 1; i < edges.size(); ++i) EXPECT_LT(edges[i - 1], edges[i]);
  for (int32_t e : edges) EXPECT_EQ(e % 2000, 0) << e;
  // Near the edge from the start (within three segment durations), then at it once the walk
  // took the newest segment the first MPD listed; never far from it since.
  EXPECT_EQ(reports_.nearLive_.items(), (std::vector<int32_t>{2000, 0}));
  // The element reads 3 s behind the newest segment handed on: 3000 ms into the window, 3000 ms
  // behind its edge.
  level_.level = 3000;
  EXPECT_EQ(positions(), (std::vector<int32_t>{3000, -3000, 3000}));
  level_.level = 0;
  EXPECT_EQ(positions(), (std::vector<int32_t>{6000, 0, 6000}));
  EXPECT_EQ(session_->count("EEndOfStream"), 0);
  EXPECT_TRUE(codes_.codes().empty());
}

// The resolver puts each request in the window; the attained position is its play start (the
// start of the video segment the seek reached) relative to the request's base, with the
// request's mode; the query forms count from that start while nothing is read yet.
TEST_F(DashPositions, TheAttainedPositionAndTheFormsComeFromTheResolverForEachSeekMode) {
  struct Case {
    int32_t offsetMs, mode;
    int32_t startMs, attained;
  } cases[] = {{2500, 0, 2000, 2000},
               {4500, 3, 4000, 4000},
               {-2500, 2, 2000, -4000},  // from where the element read: the end (6000)
               {500, 4, 0, 0},
               {-2500, 1, 2000, -4000}};  // 3500 ms: from the window's end
  session_->setUrl(origin_->url("/dash/timeline.mpd"));
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(seekToTheEnd(c.offsetMs, c.mode));
    level_.level = 60000;  // the element has read nothing: the position is the play start
    const Attained attained = attainedPosition(*stream());
    EXPECT_EQ(attained.result, c.attained);
    EXPECT_EQ(attained.mode, c.mode);
    EXPECT_EQ(attained.boundCode, 0);
    EXPECT_EQ(positions(), (std::vector<int32_t>{c.startMs, c.startMs - 6000, c.startMs}));
    level_.level = 0;
  }
}

// After play a seek from the base position (mode 2) counts from where the element reads, not
// from 0: the presentation played to its end (6 s) with 4 s still ahead of the element puts the
// reading at 2 s, so +2000 starts at the segment holding 4 s (attained +2000 from that base)
// and an offset of 0 (the stream's own pause seek) resumes in the segment holding the reading
// (5 s once that third segment played with 1 s ahead of the element).
TEST_F(DashPositions, ASeekFromTheBasePositionAfterPlayCountsFromWhereTheElementReads) {
  session_->setUrl(origin_->url("/dash/timeline.mpd"));
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  ASSERT_TRUE(seekToTheEnd(0, 0));
  struct Case {
    int32_t aheadMs, offsetMs;
    int64_t firstNumber;
    int32_t attained;
  } cases[] = {
      {4000, 2000, 2, 2000},  // reading at 2000: from 4000, the third segment
      {1000, 0, 2, -1000},    // reading at 5000: the third segment (4000), 1 s before it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offsetMs);
    level_.level = c.aheadMs;
    handedOn_.clear();
    ASSERT_TRUE(seekToTheEnd(c.offsetMs, 2));
    level_.level = 0;
    ASSERT_FALSE(handedOn_.numbers(1).empty());
    EXPECT_EQ(handedOn_.numbers(1).front(), c.firstNumber);
    const Attained attained = attainedPosition(*stream());
    EXPECT_EQ(attained.result, c.attained);
    EXPECT_EQ(attained.mode, 2);
    EXPECT_EQ(attained.boundCode, 0);
  }
  EXPECT_TRUE(codes_.codes().empty());
}

// A new position of a stream that played flushes the output (a stream reset, then a control
// at the position's speed); a seek that keeps the output does neither, and the position's
// segments follow either way. The tune's first position has nothing to flush.
TEST_F(DashPositions, ASeekThatKeepsTheOutputDoesNotFlushItAndAnOrdinarySeekDoes) {
  session_->setUrl(origin_->url("/dash/timeline.mpd"));
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  EXPECT_EQ(handedOn_.resets(), 0u);
  EXPECT_TRUE(handedOn_.controls().empty());
  struct Case {
    const char* name;
    bool keepOutput;
    size_t flushes;
  } cases[] = {
      {"ordinary", false, 1}, {"keeping the output", true, 0}, {"ordinary again", false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handedOn_.clear();
    ASSERT_TRUE(seekToTheEnd(2500, 3, c.keepOutput));
    EXPECT_EQ(handedOn_.resets(), c.flushes);
    EXPECT_EQ(handedOn_.controls(),
              (std::vector<std::pair<int32_t, int32_t>>(
                  c.flushes, {static_cast<int32_t>(StreamOperationKind::kControl), 1000})));
    EXPECT_EQ(handedOn_.numbers(1), (std::vector<int64_t>{1, 2}));
  }
  EXPECT_TRUE(codes_.codes().empty());
}

TEST_F(DashPositions, AControlAndAPauseInTrickPlayReachTheDeliverySideAndTheSession) {
  session_->setUrl(origin_->url("/dash/timeline.mpd"));
  ASSERT_TRUE(waitForState("SeekableIdleState"));
  onWorker([&](sessiontest::CountingSession&) {
    const int32_t speed[2] = {4000, 2};
    stream()->postControl(ControlValue{}, speed, false, false);
    stream()->postControl(ControlValue{}, speed, true, false);
    stream()->setDeliveryMode(0, 2);
  });
  EXPECT_EQ(handedOn_.controls(),
            (std::vector<std::pair<int32_t, int32_t>>{
                {static_cast<int32_t>(StreamOperationKind::kControl), 4000},
                {static_cast<int32_t>(StreamOperationKind::kReset), 4000}}));
  // A pause in trick play asks for a position at normal speed (mode 2); outside trick play not.
  const int seeks = session_->count("ExSeekRequest");
  onWorker([&](sessiontest::CountingSession&) { stream()->setDeliveryMode(0, 1); });
  EXPECT_EQ(session_->count("ExSeekRequest"), seeks);
  session_->seek(0, 0, SeekReference{4000, 2});
  ASSERT_TRUE(waitFor([&] { return session_->count("EPositionComplete") >= 2; }));
  onWorker([&](sessiontest::CountingSession&) {
    stream()->setDeliveryMode(0, 2);
    stream()->setDeliveryMode(0, 1);
  });
  EXPECT_EQ(session_->count("ExSeekRequest"), seeks + 2);
}

// The video is held behind a full buffer after its first segment; the subtitles change then.
class DashSubtitleChange : public DashPositions {
 protected:
  void startHeld(const std::string& mpd) {
    level_.level = 100000;  // past the maximum: the second video segment waits
    session_->setUrl(origin_->url(mpd));
    ASSERT_TRUE(waitFor([&] { return handedOn_.numbers(1).size() == 1; }));
    settle();
    ASSERT_TRUE(held());
  }
  // The session's worker has taken what was posted to it and what that started has come to
  // rest.
  void settle() {
    onWorker([](sessiontest::CountingSession&) {});
    dashtest::waitForRest(clock_, *origin_);
  }
  bool held() { return served("/dash/timeline/chunk-stream0-00002.m4s") == 0; }
  void playOut() {
    level_.level = 0;
    ASSERT_TRUE(advanceUntil([&] { return state() == "SeekableIdleState"; }, false));
  }
};

TEST_F(DashSubtitleChange, SubtitlesTurnedOffWhileStreamingStopAndTheGroupsGoOnWithoutThem) {
  const std::string mpd = writeSubtitledMpd();
  startHeld(mpd);
  EXPECT_EQ(handedOn_.numbers(2), std::vector<int64_t>{0});
  reports_.subtitlesOff = true;
  session_->refreshStreams();
  settle();
  playOut();
  // The video and audio to the end, no subtitle segment after the change, none asked for past
  // the one the video's reach allowed before it.
  EXPECT_EQ(handedOn_.numbers(1), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(handedOn_.numbers(0), (std::vector<int64_t>{0, 1, 2, 3}));  // four audio segments
  EXPECT_EQ(handedOn_.numbers(2), std::vector<int64_t>{0});
  EXPECT_EQ(served("/subtitled/sub-3.vtt"), 0u);
  // A change of the subtitles alone positions nothing anew.
  EXPECT_EQ(session_->count("EPositionComplete"), 1);
  EXPECT_TRUE(codes_.codes().empty());
}

TEST_F(DashSubtitleChange, SubtitlesTurnedOnWhileStreamingFollowFromTheVideosNextGroup) {
  const std::string mpd = writeSubtitledMpd();
  reports_.subtitlesOff = true;
  startHeld(mpd);
  EXPECT_TRUE(handedOn_.numbers(2).empty());
  EXPECT_EQ(served("/subtitled/sub-1.vtt"), 0u);
  reports_.subtitlesOff = false;
  session_->refreshStreams();
  playOut();
  EXPECT_EQ(handedOn_.numbers(1), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(handedOn_.numbers(0), (std::vector<int64_t>{0, 1, 2, 3}));  // four audio segments
  // From the group after the one handed on: the second and third subtitle segments, once each.
  EXPECT_EQ(handedOn_.numbers(2), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(served("/subtitled/sub-1.vtt"), 0u);
  EXPECT_EQ(served("/subtitled/sub-2.vtt"), 1u);
  EXPECT_EQ(served("/subtitled/sub-3.vtt"), 1u);
  EXPECT_EQ(session_->count("EPositionComplete"), 1);
  EXPECT_TRUE(codes_.codes().empty());
}

// Subtitles turned off while streaming: the answer says whether a group that waited only for
// them went out (true: the session lets the downloads go on), else false. Once the first group
// went out, nothing waits; when the origin sends the first group's subtitle segment at a byte
// a second, that group waits for it. The same on the static MPD and on its dynamic form (the
// origin's clock at its start: one segment of each kind listed; the session's clock still).
class DashSubtitlesOff : public DashSubtitleChange {
 protected:
  void expectAnswers(bool dynamic) {
    origin_->rewindClock();
    struct Case {
      const char* name;
      bool throttled;
      bool answer;
    } cases[] = {{"the first group went out", false, false},
                 {"the first group waits for its subtitles", true, true}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      handedOn_.clear();
      reports_.subtitlesOff = false;
      level_.level = 100000;  // the second video segment waits
      const int tunes = session_->count("EPositionComplete");
      origin_->setThrottle(c.throttled ? 1 : 0);
      const std::string mpd =
          c.throttled ? writeSubtitledMpd("/tthrottle", "throttled") : writeSubtitledMpd();
      session_->setUrl(origin_->url(dynamic ? "/live" + mpd : mpd));
      if (c.throttled) {
        // The group has its video and audio; only the subtitles keep it back.
        ASSERT_TRUE(waitFor([&] {
          bool waiting = false;
          if (session_->count("EPositionComplete") > tunes)
            onWorker([&](sessiontest::CountingSession&) {
              StreamBuffer& buffer = stream()->streamBuffer();
              const SegmentGroup* group = buffer.group();
              waiting = group != nullptr && group->video.data != nullptr &&
                        !buffer.needsMore(DashStream::kAudio) &&
                        buffer.needsMore(DashStream::kSubtitles);
            });
          return waiting;
        }));
        EXPECT_TRUE(handedOn_.numbers(1).empty());
      } else {
        ASSERT_TRUE(waitFor([&] { return handedOn_.numbers(1).size() == 1; }));
      }
      bool answer = !c.answer;
      reports_.subtitlesOff = true;
      onWorker([&](sessiontest::CountingSession&) {
        stream()->refreshTracks();
        answer = stream()->checkSubtitles(0);
      });
      EXPECT_EQ(answer, c.answer);
      EXPECT_EQ(stream()->isDynamic(), dynamic);
      // Either way the first group is out now, without subtitles when they were slow.
      EXPECT_EQ(handedOn_.numbers(1).size(), 1u);
      if (c.throttled) EXPECT_TRUE(handedOn_.numbers(2).empty());
      EXPECT_TRUE(codes_.codes().empty());
      origin_->setThrottle(0);
    }
  }
};

TEST_F(DashSubtitlesOff, OnAStaticMpdTheAnswerIsTrueOnlyWhenAGroupWaitedForThem) {
  expectAnswers(false);
}

TEST_F(DashSubtitlesOff, OnADynamicMpdTheAnswerIsTrueOnlyWhenAGroupWaitedForThem) {
  expectAnswers(true);
}

// The origin's dynamic MPD once its three 2 s segments have ended: its availability start is
// 2026-01-01T00:00:00Z and its timeline starts at 0. A seek to a time of day resolves from the
// availability start (mode 3) and starts at the video segment that holds it, not at the live
// start; one before the window starts at its first segment, classed before it; on the static
// MPD (no time of day) the time is dropped (mode 2, the presentation's start). Seek bounds are
// times of day: a target past the upper bound is pulled back to it (and classed at it), and a
// lower bound before the window's date raises 23.
TEST_F(DashPositions, ASeekToATimeOfDayStartsAtTheSegmentHoldingItInADynamicMpd) {
  const int64_t available = EpochTime::fromDateText("2026-01-01T00:00:00Z").milliseconds();
  constexpr int64_t kNoBound = INT64_MIN;
  struct Case {
    const char* path;
    int64_t targetMs, lowerMs, upperMs;  // from the availability start
    int64_t firstNumber;
    int32_t attained, mode, boundCode;
    std::vector<int32_t> codes;
  } cases[] = {
      {"/live/dash/timeline.mpd", 4500, kNoBound, kNoBound, 2, 4000, 3, 0, {}},
      {"/live/dash/timeline.mpd", 2000, kNoBound, kNoBound, 1, 2000, 3, 0, {}},
      {"/live/dash/timeline.mpd", -10000, kNoBound, kNoBound, 0, 0, 3, 1, {}},
      {"/live/dash/timeline.mpd", 4500, kNoBound, 3000, 1, 2000, 3, 2, {}},
      {"/live/dash/timeline.mpd", 4500, -5000, 20000, 2, 4000, 3, 0, {23}},
      {"/dash/timeline.mpd", 4500, kNoBound, kNoBound, 0, 0, 2, 0, {}},
  };
  auto timeOfDay = [&](int64_t ms) {
    return ms == kNoBound ? kNoTime : static_cast<uint64_t>(available + ms);
  };
  origin_->advanceClock(6000 - originClock());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.targetMs));
    // A session of its own for each tune: nothing of the last one's walk comes in between.
    endSession();
    makeSession();
    handedOn_.clear();
    codes_.clear();
    session_->setSeekBounds(timeOfDay(c.lowerMs), timeOfDay(c.upperMs));
    session_->setUrl(origin_->url(c.path));
    session_->seekToTime(timeOfDay(c.targetMs), SeekReference{});
    ASSERT_TRUE(waitFor([&] {
      return session_->count("EPositionComplete") >= 1 && !handedOn_.numbers(1).empty();
    }));
    EXPECT_EQ(handedOn_.numbers(1).front(), c.firstNumber);
    const Attained attained = attainedPosition(*stream());
    EXPECT_EQ(attained.result, c.attained);
    EXPECT_EQ(attained.mode, c.mode);
    EXPECT_EQ(attained.boundCode, c.boundCode);
    EXPECT_EQ(codes_.codes(), c.codes);
  }
}

// The same presentation made dynamic with its one period starting 10 s into the MPD's timeline:
// the window's date is the availability start plus the period's start, so a time of day 12.5 s
// after the availability start lies 2.5 s into the period (its second segment), and one 4.5 s
// after it lies before the period (its first segment, classed before the window). Read without
// the period's start both would land at the window's end.
TEST_F(DashPositions, ATimeOfDaySeekCountsFromThePeriodStartOfADynamicMpd) {
  const int64_t available = EpochTime::fromDateText("2026-01-01T00:00:00Z").milliseconds();
  std::string text = enginetest::readText(enginetest::fixturePath("dash/timeline.mpd"));
  text = enginetest::replaced(text, "<BaseURL>timeline/</BaseURL>",
                              "<BaseURL>/dash/timeline/</BaseURL>");
  // The muxer's period starts at 0.
  ASSERT_NE(text.find("<Period id=\"0\" start=\"PT0.0S\">"), std::string::npos);
  text = enginetest::replaced(text, "<Period id=\"0\" start=\"PT0.0S\">",
                              "<Period id=\"0\" start=\"PT10S\">");
  sessiontest::writeFixture("period-start/timeline.mpd", text);
  struct Case {
    int64_t targetMs;  // from the availability start
    int64_t firstNumber;
    int32_t attained, boundCode;
  } cases[] = {
      {12500, 1, 2000, 0},
      {4500, 0, 0, 1},
  };
  origin_->advanceClock(6000 - originClock());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.targetMs));
    endSession();
    makeSession();
    handedOn_.clear();
    codes_.clear();
    session_->setUrl(origin_->url("/live/period-start/timeline.mpd"));
    session_->seekToTime(static_cast<uint64_t>(available + c.targetMs), SeekReference{});
    ASSERT_TRUE(waitFor([&] {
      return session_->count("EPositionComplete") >= 1 && !handedOn_.numbers(1).empty();
    }));
    EXPECT_TRUE(stream()->isDynamic());
    EXPECT_EQ(handedOn_.numbers(1).front(), c.firstNumber);
    const Attained attained = attainedPosition(*stream());
    EXPECT_EQ(attained.result, c.attained);
    EXPECT_EQ(attained.mode, 3);
    EXPECT_EQ(attained.boundCode, c.boundCode);
    EXPECT_TRUE(codes_.codes().empty());
  }
}

}  // namespace
