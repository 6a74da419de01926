#pragma once
// The core that the transport-stream deliverer and the sample deliverer share: the intake of
// fragments into the media, sample and document queues, the start gate, the pacing of the
// queue heads by the stream clock, the level report, the position account and the mode
// listener. The two differ only in their planner and in the hooks of `Policy` (Derived):
//
//   deliverMedia(op)     a data op in mode 2: raw bytes to the accumulator, or samples to
//                        the decoder side
//   drainRaw()           hand the accumulated raw chunks on (nothing for samples)
//   fragmentEnded()      the end of a fragment (draining, or the header correction)
//   sendDescriptions(from, flag)  the stream description, or the codec configuration
//   locateVideo(...)     the gate's state 1
//   restartClock(op)     the stream clock's start when the gate opens
//   flushMedia()         what `flush` drops besides the queues

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "delivery/DeliveryServices.h"
#include "delivery/OpQueue.h"
#include "delivery/SessionCallbacks.h"
#include "parsers/MillisecondClock.h"
#include "pipeline/SegmentMediaOperation.h"
#include "pipeline/ts/VideoStartGate.h"
#include "session/DeliveryModeRegistry.h"
#include "session/DeliveryThread.h"

namespace orbel::abr {

class DeliveryStatistics;
class ItemQueue;
class PcrClock;
class RateController;

// What every deliverer is built with.
struct DelivererContext {
  int32_t sessionId = 0;
  MillisecondClock* clock = nullptr;
  RateController* rateController = nullptr;  // the level report of the base
  DeliveryLevelSink* levelSink = nullptr;    // may be null
  PcrClock* streamClock = nullptr;
  ItemQueue* notifier = nullptr;
  DeliveryStatistics* receiver = nullptr;
  DeliveryModeRegistry* modeSource = nullptr;
  SessionCallbacks* callbacks = nullptr;
  QueueObserver* queueObserver = nullptr;  // the session's observer of the media queue
  StatisticsObserver* statisticsObserver = nullptr;
  int32_t reportIntervalMs = 1000;  // the deliverer option
};

// The start gate: 0 waiting for the first operation, 1 for the video start, 2 for the start
// time, 3 open.
struct StartGate {
  std::atomic<int32_t> state{0};
  ClockTime startShift = ClockTime::fromTicks(0);
  ClockTime reference;
  VideoStartGate videoStart;  // the transport-stream form
  bool videoFound = false;    // the sample form
  ClockTime videoTime;        // the sample form's video start
  ClockTime startDelay;
  ClockTime startTime;
  ClockTime startLead;
  int32_t gateRate = 1000;
  int32_t gateRateMode = 0;
  ClockTime videoLead;

  void reset();
  void rewind();
  // True when the gate lets go of its hold on the start (state 1 clears it).
  bool giveUp();
  bool open() const { return state.load() == 3; }
};

template <class Derived, class Planner>
class DelivererCore : public DeliveryThread, public DeliveryModeSink {
 public:
  static constexpr int32_t kWantsMoreBelow = 5000;
  static constexpr int32_t kDocumentSpanMs = 200000;
  static constexpr int32_t kModeWaitMs = 1000;

  ~DelivererCore() override;

  // The DeliveryThread operations (the base's names).
  void pipelineOperationA() override {}
  void pipelineOperationB() override {}
  void describe(QueryAnswer& answer) override;  // the position report
  void onOutputEmpty() override { restartRequested_ = true; }  // requestRestart
  void deliverStep() override;                                  // step
  bool waitForWork() override;                                  // wait
  void onSecond() override;                                     // hasDueHead
  void afterControl() override;                                 // reset
  void afterReset() override;                                   // endPause
  void processItem(const std::shared_ptr<StreamOperation>& op) override;  // takeFragment
  void onStopped() override;                                              // finish
  void flushPending() override;                                           // flush
  void onEndOfStream() override { documentQueue_.clearQuietly(); }        // clearDocuments

  // The mode listener.
  bool acceptMode(int32_t previous, int32_t next) override;
  void commitMode(int32_t mode) override;

