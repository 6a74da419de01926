// The HLS track's scheduling decisions: the next sequence number in every state, the trick
// play skip, the reload times of unchanged and changed live playlists (over ten minutes of
// simulated clock, a target duration of 0 included), the spacing of playlist requests, the
// segment failure statuses and the download pacing.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "enginetest/StreamFixtures.h"
#include "hls/TrackScheduling.h"
#include "parsers/hls/HlsManifest.h"

namespace {

using namespace orbel::abr;

// Segments of 6 s numbered from `first`.
class EvenPlaylist : public SequenceLookup {
 public:
  EvenPlaylist(int64_t first, int64_t last) : first_(first), last_(last) {}
  bool sequenceAt(int32_t offsetMs, int64_t& number) override {
    if (offsetMs < 0) return false;
    const int64_t n = first_ + offsetMs / 6000;
    if (n > last_) return false;
    number = n;
    return true;
  }
  bool startOf(int64_t number, int32_t& offsetMs) override {
    if (number < first_ || number > last_) return false;
    offsetMs = static_cast<int32_t>((number - first_) * 6000);
    return true;
  }

 private:
  int64_t first_;
  int64_t last_;
};

struct NextCase {
  const char* what;
  TrackState state;
  int64_t current;
  int32_t speed;
  bool live;
  uint32_t skip;
  int32_t startOffsetMs;
  bool none;
  int64_t number;
  bool found;
  bool wait;
  bool end;
  bool behind;
};

TEST(HlsTrackScheduling, NextSequenceNumberInEveryState) {
  const NextCase cases[] = {
      {"start inside", TrackState::kStart, 0, 1000, false, 0, 13000, false, 12, true, false, false,
       false},
      {"start beyond the list", TrackState::kStart, 0, 1000, false, 0, 90000, false, 10, true,
       false, false, false},
      {"continue forward", TrackState::kContinue, 12, 1000, false, 0, 0, false, 13, true, false,
       false, false},
      {"continue paused", TrackState::kContinue, 12, 0, false, 0, 0, false, 12, true, false, false,
       false},
      {"trick play skips", TrackState::kContinue, 11, 4000, false, 3, 0, false, 14, true, false,
       false, false},
      {"reverse at the first yields none", TrackState::kContinue, 10, -4000, false, 0, 0, true, 0,
       false, false, false, false},
      {"reverse steps back", TrackState::kContinue, 12, -2000, false, 2, 0, false, 10, true, false,
       false, false},
      {"complete playlist ends", TrackState::kContinue, 15, 1000, false, 0, 0, false, 16, false,
       false, true, false},
      {"live playlist waits", TrackState::kContinue, 15, 1000, true, 0, 0, false, 16, false, true,
       false, false},
      {"fell out of the window", TrackState::kContinue, 7, 1000, true, 0, 0, false, 10, true, false,
       false, true},
      {"ended", TrackState::kEnded, 15, 1000, false, 0, 0, true, 0, false, false, false, false},
  };
  EvenPlaylist playlist(10, 15);
  for (const NextCase& c : cases) {
    SCOPED_TRACE(c.what);
    SequenceQuery q;
    q.state = c.state;
    q.firstSequence = 10;
    q.lastSequence = 15;
    q.live = c.live;
    q.current = c.current;
    q.speed = c.speed;
    q.skip = c.skip;
    q.startOffsetMs = c.startOffsetMs;
    q.lookup = &playlist;
    const NextSequence r = nextSequence(q);
    EXPECT_EQ(r.none, c.none);
    if (c.none) continue;
    EXPECT_EQ(r.number, c.number);
    EXPECT_EQ(r.found, c.found);
    EXPECT_EQ(r.waitForReload, c.wait);
    EXPECT_EQ(r.endReached, c.end);
    EXPECT_EQ(r.behindWindow, c.behind);
  }
}

TEST(HlsTrackScheduling, AfterASwitchTheCurrentSegmentIsFoundByItsTime) {
  EvenPlaylist playlist(100, 120);
  SequenceQuery q;
  q.state = TrackState::kAfterSwitch;
  q.firstSequence = 100;
  q.lastSequence = 120;
  q.lookup = &playlist;
  q.current = 7;  // numbered differently in the old playlist
  q.currentTimeMs = 6000 * 5 + 10;
  EXPECT_EQ(nextSequence(q).number, 106);
  q.hold = true;
  EXPECT_EQ(nextSequence(q).number, 105);
  // Inside the new window the number is kept and stepped.
  q.hold = false;
  q.current = 110;
  EXPECT_EQ(nextSequence(q).number, 111);
  // Time unknown: past the end.
  q.current = 7;
  q.currentTimeMs = -1;
  const NextSequence r = nextSequence(q);
  EXPECT_EQ(r.number, 122);
  EXPECT_TRUE(r.endReached);
}

TEST(HlsTrackScheduling, TrickPlayStartTakesTheNearerNeighbour) {
  EvenPlaylist playlist(0, 20);
  SequenceQuery q;
  q.state = TrackState::kStart;
  q.firstSequence = 0;
  q.lastSequence = 20;
  q.lookup = &playlist;
  q.iframePlaylist = true;
  q.skip = 2;
  q.startOffsetMs = 6000 * 4 + 5000;  // inside 4, nearer to 5's start
  q.speed = 4000;
  EXPECT_EQ(nextSequence(q).number, 5);
  q.speed = -4000;  // backwards the neighbour is 3, farther away
  EXPECT_EQ(nextSequence(q).number, 4);
  q.iframePlaylist = false;
  q.speed = 4000;
  EXPECT_EQ(nextSequence(q).number, 4);
}

TEST(HlsTrackScheduling, TrickPlaySkipCount) {
  EXPECT_EQ(trickPlaySkipCount(2, 8000, 2000, 1), 5u);
  EXPECT_EQ(trickPlaySkipCount(2, -8000, 2000, 2), 2u);
  EXPECT_EQ(trickPlaySkipCount(0, 8000, 2000, 1), 0u);
  EXPECT_EQ(trickPlaySkipCount(2, 8000, 0, 1), 0u);
  EXPECT_EQ(trickPlaySkipCount(2, 8000, 2000, 0), 0u);
}

// A time on the wrapping 32-bit clock.
int32_t clockAt(int32_t base, int32_t ms) {
  return static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(ms));
}

