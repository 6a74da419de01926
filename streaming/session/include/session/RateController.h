#pragma once
// The session's memory of how fast the network is and how much media is buffered, and its
// choice of the variant of the next fragment: variants sorted by declared bitrate, the last
// ten throughput, latency and duration samples, the media levels, the download phase and, in
// rate algorithm 1, a BandwidthSelector for steady playback.
//
// Locks: the variant lock before the phase lock (both recursive, because selection calls the
// controller's own operations); the level, duration-sample and tuning locks are leaves. No
// lock is held across a listener call except the low-rate and throughput listeners of
// recordThroughput, which run under the phase lock.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/ClockTime.h"
#include "parsers/MillisecondClock.h"
#include "parsers/Stopwatch.h"
#include "session/BandwidthSelector.h"
#include "session/DownloadPhase.h"
#include "session/StreamDescription.h"
#include "session/TransferFeedback.h"
#include "session/VariantEntry.h"

namespace orbel::abr {

class PcrClock;
class TransferSlots;

// Told of every accepted throughput value.
class ThroughputListener {
 public:
  virtual ~ThroughputListener() = default;
  virtual void onThroughput(int64_t value, bool initial) = 0;
};

// The values the controller takes from the session configuration.
struct RateSettings {
  int32_t consumerVariant = 0;    // fetch mode: 0 playback; 2 also disables the abandon tests
  int32_t modeD = 1;              // rate algorithm (0 is taken as 1); 1 uses a selector
  int32_t maxTuningTime = 0;      // negative is taken as 0
  int32_t controllerValue16 = 0;  // start-up credit, sign-extended from 16 bits
  int32_t levelTarget = 0;        // the selector's level target
};

// The 16-byte record of setInitialThroughput and queryRateInfo (little-endian).
struct RateInfoRecord {
  uint32_t version = 0;
  uint32_t phase = 0;
  uint64_t throughput = 0;
};
static_assert(sizeof(RateInfoRecord) == 16);

// What the last selection outside the selector decided, for the session's diagnostics and the
// tests: its budget and throughput, the entry it ended on and that entry's fetch time.
struct SelectionRecord {
  uint32_t count = 0;  // selections made outside the selector so far
  int32_t budget = 0;
  int64_t throughput = 0;
  size_t chosen = 0;
  int32_t fetchTimeMs = 0;
};

class RateController : public TransferFeedback {
 public:
  static constexpr size_t kMaxSamples = 10;

  // `streamClock` may be null (then it never has a reference).
  explicit RateController(MillisecondClock& clock, PcrClock* streamClock = nullptr,
                          const RateSettings& settings = {});
  ~RateController() override;
  RateController(const RateController&) = delete;
  RateController& operator=(const RateController&) = delete;

  void setThroughputListener(std::shared_ptr<ThroughputListener> listener);

  // The controller interface, in slot order.
  virtual void addDownloadedMedia(int32_t ms);
  virtual void onFragmentDone();
  virtual int32_t durationFromBytes(int64_t bitrate, int32_t bytes);
  virtual void selectLowest();
  int32_t bufferLevel() override;
  virtual bool addVariantSample(const std::string& name, int64_t sample);
  virtual int64_t variantBitrate(const std::string& name);
  virtual int64_t expectedFragmentBytes();
  virtual VariantEntry nextVariant(bool channelChange, int32_t unused, int32_t* timingMs);
  virtual bool isAtLowest();
  virtual void preferLatestSample();
  virtual bool hasSelection();
  virtual void removeVariant(const std::string& name);
  virtual void addDurationSample(int32_t ms);
  virtual void setPipelineLevel(int32_t levelMs, int32_t consumedMs);
  virtual void clearLevels();
  virtual void setAbandonAtLowest(bool value);
  virtual bool abandonAtLowest();
  virtual void setVariants(const std::vector<StreamDescription>& descriptions, bool marker);
  virtual void setFragmentDuration(int32_t ms);
  virtual int32_t fragmentDuration();
  virtual void setNominalDuration(int32_t ms, bool constant);
  void recordThroughput(int64_t value, int32_t transferMs, LowRateListener* listener,
                        int32_t latencyMs) override;
  bool switchRequested() override;
  virtual int32_t abortReason();
  // How many times the abandon tests have stopped a transfer (each a transfer given up).
  uint64_t abandonDecisions() const { return abandonDecisions_.load(); }
  virtual int32_t lowestFetchTime();
  virtual void setMaxTuningTime(int32_t ms);
  virtual int32_t spareTime();
  virtual VariantEntry stepDown();
  virtual int32_t markTuneStart();
  virtual bool usesSelector();
  virtual void setIgnoreStartupReserve(bool value);
  virtual void setStartupReserveTime(ClockTime time);
  virtual void setLatencyFactor(int32_t factor, bool suppress);
  virtual void raiseSwitchCostA(int32_t bytes);
  virtual void raiseSwitchCostB(int32_t bytes);

  // TransferFeedback.
  bool shouldAbandon(uint32_t received, int32_t elapsedMs, uint32_t total, int32_t limitMs,
                     TransferSlots& slots) override;
  int32_t requestHorizon() override;
  int32_t requestHorizonAfter(int32_t requestedMs) override;

