#pragma once
// The stream operation that carries one segment to the delivery side: its downloaded
// fragment, the plan a planner cut from it, and the questions the planners ask of it. A
// duration-only operation (kinds 5 and 6) carries no media, only the segment's duration.

#include <cstdint>
#include <memory>
#include <vector>

#include "pipeline/DownloadedFragment.h"
#include "pipeline/plan/DeliveryPlan.h"
#include "session/HttpTransport.h"
#include "session/StreamOperation.h"

namespace orbel::abr {

class SegmentMediaOperation : public StreamOperation {
 public:
  SegmentMediaOperation(StreamOperationKind kind, std::shared_ptr<DownloadedFragment> fragment,
                        int32_t secondCode = 2);

  // The media operation of a stream buffer entry: its fragment and the pieces its owner
  // takes back.
  static std::shared_ptr<SegmentMediaOperation> fromPieces(
      StreamOperationKind kind, std::shared_ptr<DownloadedFragment> fragment,
      std::shared_ptr<HttpTransport> pieceOwner, const std::vector<TransferPiece>& pieces);
  // A duration-only operation: kind 5 for video, 6 for the other kinds.
  static std::shared_ptr<SegmentMediaOperation> durationOnly(int32_t trackKind, int32_t durationMs);

  const std::shared_ptr<DownloadedFragment>& fragment() const { return fragment_; }
  // Keeps the plan; while this operation's own time is invalid it takes the time of the plan's
  // first op that has a valid one.
  void takePlan(std::shared_ptr<DeliveryPlan> plan);
  const std::shared_ptr<DeliveryPlan>& plan() const { return plan_; }

  bool isDurationOnly() const { return durationOnly_; }
  int32_t durationMs() const { return durationMs_; }
  // A fragment exists (and is not a fragmented-MP4 fragment, which the sample planner takes).
  bool hasFragmentToPlan() const;
  // The segment handler's unit size is 0 or divides the sum of the two counters.
  bool isSelectedForAnalysis() const;
  int64_t counterSum() const { return int64_t{counters_[0]} + counters_[1]; }
  void setCounters(int32_t a, int32_t b) {
    counters_[0] = a;
    counters_[1] = b;
  }

  bool wantsFlush() const { return wantsFlush_; }
  void setWantsFlush(bool value) { wantsFlush_ = value; }
  bool endIsCounted() const { return endIsCounted_; }
  void setEndIsCounted(bool value) { endIsCounted_ = value; }
  bool marksAllOps() const { return marksAllOps_; }
  void setMarksAllOps(bool value) { marksAllOps_ = value; }
  bool startsSequence() const { return startsSequence_; }
  void setStartsSequence(bool value) { startsSequence_ = value; }
  // The first media of its kind since the stream started or took a new position (the video's
  // also starts the sequence); the sample planner starts that kind's timeline over there.
  bool firstOfKind() const { return firstOfKind_; }
  void setFirstOfKind(bool value) { firstOfKind_ = value; }
  int32_t playRate() const { return playRate_; }
  void setPlayRate(int32_t value) { playRate_ = value; }
  // The 32-bit value that an operation without samples advances the timeline by.
  int32_t storedValue() const { return storedValue_; }
  void setStoredValue(int32_t value) { storedValue_ = value; }
  // Where the receiver starts reading the operation's bytes.
  uint64_t readOffset() const { return readOffset_; }
  void setReadOffset(uint64_t value) { readOffset_ = value; }
  // The start delay in ms relative to the group's video (stream buffer flush).
  int32_t startDelayMs() const { return startDelayMs_; }
  void setStartDelayMs(int32_t value) { startDelayMs_ = value; }
  // The received bytes of the byte window, or else of the pieces.
  uint64_t byteCount() const;
  // The received bytes of the operation's fragment as a cursor over its two spans.
  BufferCursor bytes() const;

 private:
  std::shared_ptr<DownloadedFragment> fragment_;
  std::shared_ptr<DeliveryPlan> plan_;
  int32_t counters_[2] = {0, 0};
  bool durationOnly_ = false;
  int32_t durationMs_ = 0;
  bool wantsFlush_ = false;
  bool endIsCounted_ = false;
  bool marksAllOps_ = false;
  bool startsSequence_ = false;
  bool firstOfKind_ = false;
  int32_t playRate_ = 1;
  int32_t storedValue_ = 0;
  uint64_t readOffset_ = 0;
  int32_t startDelayMs_ = 0;
};

}  // namespace orbel::abr
