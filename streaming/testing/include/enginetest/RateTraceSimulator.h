#pragma once
// A trace-driven simulator of one stream's downloads for the rate controller, all in virtual
// time on a manual millisecond clock: each step of a trace scripts the throughput and latency
// of one fragment transfer (and whether it starts a channel change); the simulator asks the
// controller for the variant, moves the clock through the transfer in sample intervals,
// reports the samples and asks the abandon tests, and keeps a buffer model that fills with
// each finished fragment and drains at playback speed once playback has begun.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "enginetest/EngineManualClock.h"
#include "session/PcrClock.h"
#include "session/RateController.h"
#include "session/TransferSlots.h"

namespace enginetest {

struct TraceStep {
  int64_t throughputBps = 0;
  int32_t latencyMs = 0;
  bool channelChange = false;
};

struct FragmentRecord {
  orbel::abr::DownloadPhase phaseBefore{};
  orbel::abr::DownloadPhase phaseChosen{};  // after nextVariant
  orbel::abr::DownloadPhase phaseAfter{};   // after onFragmentDone (or the abandon)
  size_t variant = 0;
  int64_t bitrate = 0;
  bool firstHandOut = false;  // the variant had not been handed out before
  bool abandoned = false;
  bool timedOut = false;
  int32_t abortReason = 0;
  int32_t reserve = 0;
  int32_t bufferBeforeMs = 0;
  int32_t controllerLevelMs = 0;  // the controller's buffer level when it chose
  int32_t downloadMs = 0;
  int32_t stallMs = 0;
  bool walked = false;  // the built-in walk chose (not the selector)
  orbel::abr::SelectionRecord selection;
};

class RateTraceSimulator {
 public:
  struct Options {
    orbel::abr::RateSettings settings;
    std::vector<int64_t> variants;  // declared bitrates
    bool marker = true;
    int32_t fragmentMs = 2000;
    int32_t sampleIntervalMs = 1000;
    int32_t limitMs = 10000;    // the abandon tests' limit
    int32_t timeoutMs = 30000;  // a transfer still running then fails
    int32_t slots = 2;
    int32_t playAfterMs = 2000;  // playback begins once this much is buffered
  };

  explicit RateTraceSimulator(Options options);

  std::vector<FragmentRecord> run(const std::vector<TraceStep>& trace);
  FragmentRecord step(const TraceStep& step);
  // Moves virtual time on with no transfer running.
  void idle(uint32_t ms);

  EngineManualClock& clock() { return clock_; }
  orbel::abr::RateController& controller() { return controller_; }
  orbel::abr::PcrClock& streamClock() { return stream_; }
  orbel::abr::TransferSlots& slots() { return *slots_; }
  int32_t bufferMs() const { return bufferMs_; }
  bool playing() const { return playing_; }
  int32_t stallMs() const { return stallMs_; }

 private:
  void pass(uint32_t ms);
  void reportLevel();

  Options options_;
  EngineManualClock clock_{100000};
  orbel::abr::PcrClock stream_;
  orbel::abr::RateController controller_;
  std::shared_ptr<orbel::abr::TransferSlots> slots_;
  int32_t bufferMs_ = 0;
  bool playing_ = false;
  int32_t stallMs_ = 0;
  std::set<std::string> handedOut_;
};

// Whether one move of the download phase is one the controller may make: an allowed change,
// or the way back from a first chunk after a channel change without a tuning time (3 -> 0 -> 1).
bool isAllowedPhaseMove(orbel::abr::DownloadPhase from, orbel::abr::DownloadPhase to);

}  // namespace enginetest