  Planner& planner() { return *planner_; }
  int32_t mode() const { return modeWord_.load(); }
  // How many mode commits gave up at kModeWaitMs without the step taking the mode over.
  uint32_t modeWaitsExpired() const { return modeWaitsExpired_.load(); }
  const StartGate& gate() const { return gate_; }
  int32_t sampleWeight() const { return sampleWeight_; }
  int32_t pendingCount() const { return pendingCount_; }
  int32_t lastLevel() const { return lastLevel_; }
  ClockTime nextWake() const { return nextWake_; }
  int32_t accounted(int which) const { return accounted_[which]; }
  DelivererStatistics statisticsFields() const;
  const OpQueue& mediaQueue() const { return mediaQueue_; }
  const OpQueue& sampleQueue() const { return sampleQueue_; }
  const OpQueue& documentQueue() const { return documentQueue_; }
  // Operations held while the mode is 3.
  size_t postponedCount() { return controllerItems().size(); }

 protected:
  DelivererCore(const DelivererContext& context, ClockTime startOffset, int32_t startDelayMs,
                std::unique_ptr<Planner> planner);

  Derived& self() { return static_cast<Derived&>(*this); }
  SessionCallbacks& callbacks() { return *callbacks_; }
  void reportLevel(int32_t value);
  bool evaluateGate(const OpQueue::OpRef& op);
  // The notifier's wait value in ms.
  int32_t waitValue();

  // For the hooks.
  DeliveryStatistics* receiver() { return statistics(); }
  const DelivererContext context_;
  MillisecondClock& clock_;
  SessionCallbacks* callbacks_;
  std::unique_ptr<Planner> planner_;
  StartGate gate_;
  OpQueue mediaQueue_;
  OpQueue sampleQueue_;
  OpQueue documentQueue_;
  std::optional<int32_t> clockLead_;
  bool needsDescription_ = false;
  struct DescriptionStamp {
    uint32_t timeMs = 0;
    const DownloadedFragment* fragment = nullptr;
    bool hasDescription = false;
    bool set = false;
  } descriptionStamp_;

 private:
  struct NullObserver : QueueObserver {
    void queueState(int32_t) override {}
  };

  void takeFragment(const std::shared_ptr<StreamOperation>& op);
  void reset();
  void endPause();
  void flush();
  bool deliverDue();
  int runFront(bool& consumedMedia, bool& wantsFlush);
  int pickQueue(ClockTime now, const DeliveryOp* mediaHead);
  ClockTime earliestHead() const;
  void updateNextWake();
  void computeNextWake();
  void trimSamples(ClockTime time);
  void recomputeSampleWeight();
  void account(ClockTime time);
  int advanceGate(const DeliveryOp& candidate, const DeliveryOp& last, int32_t waitMs,
                  bool endFollows, bool& videoFound);
  void giveUpStart();
  void deliverSampleHead();
  void dispatchDocument(const DeliveryOp& op);
  ClockTime now() const;
  void removeFront() { mediaQueue_.popFront(); }
  bool queuesEmpty() const {
    return mediaQueue_.empty() && sampleQueue_.empty() && documentQueue_.empty();
  }
  void takeModeChange();

  NullObserver nullObserver_;
  DeliveryModeRegistry* modeSource_;
  std::atomic<int32_t> sourceMode_{0};
  std::atomic<int32_t> modeWord_{0};
  std::atomic<uint32_t> modeWaitsExpired_{0};
  int32_t wakeFromHead_ = 0;
  int32_t sampleWeight_ = 0;
  int32_t pendingCount_ = 0;
  ClockTime startOffset_;
  bool sawStartFragment_ = false;
  ClockTime nextWake_;
  bool awaitingCompletion_ = false;
  bool completionSeen_ = false;
  bool completionAnnounced_ = false;
  bool dropWhenBlocked_ = false;
  const DownloadedFragment* lastFragment_ = nullptr;
  std::mutex lock_;
  std::condition_variable modeTaken_;
  std::shared_ptr<StreamOperation> lastTaken_;
  std::optional<uint32_t> startPosition_;  // the stamp of the start-position record
  std::atomic<int32_t> stallValue_{0};
  bool needsStreamStart_ = false;
  bool needsFirstMark_ = false;
  int32_t accounted_[3] = {0, 0, 0};
  int32_t streamValue_ = -1;
  std::string streamLabel_;
  ClockTime lastAccountTime_;
  std::atomic<bool> restartRequested_{false};
  int32_t lastLevel_ = 0;
  std::atomic<std::thread::id> stepThread_{};
};

}  // namespace orbel::abr
