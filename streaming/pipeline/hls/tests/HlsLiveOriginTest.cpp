// A live track's reloads against the origin's sliding window, on a clock the test moves (the
// origin's clock follows it): unchanged playlists are reloaded at the next multiple of half the
// target duration after the tune, changed ones after the target duration from the request, no
// two requests of the track come within 500 ms, a number that fell out of the window asks for
// a new position, and the playlist's end stops the reloads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "enginetest/HttpFetch.h"
#include "enginetest/OriginServer.h"
#include "enginetest/StreamFixtures.h"
#include "hls/TrackScheduling.h"
#include "parsers/hls/HlsManifest.h"

namespace {

using namespace orbel::abr;

const std::string kLonePath = "Bitrate/100000000";

struct LiveWindow {
  bool parsed = false;
  bool live = false;
  int32_t targetMs = 0;
  uint32_t first = 0;
  uint32_t last = 0;
};

LiveWindow readWindow(const std::string& url) {
  LiveWindow w;
  const enginetest::FetchResult r = enginetest::fetch(url);
  EXPECT_EQ(r.status, 200);
  const std::vector<uint8_t> body = r.body();
  const size_t slash = url.rfind('/');
  HlsManifest manifest(url.substr(0, slash + 1), url.substr(slash + 1));
  w.parsed = manifest.load(body.data(), body.size(), url, "", "");
  // The manifest keeps no live flag or target duration for the first lone media playlist it
  // loads: the playlist parser's own answers.
  std::unique_ptr<M3u8Parser> parser = manifest.createParser(body.data(), body.size(), url);
  parser->parse();
  w.live = parser->isLive();
  w.targetMs = parser->targetDurationMs();
  manifest.segmentRange(w.first, w.last, kLonePath);
  return w;
}

TEST(HlsLiveOrigin, ReloadsFollowTheSlidingWindowUntilItsEnd) {
  enginetest::OriginServer origin(enginetest::fixturesRoot());
  ASSERT_TRUE(origin.running());
  const std::string url = origin.url("/live/joined/index.m3u8");
  const int32_t tune = 1000;  // the session clock at the tune; the origin's is 0 then
  int32_t now = tune;
  int32_t lastRequest = tune;
  std::vector<int32_t> requests = {tune};
  LiveWindow window = readWindow(url);
  ASSERT_TRUE(window.parsed);
  ASSERT_TRUE(window.live);
  ASSERT_EQ(window.targetMs, 2000);
  EXPECT_EQ(window.first, 0u);
  // A track that stays paused on the first segment while the window slides on.
  const int64_t paused = window.first;
  bool repositioned = false;
  int unchanged = 0;
  int changedCount = 0;
  bool lastChanged = true;
  const auto originClockAt = [&](int32_t sessionMs) {
    return std::max<int64_t>(0, int64_t{sessionMs} - tune - 1);
  };
  int64_t originNow = 0;
  while (window.live && now - tune < 600000) {
    const LiveWindow previous = window;
    // The playlist's answer 40 ms after the request.
    now = lastRequest + 40;
    int32_t due = 0;
    if (lastChanged) {
      // A new window (the first load too): the whole target duration after the request.
      ReloadQuery q;
      q.now = now;
      q.tuneTime = tune;
      q.requestTime = lastRequest;
      q.loaded = true;
      q.live = true;
      q.targetDurationMs = window.targetMs;
      q.changed = true;
      due = playlistReloadDue(q).due;
      EXPECT_EQ((due - tune) % window.targetMs, 0);
      EXPECT_GT(due, lastRequest);
      EXPECT_LE(due - lastRequest, window.targetMs);
    } else {
      due = unchangedReloadDue(now, tune, window.targetMs, 30000, 30000);
    }
    const PlaylistRequestTime at = spacePlaylistRequest(now, due, true, lastRequest);
    ASSERT_GE(at.due - lastRequest, kMinPlaylistSpacingMs);
    // The origin's clock runs 1 ms behind the session's: a reload on the target-duration grid
    // comes just before the next segment, so the window is found unchanged and the half step
    // follows.
    const int64_t originAt = originClockAt(at.due);
    origin.advanceClock(originAt - originNow);
    originNow = originAt;
    lastRequest = at.due;
    requests.push_back(at.due);
    window = readWindow(url);
    ASSERT_TRUE(window.parsed);
    const bool changed = window.first != previous.first || window.last != previous.last;
    lastChanged = changed;
    changed ? ++changedCount : ++unchanged;
    if (!changed) {
      // Unchanged: on a multiple of half the target duration after the tune.
      EXPECT_EQ((at.due - tune) % (window.targetMs / 2), 0);
    }
    SequenceQuery q;
    q.state = TrackState::kContinue;
    q.firstSequence = window.first;
    q.lastSequence = window.last;
    q.live = window.live;
    q.current = paused;
    q.speed = 1000;
    const NextSequence next = nextSequence(q);
    if (next.behindWindow && next.found) repositioned = true;
  }
  EXPECT_FALSE(window.live);  // the end came: a complete playlist needs no reload
  ReloadQuery done;
  done.loaded = true;
  done.live = window.live;
  EXPECT_FALSE(playlistReloadDue(done).needed);
  EXPECT_TRUE(repositioned);
  EXPECT_GT(changedCount, 0);
  EXPECT_GT(unchanged, 0);
  // The origin saw every request at the time it was scheduled.
  std::vector<int64_t> seen;
  for (const auto& entry : origin.requestLog())
    if (entry.path.find("/live/joined/index.m3u8") != std::string::npos)
      seen.push_back(entry.clockMs);
  ASSERT_EQ(seen.size(), requests.size());
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], originClockAt(requests[i]));
}

}  // namespace