  // The flat queries: 0 done, 1 record too small, 2 null pointer, 3 unknown version. `size`
  // is set to 16 on return whenever it is not null.
  int32_t setInitialThroughput(const void* record, uint32_t* size);
  int32_t queryRateInfo(void* record, uint32_t* size);

  // Observation, for the session and its tests.
  DownloadPhase phase();
  int64_t averageThroughput();
  std::vector<int64_t> throughputSamples();
  std::vector<VariantEntry> variants();
  // The current entry, or a default-built one.
  VariantEntry current();
  int32_t reserve();
  int32_t lastBudget();
  uint32_t fragmentsSinceChange();
  int32_t downloadedMedia();
  int32_t pipelineLevel();
  int32_t transferDurationEstimate();
  int32_t channelChangeDeadline();
  int32_t startupReserve();
  int32_t fetchTime(int64_t bitrate, int32_t durationMs, int64_t throughput);
  int32_t latencyOverhead();
  SelectionRecord lastSelection();
  BandwidthSelector* selector() { return selector_.get(); }
  int32_t tuneStart() const { return tuneStart_; }
  uint32_t tuneStarts() const { return tuneStarts_; }

 private:
  using Handler = void (RateController::*)();
  using AbandonTest = bool (RateController::*)(uint32_t, int32_t, uint32_t, int32_t,
                                               TransferSlots&);

  uint32_t now() { return clock_.now(false); }
  size_t noneIndex() const { return variants_.size(); }
  bool hasCurrent() const { return current_ < variants_.size(); }
  const std::string& currentName() const;
  int64_t averageLocked() const;
  int32_t averageDurationSample();
  int32_t latestDurationSample();
  int32_t maxTuning();
  bool selectorActive();
  int32_t currentFetchTime(int64_t throughput);
  int32_t bytesFetchTime(int32_t bytes, int64_t throughput);
  void selectVariant(int32_t budget, int64_t throughput);
  void advancePhase(DownloadPhase to);

  // The next-variant handlers.
  void handleInitialTune();
  void handleSecondChunk();
  void handleThirdChunk();
  void handleNormalPlayback();
  void budgetHandler(int32_t reserve);
  void handleChannelChangeFirst();
  void handleChannelChangeSubsequent();

  // The abandon tests.
  bool initialAbandonTest(uint32_t received, int32_t elapsed, uint32_t total, int32_t limit,
                          TransferSlots& slots);
  bool fullAbandonTest(uint32_t received, int32_t elapsed, uint32_t total, int32_t limit,
                       TransferSlots& slots);
  bool abandonWithoutUpswitch(uint32_t received, int32_t elapsed, uint32_t total, int32_t limit,
                              TransferSlots& slots);
  bool abandonTest(uint32_t received, int32_t elapsed, uint32_t total, int32_t limit,
                   TransferSlots& slots, bool upswitch);
  bool slowTransferTest(int32_t elapsed, int32_t limit, int64_t throughput, int32_t remainingTime);
  bool upswitchTest(int64_t throughput, TransferSlots& slots);

  static const Handler* nextVariantTable();
  static const AbandonTest* abandonTable();

  std::shared_ptr<ThroughputListener> listener_;
  bool switchRequested_ = false;
  ClockTime startupReserveTime_;
  std::recursive_mutex variantMutex_;
  MillisecondClock& clock_;
  PcrClock* streamClock_;
  int32_t fetchMode_;
  int32_t rateAlgorithm_;
  std::vector<VariantEntry> variants_;
  size_t current_ = 0;
  int32_t pipelineLevel_ = 0;
  bool preferLatest_ = false;
  std::deque<int64_t> throughput_;
  std::deque<int32_t> latency_;
  int32_t fragmentDuration_ = 2000;
  int32_t maxTuningTime_;
  int32_t startupCredit_;
  uint32_t fragmentsSinceChange_ = 0;
  int32_t tuneStart_ = 0;
  bool belowLowest_ = false;
  int32_t channelChangeDeadline_ = 0;
  int32_t channelChangeStart_ = 0;
  int32_t lastBudget_ = 0;
  std::mutex durationMutex_;
  std::deque<int32_t> durations_;
  int32_t transferDurationEstimate_ = 0;
  int32_t downloadedMedia_ = 0;
  std::mutex levelMutex_;
  int32_t reserve_ = 2000;
  DownloadPhase phase_ = DownloadPhase::INITIAL_TUNE;
  int32_t horizonCase_ = 0;
  uint32_t creditStart_ = 0;
  bool abandonAtLowest_ = false;
  int32_t abortReason_ = 0;
  std::atomic<uint64_t> abandonDecisions_{0};
  std::unique_ptr<BandwidthSelector> selector_;
  int32_t lastTransferTime_ = 0;
  int32_t selectorTiming_ = 0;
  std::mutex tuningMutex_;
  std::recursive_mutex phaseMutex_;
  bool constantDuration_ = false;
  Stopwatch fragmentStopwatch_;
  int32_t fragmentInterval_ = 0;
  bool ignoreStartupReserve_ = false;
  int32_t latencyFactor_ = 1;
  bool transferTestsSuppressed_ = false;
  int32_t switchCostB_ = 0;
  int32_t switchCostA_ = 0;
  int32_t levelTarget_;
  uint32_t tuneStarts_ = 0;
  SelectionRecord lastSelection_;
};

// The value saturated to the signed 32-bit range.
int32_t clampToInt32(int64_t value);

}  // namespace orbel::abr
