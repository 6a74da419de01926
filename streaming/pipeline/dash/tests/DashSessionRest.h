#pragma once
// The DASH session tests' steps of the session's manual clock, each taken in before the next:
// a test that shows something does not happen moves the time on and looks once what the step
// started has come to rest, never after a sleep.

#include <cstdint>

#include <gtest/gtest.h>

#include "WaitUntil.h"
#include "enginetest/EngineManualClock.h"
#include "enginetest/OriginServer.h"

namespace dashtest {

// Whether what the session was handed has come to rest: its worker waits on the clock having
// looked at the latest time (or waits for work with nothing timed), the origin answers no
// request and every other thread of this process is asleep.
inline bool sessionAtRest(enginetest::EngineManualClock& clock, enginetest::OriginServer& origin) {
  testclock::ManualClock& waits = clock.monotonic();
  return (waits.settled() || waits.blocked() == 0) && origin.openRequests() == 0 &&
         testclock::otherThreadsAsleep();
}

// Waits until the session is at rest (the limit is a guard against a hang, never a measure).
inline void waitForRest(enginetest::EngineManualClock& clock, enginetest::OriginServer& origin) {
  ASSERT_TRUE(testclock::waitUntil([&] { return sessionAtRest(clock, origin); }));
}

// Moves the session's clock on by `stepMs`, `steps` times, each step once the last has come to
// rest; with `originToo` the origin's clock moves along.
inline void advanceAtRest(enginetest::EngineManualClock& clock, enginetest::OriginServer& origin,
                          int steps, uint32_t stepMs, bool originToo = false) {
  for (int i = 0; i < steps; ++i) {
    clock.advance(stepMs);
    if (originToo) origin.advanceClock(stepMs);
    ASSERT_NO_FATAL_FAILURE(waitForRest(clock, origin));
  }
}

// Moves both clocks on by `stepMs` at a time, each step once the last has come to rest, until
// `done` holds or `limitMs` of session time have passed; the time moved on goes to
// `elapsedMs`. False when `done` never held (or a step never came to rest).
template <typename Done>
bool advanceAtRestUntil(enginetest::EngineManualClock& clock, enginetest::OriginServer& origin,
                        Done done, uint32_t stepMs, int32_t limitMs, int32_t* elapsedMs = nullptr) {
  int32_t elapsed = 0;
  bool rested = testclock::waitUntil([&] { return sessionAtRest(clock, origin); });
  while (rested && !done() && elapsed < limitMs) {
    clock.advance(stepMs);
    origin.advanceClock(stepMs);
    elapsed += static_cast<int32_t>(stepMs);
    rested = testclock::waitUntil([&] { return sessionAtRest(clock, origin); });
  }
  if (elapsedMs != nullptr) *elapsedMs = elapsed;
  return rested && done();
}

}  // namespace dashtest