TEST(HlsTrackScheduling, AnUnchangedPlaylistIsReloadedAtTheNextHalfTargetMultipleAfterTune) {
  const int32_t tune = 2147480000;  // the clock wraps during the run
  struct Case {
    int32_t now;
    int32_t target;
    int32_t level;
    int32_t horizon;
    int32_t due;
  } cases[] = {
      {clockAt(tune, 100), 6000, 20000, 20000, clockAt(tune, 3000)},
      {clockAt(tune, 3000), 6000, 20000, 20000,
       clockAt(tune, 6000)},  // at a multiple: the next one
      {clockAt(tune, 3001), 6000, 20000, 20000, clockAt(tune, 6000)},
      {clockAt(tune, 100), 6000, 2000, 20000,
       clockAt(tune, 20100)},                                        // little buffered: the horizon
      {clockAt(tune, 100), 6000, 20000, 1000, clockAt(tune, 1100)},  // a horizon of 1000 or less
      {clockAt(tune, 100), 6000, 20000, 400, clockAt(tune, 1100)},
      {clockAt(tune, 100), 0, 20000, 20000, clockAt(tune, 500)},  // target 0: the half is 500 ms
      {clockAt(tune, 100), 800, 20000, 20000, clockAt(tune, 500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.target << " " << c.horizon);
    EXPECT_EQ(unchangedReloadDue(c.now, tune, c.target, c.level, c.horizon), c.due);
  }
}

TEST(HlsTrackScheduling, ReloadDueTimesOfLiveAndCompletePlaylists) {
  ReloadQuery q;
  q.tuneTime = 1000;
  q.requestTime = 1000 + 7000;
  q.now = 1000 + 7500;
  q.loaded = true;
  q.live = true;
  q.targetDurationMs = 6000;
  q.changed = true;
  ReloadDue r = playlistReloadDue(q);
  EXPECT_TRUE(r.needed);
  EXPECT_EQ(r.due, 1000 + 12000);  // changed: the whole target duration
  EXPECT_EQ(r.elapsedMs, kOverdueMs);
  q.changed = false;
  EXPECT_EQ(playlistReloadDue(q).due, 1000 + 9000);  // unchanged: half of it
  q.dueAlready = true;
  EXPECT_FALSE(playlistReloadDue(q).needed);
  q.now = 1000 + 9000;
  EXPECT_TRUE(playlistReloadDue(q).needed);
  q.reloadPending = true;
  EXPECT_EQ(playlistReloadDue(q).elapsedMs, 2000);
  q.targetDurationMs = 0;  // no divisor of 0: steps of 500 ms
  q.dueAlready = false;
  EXPECT_EQ(playlistReloadDue(q).due, 1000 + 7500);
  q.live = false;
  EXPECT_FALSE(playlistReloadDue(q).needed);
}

TEST(HlsTrackScheduling, TwoPlaylistRequestsOfATrackAreAtLeast500msApart) {
  PlaylistRequestTime r = spacePlaylistRequest(1000, 1000, true, 800);
  EXPECT_FALSE(r.immediate);
  EXPECT_EQ(r.due, 1300);
  r = spacePlaylistRequest(1000, 1000, true, 400);
  EXPECT_TRUE(r.immediate);
  r = spacePlaylistRequest(1000, 5000, true, 800);
  EXPECT_EQ(r.due, 5000);
  r = spacePlaylistRequest(1000, 900, false, 0);
  EXPECT_TRUE(r.immediate);
  EXPECT_EQ(r.due, 1000);
}

// Ten minutes of a live playlist whose origin renews it every target duration, reloaded as the
// track schedules it: the reloads of an unchanged playlist fall on multiples of half the target
// duration after the tune, and no two requests come within 500 ms.
TEST(HlsTrackScheduling, TenMinutesOfLiveReloadsKeepTheirSpacing) {
  for (int32_t target : {6000, 2000, 0}) {
    SCOPED_TRACE(target);
    const int32_t tune = -5000;  // crosses zero on the signed clock
    const int32_t renew = std::max(target, 1000);
    int32_t now = tune;
    int32_t lastRequest = tune;
    int64_t lastSequence = -1;
    std::vector<int32_t> requests = {tune};
    while (now - tune < 600000) {
      // The response arrives 120 ms after the request.
      now = lastRequest + 120;
      const int64_t sequence = (now - tune) / renew;
      const bool changed = sequence != lastSequence;
      lastSequence = sequence;
      int32_t due;
      if (changed) {
        ReloadQuery q;
        q.now = now;
        q.tuneTime = tune;
        q.requestTime = lastRequest;
        q.loaded = true;
        q.live = true;
        q.targetDurationMs = target;
        q.changed = true;
        due = playlistReloadDue(q).due;
      } else {
        due = unchangedReloadDue(now, tune, target, 30000, 30000);
        const int32_t half = std::max(target / 2, kMinPlaylistSpacingMs);
        EXPECT_EQ((due - tune) % half, 0);
        EXPECT_GT(due, now);
      }
      const PlaylistRequestTime at = spacePlaylistRequest(now, due, true, lastRequest);
      ASSERT_GE(at.due - lastRequest, kMinPlaylistSpacingMs);
      lastRequest = at.due;
      requests.push_back(at.due);
    }
    EXPECT_GT(requests.size(), 100u);
  }
}

TEST(HlsTrackScheduling, SegmentFailureStatusesAndSilentRetries) {
  struct Case {
    int32_t result;
    int32_t status;
    int32_t code;
    bool reportedOnVod;
  } cases[] = {
      {-1, 404, 16, false}, {-1, 403, 21, true},  {-1, 401, 21, true},  {-1, 407, 20, true},
      {-1, 408, 22, false}, {-1, 200, 22, false}, {-1, 302, 16, false}, {-1, 414, 5, true},
      {-1, 415, 5, true},   {-1, 410, 16, false}, {-1, 504, 22, false}, {-1, 503, 16, false},
      {-5, 0, 20, true},    {-4, 0, 5, true},     {-3, 0, 17, true},    {-2, 0, 17, true},
      {0, 0, -1, false},    {7, 0, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.result << " " << c.status);
    const int32_t code = segmentErrorCode(c.result, c.status);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(reportsSegmentFailure(code, false, false), c.reportedOnVod);
    EXPECT_FALSE(reportsSegmentFailure(code, true, false));  // live never reports
    EXPECT_FALSE(reportsSegmentFailure(code, false, true));  // nor network trouble
  }
}

TEST(HlsTrackScheduling, DownloadPacing) {
  // Maximum buffer 30 s, target duration 6 s: the threshold is 24 s.
  EXPECT_EQ(offPeriodDelay(24300, 30000, 6000, false, 0, 0), 800);
  EXPECT_EQ(offPeriodDelay(24000, 30000, 6000, false, 0, 0), -1);
  EXPECT_EQ(offPeriodDelay(500, 4000, 6000, false, 0, 0), 1000);  // threshold not below 0
  // A pause in force: full buffer, the rest of the off period, or on.
  EXPECT_EQ(offPeriodDelay(30000, 30000, 6000, true, 0, 4000), 1000);
  EXPECT_EQ(offPeriodDelay(20000, 30000, 6000, true, 1500, 4000), 2500);
  EXPECT_EQ(offPeriodDelay(20000, 30000, 6000, true, 4000, 4000), -1);
}

}  // namespace

