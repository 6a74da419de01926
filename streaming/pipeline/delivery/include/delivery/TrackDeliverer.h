#pragma once
// The deliverer of a host that splits the transport stream itself (the host table has the
// PID-filter callback): each fragment is planned, cut into delivery items per track kind of
// the track set, and the items are handed to the readers and then to the host while the
// delivery mode is 2. The video reader's status is the buffered level.
//
// Locks: the mode-change mutex, then `lock_`, then the pacing mutex; an item's visit runs
// outside `lock_`.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "delivery/DelivererCore.h"
#include "delivery/SamplePlanner.h"
#include "delivery/TrackSet.h"
#include "parsers/Stopwatch.h"
#include "pipeline/plan/FragmentPlanner.h"

namespace orbel::abr {

class TrackDeliverer;

struct DeliveryItem {
  enum class Class { kSample, kRecord, kRaw, kSubtitle };

  Class itemClass = Class::kRaw;
  int32_t id = 0;
  int32_t trackKind = 1;
  int32_t trackId = 0;
  int32_t fragmentValue = 0;
  uint64_t timeMs = ~uint64_t{0};
  int32_t durationMs = 0;
  bool isMarker = false;
  bool flag2 = false;
  std::shared_ptr<DeliveryOp> op;
  std::shared_ptr<DownloadedFragment> fragment;
  std::shared_ptr<StreamOperation> operation;  // keeps the fragment's pieces
  std::shared_ptr<const DeliveryOp> source;    // the op a raw chunk starts in
  std::vector<uint8_t> copy;  // a raw chunk's bytes when the accumulator gathered them

  bool visit(TrackDeliverer& deliverer);
};

class TrackDeliverer final : public DeliveryThread {
 public:
  TrackDeliverer(const DelivererContext& context, const HostCallbackTable& table,
                 const SessionParameters& parameters, PositionSource* positionSource);
  ~TrackDeliverer() override;

  // The DeliveryThread operations.
  void pipelineOperationA() override {}
  void pipelineOperationB() override {}
  void describe(QueryAnswer& answer) override;  // the current entry
  void restartPacing() override;
  void updatePosition(int64_t time) override;
  void addPids(const uint64_t* entries, size_t count) override;
  void deliverStep() override;
  bool waitForWork() override;
  void onSecond() override {}
  void afterControl() override { reset(); }
  void afterReset() override { endPause(); }
  void processItem(const std::shared_ptr<StreamOperation>& op) override { takeFragment(op); }
  void onStopped() override;
  void flushPending() override;
  void onEndOfStream() override { reselectSubtitles(); }

  void takeFragment(const std::shared_ptr<StreamOperation>& op);
  void reset();
  void endPause();
  void reselectSubtitles();
  void forgetPosition();
  void deliverNow();
  // One delivery pass at clock time `t`.
  void deliveryPass(uint32_t t);
  TrackEntry currentEntry();

  FragmentPlanner& planner() { return *planner_; }
  TrackSet& tracks() { return tracks_; }
  int32_t mode() const { return modeWord_.load(); }
  uint32_t chunkBytes() const { return chunkBytes_; }
  bool startDelayActive();
  uint32_t startDelayMs();
  size_t pendingCount();
  size_t postponedCount();
  int32_t lastLevel() const { return lastLevel_.load(); }
  int32_t lastId();
  // The statistics fields: the newest fragment taken in, the one whose items are handed on.
  DelivererStatistics statisticsFields();

  // The item handlers.
  bool handleSampleItem(DeliveryItem& item);
  bool handleRecordItem(DeliveryItem& item);
  bool handleRawItem(DeliveryItem& item);
  bool handleSubtitleItem(DeliveryItem& item);

 private:
  void reportLevel(int32_t durationMs);
  // Tells the session that delivery resumes when a start was announced (once per start).
  void resumeIfStartNotified();
  bool readPosition(int32_t (&pair)[2]);
  void purgeItems();
  void purgePostponed();
  void intake(const std::shared_ptr<StreamOperation>& op);
  void discontinuityRule();
  int32_t mediaDuration(const DownloadedFragment* fragment) const;

  const DelivererContext context_;
  SessionCallbacks* callbacks_;
  std::mutex lock_;
  int32_t lastPosition_[2] = {-1, -1};
  std::vector<std::shared_ptr<DeliveryItem>> pendingItems_;
  int32_t lastId_ = -1;
  bool turnFlag_ = false;
  bool resyncPending_ = false;
  std::atomic<bool> startPointSeen_{false};
  std::atomic<int32_t> lastLevel_{0};
  TrackSet tracks_;
  bool startNotified_ = false;
  PositionSource* positionSource_;
  MillisecondClock& clock_;
  std::mutex pacingLock_;
  Stopwatch pacingClock_;
  bool pacingRunning_ = false;
  int64_t pacingMark_ = -1;
  Stopwatch startStopwatch_;
  std::unique_ptr<FragmentPlanner> planner_;
  bool needsDescription_ = true;
  bool firstDescription_ = true;
  std::mutex modeChangeLock_;
  std::vector<TrackDeliverer*> modeListeners_;
  DeliveryModeRegistry* modeSource_;
  std::atomic<int32_t> modeWord_{0};
  uint32_t chunkBytes_;
  std::shared_ptr<StreamOperation> lastTaken_;
  int32_t sessionMode_;
  std::atomic<bool> flushed_{false};
  bool startDelayActive_ = false;
  uint32_t startDelayMs_ = 0;
  SampleSink sampleSink_;
  DelivererStatistics statistics_;
};

// Which deliverer a session builds: the PID filter gives the track deliverer; without it,
// session mode 0 gives the sample deliverer with the sample callback and the
// transport-stream deliverer without; any other mode none.
enum class DelivererKind { kNone, kTransportStream, kSample, kTrack };
DelivererKind chooseDeliverer(const HostCallbackTable& table, int32_t sessionMode);
std::unique_ptr<DeliveryThread> makeDeliverer(const DelivererContext& context,
                                              const HostCallbackTable& table,
                                              const SessionParameters& parameters,
                                              PositionSource* positionSource);

}  // namespace orbel::abr
