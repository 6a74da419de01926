// The DASH stream's trick play: video segments fetched range by range, their I-frames queued and
// dispatched one at a time at the interval the speed gives.

#include <algorithm>
#include <optional>

#include "DashStreamJobs.h"

#include "DashPresentation.h"
#include "parsers/isobmff/IsoBmffDocument.h"
#include "pipeline/DeliverySink.h"
#include "pipeline/dash/DashTrickPlay.h"
#include "pipeline/stream/EndMarker.h"
#include "session/SessionEventQueue.h"
#include "session/SessionEvents.h"
#include "session/SessionTask.h"

namespace orbel::abr {

void DashStream::TrickPlayer::startOver() {
  segments_.clear();
  lastDispatchMs_ = 0;
  skippedMs_ = 0;
  firstFrameSent_ = false;
  endPending_ = false;
  cancelTimer();
}

void DashStream::TrickPlayer::cancelTimer() {
  if (timer_) timer_->cancel();
}

// The next range of the current video segment replaces the locator's range; false when there
// is nothing more to ask for (an empty range is skipped).
bool DashStream::TrickPlayer::narrowToTrickRange(Kind& k) {
  PiecePlanInput in;
  in.continuesSegment = k.number == k.trickNumber && k.trickMode != SubSegmentMode::kNormal;
  in.mode = k.trickMode;
  in.samplesListed = k.samplesListed;
  in.table = &k.table;
  in.minimumOffset = 500;
  std::shared_ptr<const std::vector<uint8_t>> init;
  if (!k.initKey.empty()) s_.initCache_.take(k.initKey, s_.services_->now(), init);
  const uint64_t initLength = init ? init->size() : 0;
  in.moofOffset = k.moofOffset + initLength;
  in.initLength = initLength;
  in.locatorFirst = 0;
  if (!in.continuesSegment) {
    k.trickNumber = k.number;
    k.segmentFirst = k.rangeFirst;
    k.segmentLength = k.hasRange ? k.rangeLength : 0;
    k.segmentBytes.clear();
    k.have.clear();
    k.table.clear();
    k.samplesListed = -1;
    k.moofOffset = 0;
  }
  SubSegmentMode after = k.trickMode;
  for (int guard = 0; guard < 4; ++guard) {
    PieceRequest next = nextTrickPiece(in, after);
    if (!next.empty()) {
      if (k.segmentLength > 0 && next.first >= k.segmentLength) return false;
      if (k.segmentLength > 0 && next.first + next.length > k.segmentLength)
        next.length = k.segmentLength - next.first;
      k.trickMode = after;
      k.rangeInSegment = next.first;
      k.hasRange = true;
      k.rangeFirst = k.segmentFirst + next.first;
      k.rangeLength = next.length;
      return true;
    }
    // An empty first sub-range: on to the index's entries.
    if (in.samplesListed >= 0) return false;
    in.samplesListed = 0;
    k.samplesListed = 0;
  }
  return false;
}

void DashStream::TrickPlayer::trickRangeArrived(Kind& k) {
  // The range goes to its place in the segment.
  const std::vector<uint8_t>& arrived = *k.bytes;
  const uint64_t end = k.rangeInSegment + arrived.size();
  const bool shortRange = arrived.size() < k.rangeLength;
  const bool wasHead = k.trickMode == SubSegmentMode::kHeadAsked;
  if (end > kDashMediaSegmentLimit) {
    k.bytes.reset();
    trickStepOn(k, false);
    return;
  }
  if (k.segmentBytes.size() < end) {
    k.segmentBytes.resize(end);
    k.have.resize(end, false);
  }
  std::copy(arrived.begin(), arrived.end(),
            k.segmentBytes.begin() + static_cast<int64_t>(k.rangeInSegment));
  std::fill(k.have.begin() + static_cast<int64_t>(k.rangeInSegment),
            k.have.begin() + static_cast<int64_t>(end), true);
  k.bytes.reset();
  if (wasHead) {
    // The segment's own index, from its head.
    k.table = readSubSegmentTable(k.segmentBytes.data(), k.segmentBytes.size(), k.moofOffset);
    k.trickMode = SubSegmentMode::kIndexRead;
    if (k.table.empty() && k.segmentLength > k.segmentBytes.size()) {
      // No index in the head: the rest of the segment as one range.
      k.table.push_back(
          {0, static_cast<uint32_t>(std::min<uint64_t>(k.segmentLength, UINT32_MAX))});
    }
  }
  // The index entries wholly in, in order.
  int64_t complete = 0;
  for (const SubSegmentRange& r : k.table) {
    const uint64_t e = r.firstByte + r.size;
    if (e > k.have.size()) break;
    if (!std::all_of(k.have.begin() + static_cast<int64_t>(r.firstByte),
                     k.have.begin() + static_cast<int64_t>(e), [](bool b) { return b; }))
      break;
    ++complete;
  }
  k.samplesListed = wasHead && complete == 0 ? -1 : complete;
  if (k.table.empty() || complete == static_cast<int64_t>(k.table.size())) {
    k.trickMode = SubSegmentMode::kComplete;
    trickStepOn(k, true);
    return;
  }
  if (shortRange && !wasHead) {
    // The origin gave less than asked: the segment is passed over.
    trickStepOn(k, false);
    return;
  }
  s_.walk_->askSegment(k, k.number);
}

void DashStream::TrickPlayer::trickStepOn(Kind& k, bool complete) {
  std::shared_ptr<const std::vector<uint8_t>> init;
  if (!k.initKey.empty()) s_.initCache_.take(k.initKey, s_.services_->now(), init);
  if (complete) {
    auto segment = std::make_shared<TrickSegment>();
    segment->bytes = std::make_shared<std::vector<uint8_t>>();
    if (init) segment->bytes->assign(init->begin(), init->end());
    segment->initLength = segment->bytes->size();
    segment->init = init;
    segment->bytes->insert(segment->bytes->end(), k.segmentBytes.begin(), k.segmentBytes.end());
    segment->durationMs = k.segmentDurationMs;
    segment->number = k.number;
    IsoBmffDocument document(0);
    document.append(segment->bytes->data(), segment->bytes->size());
    if (document.parse() && document.runChecks()) {
      document.buildIFrameIndex(static_cast<uint32_t>(segment->initLength));
      document.copyIFrameIndex(segment->frames);
    }
    const bool enabled = s_.listener_ == nullptr || s_.listener_->trickPlayEnabled();
    if (enabled && !segment->frames.empty()) segments_.push_back(segment);
  }
  k.trickMode = SubSegmentMode::kNormal;
  k.trickNumber = -1;
  k.segmentBytes.clear();
  k.have.clear();
  k.table.clear();
  k.samplesListed = -1;
  if (complete && k.number >= 0 && k.number <= UINT32_MAX) {
    // The bitrate choice after each trick-play segment: a changed one is where the next
    // segment comes from, stepped on from the one at this segment's start.
    int32_t window = 0;
    if (s_.videoChoice_->takeOverBitrateChoice(window)) {
      int32_t atMs = -1;
      const bool timed = s_.manifest_->startTime(k.path, static_cast<uint32_t>(k.number), atMs);
      k.path = s_.bitrateChoice_.key;
      s_.videoPath_ = k.path;
      uint32_t n = 0;
      if (timed && s_.manifest_->indexKnown(k.path) && s_.manifest_->numberAt(k.path, atMs, n))
        k.number = n;
    }
  }
  k.current = k.number;
  // The next segment in the direction of play.
  auto durationOf = [this, &k](int64_t n) -> std::optional<double> {
    if (!s_.walk_->listed(k, n)) return std::nullopt;
    return s_.manifest_->duration(k.path, static_cast<uint32_t>(n));
  };
  uint32_t first = 0;
  uint32_t last = 0;
  s_.manifest_->range(k.path, first, last);
  const SegmentStep step =
      stepSegmentNumber(k.current, s_.speed_, s_.settings_.trickFrameRate, first, durationOf);
  skippedMs_ += static_cast<int64_t>(step.skippedMs);
  const uint32_t now = static_cast<uint32_t>(s_.services_->now());
  if (step.set && s_.walk_->listed(k, step.number)) {
    const int32_t delay = trickRequestDelayMs(s_.speed_, s_.settings_.trickFrameRate,
                                              static_cast<uint32_t>(segments_.size()));
    s_.walk_->askSegment(k, step.number, delay);
  } else if (s_.isDynamic() && step.set) {
    k.number = step.number;
    k.waitingForReload = true;
  } else {
    k.ended = true;
    s_.walk_->endIfDone();
  }
  dispatchFrame(nullptr, now);
}

void DashStream::TrickPlayer::dropHeadSegment(int32_t frameIndex) {
  if (segments_.empty()) return;
  const auto& head = segments_.front();
  if (frameIndex >= 0 && frameIndex < static_cast<int32_t>(head->frames.size()))
    skippedMs_ += head->durationMs;
  segments_.pop_front();
  if (segments_.empty() && endPending_) {
    endPending_ = false;
    s_.ended_ = true;
    sendEndMarker(*s_.deliverySink_);
    if (s_.services_ != nullptr) s_.services_->handleEvent(std::make_shared<EEndOfStream>());
  }
}

void DashStream::TrickPlayer::postDispatch(int32_t waitMs) {
  if (s_.streamState_ != 2 || s_.playMode_ != 2 || waitMs <= 0 || s_.services_ == nullptr ||
      s_.stopped_)
    return;
  s_.services_->handleEventDelayed(timer_, waitMs, std::make_shared<EDispatchFrame>());
}

void DashStream::TrickPlayer::dispatchFrame(std::shared_ptr<void> wake, uint32_t timeMs) {
  if (s_.reloadPolicy_->isWake(wake)) {
    s_.reloadPolicy_->startReloadIfDue();
    return;
  }
  if (s_.stopped_ || segments_.empty()) return;
  const bool forward = s_.speed_ > 0;
  const int64_t now = static_cast<int64_t>(timeMs);
  const int64_t elapsed = now - lastDispatchMs_;
  std::shared_ptr<TrickSegment> head = segments_.front();
  const uint32_t c = static_cast<uint32_t>(head->frames.size());
  const int32_t interval =
      trickFrameIntervalMs(s_.settings_.minimumFrameIntervalMs, head->durationMs, c, s_.speed_);
  if (lastDispatchMs_ != 0 && elapsed < interval) {
    postDispatch(static_cast<int32_t>(interval - elapsed));
    return;
  }
  const bool first = lastDispatchMs_ == 0;
  const int64_t offset = trickMediaOffsetMs(elapsed, s_.speed_, skippedMs_, first);
  // The frame picker: one frame on in the direction of play, more when the media offset
  // passes several frames' shares of the segment.
  const double share = c > 0 ? std::max(1.0, double(head->durationMs) / c) : 1.0;
  int64_t steps = first || head->nextFrame < 0 ? 0 : std::max<int64_t>(1, int64_t(offset / share));
  int64_t index = 0;
  if (head->nextFrame < 0) {
    index = forward ? 0 : int64_t(c) - 1;
  } else {
    index = forward ? head->nextFrame + steps : head->nextFrame - steps;
  }
  if (index < 0 || index >= int64_t(c)) {
    dropHeadSegment(static_cast<int32_t>(index));
    if (!segments_.empty()) {
      segments_.front()->nextFrame = -1;
      dispatchFrame(nullptr, timeMs);
    }
    return;
  }
  lastDispatchMs_ = static_cast<int32_t>(now == 0 ? 1 : now);
  skippedMs_ = 0;
  head->nextFrame = static_cast<int32_t>(index);
  const IFrameEntry& frame = head->frames[static_cast<size_t>(index)];
  const uint64_t from = head->initLength + frame.position;
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  if (from < head->bytes->size()) {
    const uint64_t length = std::min<uint64_t>(frame.size, head->bytes->size() - from);
    bytes->assign(head->bytes->begin() + static_cast<int64_t>(from),
                  head->bytes->begin() + static_cast<int64_t>(from + length));
  }
  auto op =
      std::make_shared<DashMediaOperation>(StreamOperationKind::kReturnedData, kVideo, head->number,
                                           std::string(), std::move(bytes), nullptr, head->init);
  op->setFrameIndex(static_cast<int32_t>(index));
  // The value every trick-play frame carries, and the rate it is shown at.
  op->setStoredValue(kDashTrickFrameValue);
  op->setPlayRate(s_.speed_);
  if (!firstFrameSent_) {
    op->setFirstFrame(true);
    firstFrameSent_ = true;
  }
  s_.deliverySink_->deliver(op);
  const bool lastInDirection = forward ? index == int64_t(c) - 1 : index == 0;
  if (lastInDirection) {
    dropHeadSegment(-1);
    // The next queued segment (when one is) goes on after the interval; none: no event.
    if (!segments_.empty()) postDispatch(interval);
    return;
  }
  postDispatch(interval);
}

}  // namespace orbel::abr