namespace {

using namespace orbel::abr;

TEST(HlsTrackScheduling, SegmentFormatsFlagsAndNeighbours) {
  struct Case {
    int32_t kind;
    const char* uri;
    int32_t format;
  } cases[] = {
      {1, "http://h/v0_seg0.ts", 0}, {0, "http://h/a/seg1.aac", 3},
      {0, "http://h/a/seg1.ts", 3},  {2, "http://h/s/index0.vtt", 2},
      {1, "http://h/f/seg0.m4s", 1}, {0, "http://h/f/seg0.M4S?x=1.ts", 1},
      {2, "http://h/f/sub.mp4", 1},  {1, "http://h/f.mp4/seg", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(segmentFormatFor(c.kind, c.uri), c.format);
  }
  EXPECT_TRUE(hasSegmentFlag81("http://h/a/81x.ts"));
  EXPECT_TRUE(hasSegmentFlag81("81.ts"));
  EXPECT_FALSE(hasSegmentFlag81("http://h/81/x.ts"));
  EXPECT_FALSE(hasSegmentFlag81("http://h/a/8"));
  EXPECT_EQ(segmentStartDelay(32000, 30000), 2000);
  EXPECT_EQ(segmentStartDelay(1000, 30000), 0);
  EXPECT_TRUE(hasNextSegment(true, 99, 10));
  EXPECT_TRUE(hasNextSegment(false, 9, 10));
  EXPECT_FALSE(hasNextSegment(false, 10, 10));
  EXPECT_FALSE(hasNextSegment(false, int64_t{1} << 32, 10));
  EXPECT_TRUE(hasPreviousSegment(int64_t{1} << 32, 10));
  EXPECT_FALSE(hasPreviousSegment(10, 10));
  EXPECT_EQ(numberForRating(7, 0), 7);
  EXPECT_EQ(numberForRating(7, 1), 6);
  EXPECT_EQ(numberForRating(0, 1), 0);
  EXPECT_EQ(numberForRating(7, 2), 8);
}

}  // namespace

namespace {

using namespace orbel::abr;

// The manifest's answers for a lone media playlist.
class ManifestLookup : public SequenceLookup {
 public:
  ManifestLookup(const HlsManifest& manifest, std::string path)
      : manifest_(manifest), path_(std::move(path)) {}
  bool sequenceAt(int32_t offsetMs, int64_t& number) override {
    uint32_t n = 0;
    if (!manifest_.segmentAtTime(path_, offsetMs, n)) return false;
    number = n;
    return true;
  }
  bool startOf(int64_t number, int32_t& offsetMs) override {
    return number >= 0 &&
           manifest_.segmentStartTime(path_, static_cast<uint32_t>(number), offsetMs);
  }

