#pragma once
// A stalled element and a resumed one under the session's manual clock, for the paced cases
// of the end-to-end tests (HLS and DASH): which segments the origin was asked for, a wait
// until nothing is under way that could ask it for more, the session's time moved on while
// nothing is read, and a reader whose reading moves that time on (the readers' pauses are the
// element's pace of looking at an empty lane); and both lanes read to their ends.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestElement.h"
#include "WaitUntil.h"
#include "engine/AbrEngine.h"
#include "engine/AbrSessionCore.h"
#include "enginetest/EngineManualClock.h"
#include "enginetest/OriginServer.h"

namespace enginetest {

// Reads both lanes to their ends (the limit is against a hang, never a measure).
inline void readToTheEnd(LaneReader& video, LaneReader& audio) {
  constexpr auto kHangGuard = std::chrono::seconds(60);
  ASSERT_TRUE(video.waitForEnd(kHangGuard));
  ASSERT_TRUE(audio.waitForEnd(kHangGuard));
  video.join();
  audio.join();
}

// The paths (without their queries) the origin served that hold `marker`, in order of request.
inline std::vector<std::string> servedPaths(OriginServer& origin, const std::string& marker) {
  std::vector<std::string> out;
  for (const auto& e : origin.requestLog())
    if (e.path.find(marker) != std::string::npos) out.push_back(e.path.substr(0, e.path.find('?')));
  return out;
}

// Whether nothing is under way that could ask the origin for more: it answers no request and
// every other thread of this process is asleep (the session's worker, the transfers, the
// readers), until the session's clock moves or the element reads.
inline bool atRest(OriginServer& origin) {
  return origin.openRequests() == 0 && testclock::otherThreadsAsleep();
}

// Waits until the engine and the origin are at rest twice running with no path holding
// `marker` served in between, looking every `look` (bounded by `guard`, which is never a
// measure); the count served by then. Meanwhile `laneBytes` is raised to the most bytes lane 0
// held.
inline size_t waitForQuiet(OriginServer& origin, const std::string& marker,
                           orbel::abr::AbrEngine& engine, std::chrono::milliseconds look,
                           uint64_t& laneBytes,
                           std::chrono::milliseconds guard = std::chrono::seconds(60)) {
  size_t count = servedPaths(origin, marker).size();
  int restsRunning = 0;
  testclock::waitUntil(
      [&] {
        laneBytes = std::max(laneBytes, engine.core().consumer().lanes().queue(0).queuedBytes());
        const bool rest = atRest(origin);
        const size_t now = servedPaths(origin, marker).size();
        restsRunning = rest && now == count ? restsRunning + 1 : 0;
        count = now;
        return restsRunning >= 2;
      },
      guard, look);
  return count;
}

// Installs the session core of a paced case: `base`'s options with the session's clock and
// waits on `clock` (moved by hand, so the stream's pauses and re-checks of the level happen
// when the test says) and a maximum buffer of `maxBufferMs`.
inline void installPacedSessionCore(EngineManualClock& clock, int32_t maxBufferMs,
                                    orbel::abr::SessionCoreOptions base = {}) {
  base.clock = &clock;
  base.waits = &clock.monotonic();
  base.maxBufferMs = maxBufferMs;
  orbel::abr::installSessionCore(base);
}

// Moves the session's clock on by `seconds`, a second at a time, each step once the session
// has taken in the last (its worker waits on the clock again having looked at the time, or
// waits for work) and what the timers it fired (the streams' re-checks of the level) started
// has come to rest in this process.
inline void advanceSessionSeconds(EngineManualClock& clock, int seconds) {
  testclock::ManualClock& waits = clock.monotonic();
  for (int i = 0; i < seconds; ++i) {
    clock.advance(1000);
    ASSERT_TRUE(testclock::waitUntil([&] {
      return (waits.settled() || waits.blocked() == 0) && testclock::otherThreadsAsleep();
    }));
  }
}

// A lane reader's pause that moves the session's clock on as the element reads.
inline LaneReader::Pause clockedPause(EngineManualClock& clock) {
  return [&clock] {
    clock.advance(200);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
}

// A lane reader's pause for the lane read beside a clocked one: it looks again after 5 ms, so
// that the downloads waiting for this lane to be read (the video's group waits for its audio)
// are not held 50 ms at each empty look.
inline void briefPause() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

}  // namespace enginetest
