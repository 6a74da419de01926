// The deliverers' test bench: the manual millisecond clock, the stream clock, a notifier whose
// waits never block, the statistics, a rate controller for the level report, the mode source
// and a host that records every callback, with the stream time of each raw chunk.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PipelineTestSupport.h"
#include "delivery/DelivererCore.h"
#include "delivery/SessionCallbacks.h"
#include "enginetest/EngineManualClock.h"
#include "session/DeliveryModeRegistry.h"
#include "session/DeliveryStatistics.h"
#include "session/ItemQueue.h"
#include "session/PcrClock.h"
#include "session/RateController.h"

namespace deliverytest {

using Bytes = std::vector<uint8_t>;

// Answers at once: the deliverer's waits are driven by the test's loop.
class InstantNotifier : public orbel::abr::ItemQueue {
 public:
  bool wait(uint32_t ms, orbel::abr::WaitGuard*) override {
    lastWaitMs = ms;
    return count() > 0;
  }
  uint32_t lastWaitMs = 0;
};

struct RawChunk {
  Bytes bytes;
  uint32_t flags = 0;
  uint64_t streamTicks = 0;  // the stream clock when it was handed on
};

class RecordingHost : public orbel::abr::SessionCallbacks {
 public:
  explicit RecordingHost(orbel::abr::PcrClock* clock = nullptr) : clock_(clock) {}

  void startNotification() override { note("start"); }
  void resumeNotification() override { note("resume"); }
  void formatUpdate(const orbel::abr::DownloadedFragment* d) override {
    note(d ? "format" : "format none");
  }
  void endOfPiece() override { note("end of piece"); }
  void rawData(const uint8_t* data, uint32_t length, uint32_t flags) override;
  void stall(int32_t v) override { note("stall " + std::to_string(v)); }
  void discontinuity(int32_t v) override { note("discontinuity " + std::to_string(v)); }
  void streamDescription(const orbel::abr::DownloadedFragment*, bool a, bool b) override {
    note("description " + std::to_string(a) + std::to_string(b));
  }
  void incompleteFragment() override { note("incomplete"); }
  void modeChange(int32_t a, int32_t b) override {
    note("mode " + std::to_string(a) + "->" + std::to_string(b));
  }
  void sampleDelivery(const orbel::abr::HostSampleRecord& r, uint32_t) override;
  void startPoint(const orbel::abr::DownloadedFragment*) override { note("start point"); }
  void selectPids(const uint16_t* pids, uint32_t n) override;
  void codecConfiguration(const orbel::abr::NalRef*, uint32_t n, const uint8_t (&)[2]) override {
    note("codec config " + std::to_string(n));
  }
  void accessUnit(const orbel::abr::HostAccessUnit& u, uint32_t) override;
  void elementarySample(uint64_t time, const orbel::abr::ByteSpan*, uint32_t, uint16_t,
                        uint32_t) override;

  std::vector<std::string> lines() const;
  size_t count(const std::string& line) const;
  std::vector<RawChunk> chunks() const;
  std::vector<uint64_t> sampleTimes() const;
  std::vector<std::vector<uint16_t>> pidSelections() const;

 private:
  void note(std::string line);
  orbel::abr::PcrClock* clock_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<RawChunk> chunks_;
  std::vector<uint64_t> sampleTimes_;
  std::vector<std::vector<uint16_t>> pids_;
};

// The deliverer's context on `clock` over a bench's rate controller, stream clock, notifier,
// statistics, mode registry and host.
template <class Parts>
orbel::abr::DelivererContext delivererContext(orbel::abr::MillisecondClock& clock, Parts& parts) {
  orbel::abr::DelivererContext c;
  c.clock = &clock;
  c.rateController = &parts.rate;
  c.streamClock = &parts.streamClock;
  c.notifier = &parts.notifier;
  c.receiver = &parts.receiver;
  c.modeSource = &parts.modes;
  c.callbacks = &parts.host;
  return c;
}

struct Bench {
  Bench();
  orbel::abr::DelivererContext context();
  // One turn of the deliverer's loop without its thread: step, wait, then `ms` on the clock
  // and the stream clock's tick.
  template <class Deliverer>
  void turn(Deliverer& d, uint32_t ms) {
    d.deliverStep();
    d.waitForWork();
    clock.advance(ms);
    streamClock.tick();
  }

  enginetest::EngineManualClock clock{1000};
  orbel::abr::PcrClock streamClock{clock};
  InstantNotifier notifier;
  orbel::abr::DeliveryStatistics receiver;
  orbel::abr::RateController rate{clock, &streamClock};
  orbel::abr::DeliveryModeRegistry modes{2};
  RecordingHost host{&streamClock};
};

// A media operation over the bytes, complete, with its first PTS.
std::shared_ptr<orbel::abr::SegmentMediaOperation> tsOperation(const Bytes& bytes,
                                                               int32_t durationMs,
                                                               int64_t firstPts,
                                                               bool startsSequence,
                                                               bool endIsCounted);
// A kind-3 or kind-4 operation whose fragment lists ops at these times (ms) and weights.
std::shared_ptr<orbel::abr::SegmentMediaOperation> listOperation(
    orbel::abr::StreamOperationKind kind, const std::vector<std::pair<int32_t, int32_t>>& ops,
    bool groupEach);

}  // namespace deliverytest
