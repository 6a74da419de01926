#pragma once
// A stalled element and a resumed one under the session's manual clock, for the paced cases
// of the end-to-end tests (HLS and DASH): which segments the origin was asked for, a wait
// until it is asked for nothing more, the session's time moved on while nothing is read, and
// a reader whose reading moves that time on; and both lanes read to their ends.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestElement.h"
#include "engine/AbrEngine.h"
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

// Waits until the origin served no path holding `marker` during `quiet` (bounded by `guard`,
// which is never a measure); the count served by then. Meanwhile `laneBytes` is raised to the
// most bytes lane 0 held.
inline size_t waitForQuiet(OriginServer& origin, const std::string& marker,
                           orbel::abr::AbrEngine& engine, std::chrono::milliseconds quiet,
                           uint64_t& laneBytes,
                           std::chrono::milliseconds guard = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + guard;
  size_t count = servedPaths(origin, marker).size();
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    laneBytes = std::max(laneBytes, engine.core().consumer().lanes().queue(0).queuedBytes());
    const size_t now = servedPaths(origin, marker).size();
    if (now != count) {
      count = now;
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since >= quiet) {
      break;
    }
  }
  return count;
}

// Moves the session's clock on by `seconds`, a second at a time, each step given a moment for
// the timers it fires (the streams' re-checks of the level) to run.
inline void advanceSessionSeconds(EngineManualClock& clock, int seconds) {
  for (int i = 0; i < seconds; ++i) {
    clock.advance(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
