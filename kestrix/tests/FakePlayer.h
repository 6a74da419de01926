#pragma once
// The fake player library of the tests: a real libLumetta.so with every F_PlayerManager_*
// export, which records each call, answers with scripted values and statuses, and reports
// player events on an event thread of its own. Tests reach its control object with
// fakePlayer() once the library is in the process.

#include "player/PlayerManagerExports.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the fake answers.
struct FakeScript {
  int64_t duration = 60000000000;  // nanoseconds
  int32_t durationStatus = 1;
  int64_t position = 20000000000;
  bool playing = true;
  bool playingNotPausing = true;
  float encodedFrameRate = 25.0f;
  int32_t renderedFrameRate = 24;
  float pipelineDroppedFrames = 2.75f;
  int32_t qosBase = 10;       // getQOSPerType answers qosBase + type
  bool completeSeeks = true;  // each seek reports its completion on the event thread
  int64_t seekSecondValue = 7;
  int32_t maxPlayers = 4;
};

class FakePlayerControl {
 public:
  virtual ~FakePlayerControl() = default;
  // Back to the default script, no failures, no recorded calls.
  virtual void reset() = 0;
  virtual void setScript(const FakeScript& script) = 0;
  // Every call since the last reset, as "name arg arg ..." (export names without their
  // prefix; texts as they were; bools as 0 or 1).
  virtual std::vector<std::string> calls() = 0;
  virtual void clearCalls() = 0;
  // The next call of the export `name` fails with this status word (both words).
  virtual void failNext(const std::string& name, uint32_t statusWord) = 0;
  // Runs `event` on the fake's event thread with the listeners the server gave it (skipped
  // when they have gone), after the events already queued.
  virtual void emit(std::function<void(PlayerListener&)> event) = 0;
  // Returns once every event queued so far has run.
  virtual void drain() = 0;
  // Player managers created and not deleted; whether the presentation listener is alive.
  virtual int liveManagers() = 0;
  virtual bool presentationAlive() = 0;
  virtual std::shared_ptr<WebGLVideoSink> sink(int32_t player) = 0;
};

// The control object of the fake loaded from `libraryPath` (loaded here when it is not yet).
FakePlayerControl& fakePlayer(const std::string& libraryPath);
// The library the server of this test program loads: beside its libKestrixServer.so.
std::string fakePlayerPath();