 private:
  const HlsManifest& manifest_;
  std::string path_;
};

// The URI lines of a playlist file, in order.
std::vector<std::string> uriLines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') out.push_back(line);
    at = end + 1;
  }
  return out;
}

// Every segment of ffmpeg's VOD playlists once and in order, from the start to the end, each
// with the handler format of its kind; reverse play at the first segment has nothing to fetch.
TEST(HlsTrackScheduling, AVodTrackWalksEverySegmentOnceInOrder) {
  struct Case {
    const char* playlist;
    int32_t kind;
    int32_t format;
  } cases[] = {
      {"hls/v0.m3u8", 1, 0},
      {"hls/v2.m3u8", 0, 3},
      {"subs/v0/index_vtt.m3u8", 2, 2},
      {"fmp4/index.m3u8", 1, 1},
  };
  const std::string lone = "Bitrate/100000000";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.playlist);
    const std::string text = enginetest::readText(enginetest::fixturePath(c.playlist));
    const std::string url = std::string("http://127.0.0.1:1/") + c.playlist;
    const size_t slash = url.rfind('/');
    HlsManifest manifest(url.substr(0, slash + 1), url.substr(slash + 1));
    ASSERT_TRUE(
        manifest.load(reinterpret_cast<const uint8_t*>(text.data()), text.size(), url, "", ""));
    uint32_t first = 0;
    uint32_t last = 0;
    ASSERT_TRUE(manifest.segmentRange(first, last, lone));
    ManifestLookup lookup(manifest, lone);
    SequenceQuery q;
    q.state = TrackState::kStart;
    q.firstSequence = first;
    q.lastSequence = last;
    q.live = manifest.isLive();
    q.startOffsetMs = 0;
    q.lookup = &lookup;
    std::vector<std::string> fetched;
    for (int guard = 0; guard < 100; ++guard) {
      const NextSequence next = nextSequence(q);
      ASSERT_FALSE(next.none);
      ASSERT_FALSE(next.behindWindow);
      if (next.endReached) break;
      ASSERT_TRUE(next.found);
      SegmentDetails details;
      ASSERT_TRUE(manifest.segmentDetails(lone, static_cast<uint32_t>(next.number), details));
      fetched.push_back(details.uriText);
      EXPECT_EQ(segmentFormatFor(c.kind, details.uriText), c.format);
      q.state = TrackState::kContinue;
      q.current = next.number;
    }
    EXPECT_GE(fetched.size(), 3u);
    EXPECT_EQ(fetched, uriLines(text));
    q.current = first;
    q.speed = -2000;
    EXPECT_TRUE(nextSequence(q).none);
  }
}

}  // namespace
