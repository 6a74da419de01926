// The DASH stream's MPD reloads: when one is due, the transfer slot it takes, and what a
// reloaded MPD lets the walks do.

#include <algorithm>

#include "DashStreamJobs.h"

#include "DashPresentation.h"
#include "parsers/SegmentLocation.h"
#include "pipeline/stream/TrackKinds.h"
#include "session/SessionEventQueue.h"
#include "session/SessionEvents.h"
#include "session/SessionTask.h"

namespace orbel::abr {

DashStream::ReloadPolicy::ReloadPolicy(DashStream& stream) : s_(stream) {}

DashStream::ReloadPolicy::~ReloadPolicy() = default;

bool DashStream::ReloadPolicy::takesReport(int32_t streamId) {
  const uint32_t bit = 1u << (streamId & 31);
  const bool dropped = (droppedSlots_ & bit) != 0;
  droppedSlots_ &= ~bit;
  return !dropped || (inFlight_ && slot_ == streamId);
}

void DashStream::ReloadPolicy::cancelTimer() {
  if (timer_) timer_->cancel();
}

void DashStream::ReloadPolicy::startOver() {
  // A reload asked for before no longer counts (one asked for while the session cancelled its
  // transfers was dropped and never reports): a later report of it is dropped, and the
  // positioning's end asks for the next reload.
  if (inFlight_ && slot_ >= 0) droppedSlots_ |= 1u << (slot_ & 31);
  inFlight_ = false;
  refreshAfter_ = false;
  slot_ = -1;
}

int32_t DashStream::ReloadPolicy::reloadPeriodMs() const {
  const int32_t u = s_.manifest_->updatePeriodMs();
  if (u > 0) return u;
  // No update period: once per segment of the video.
  const Kind* video = nullptr;
  for (const auto& k : s_.kinds_)
    if (k->kind == kVideo) video = k.get();
  const int32_t average = video != nullptr ? s_.manifest_->averageDuration(video->path) : 0;
  return average > 0 ? average : 2000;
}

void DashStream::ReloadPolicy::scheduleReload(int32_t delayMs) {
  if (s_.stopped_ || s_.services_ == nullptr || !s_.isDynamic()) return;
  if (inFlight_) return;  // its end asks for the next one
  if (timer_) timer_->cancel();
  pending_ = true;
  // The time it is asked for (the transfer's start tells it again when it runs).
  dueMs_ = s_.services_->now() + std::max(delayMs, 0);
  s_.reloadOrigin_ = dueMs_;
  if (delayMs > 0) {
    // A wake only: the slot is chosen when it is due.
    auto wake = std::make_shared<EDispatchFrame>();
    wake->frame = wake_;
    s_.services_->handleEventDelayed(timer_, delayMs, std::move(wake));
  } else {
    startReloadIfDue();
  }
}

void DashStream::ReloadPolicy::refreshSince(int32_t sinceMs) {
  if (s_.stopped_ || s_.services_ == nullptr || !s_.isDynamic()) return;
  if (!inFlight_) {
    scheduleReload(0);
    return;
  }
  // On the session's wrapping millisecond clock: the one in flight was asked for too early (in
  // the same millisecond it may have gone out first).
  if (static_cast<int32_t>(static_cast<uint32_t>(askedMs_) - static_cast<uint32_t>(sinceMs)) <= 0)
    refreshAfter_ = true;
}

bool DashStream::ReloadPolicy::slotIdle(int32_t streamId) const {
  for (const auto& k : s_.kinds_)
    if (kindToStreamId(k->kind) == streamId && (k->busy || k->held)) return false;
  for (const auto& k : s_.retiredKinds_)
    if (kindToStreamId(k->kind) == streamId && k->busy) return false;
  return true;
}

void DashStream::ReloadPolicy::startReloadIfDue() {
  if (s_.stopped_ || s_.services_ == nullptr || !pending_ || inFlight_) return;
  if (s_.services_->now() < dueMs_) return;
  // A slot none of the walks uses first, then the video slot, audio, subtitles; when all are
  // busy the next walk to ask again gives its slot (startTransfer).
  int32_t chosen = -1;
  for (int32_t id : {2, 1, 0}) {
    bool used = false;
    for (const auto& k : s_.kinds_) used = used || kindToStreamId(k->kind) == id;
    if (!used && slotIdle(id)) {
      chosen = id;
      break;
    }
  }
  for (int32_t id : {0, 1, 2}) {
    if (chosen < 0 && slotIdle(id)) chosen = id;
  }
  if (chosen >= 0) startReload(chosen);
}

void DashStream::ReloadPolicy::startReload(int32_t streamId) {
  if (timer_) timer_->cancel();
  auto e = std::make_shared<EStartDocumentTransfer>();
  e->location = SegmentLocation(s_.documentUrl_, s_.documentUrl_);
  e->streamId = streamId;
  e->requester = s_.documentListener(streamIdToKind(streamId));
  inFlight_ = true;
  askedMs_ = s_.services_->now();
  slot_ = streamId;
  s_.services_->handleEvent(std::move(e));
}

void DashStream::ReloadPolicy::releaseHeldTransfers() {
  const int32_t now = s_.services_ != nullptr ? s_.services_->now() : 0;
  for (auto& k : s_.kinds_) {
    if (!k->held) continue;
    k->held = false;
    s_.walk_->startTransfer(*k, std::max(0, k->heldAtMs + k->heldDelayMs - now));
  }
}

void DashStream::ReloadPolicy::manifestLoaded(const std::vector<uint8_t>& body,
                                              const std::string& date) {
  pending_ = false;
  inFlight_ = false;
  slot_ = -1;
  if (s_.stopped_ || s_.services_ == nullptr) return;
  releaseHeldTransfers();
  if (!s_.isDynamic()) return;
  if (s_.manifest_->load(body.data(), body.size(), date)) {
    s_.lastReload_ = s_.reloadOrigin_;
    s_.liveCatchUpArmed_ = true;
    s_.positions_->reportLiveEdge();
    s_.positions_->checkWindowBounds();
    s_.positions_->tellPresentation();
  }
  if (s_.isDynamic()) {
    const int32_t due = s_.lastReload_ + reloadPeriodMs() - s_.services_->now();
    scheduleReload(takeRefresh() ? 0 : std::max(due, 1));
  }
  for (auto& k : s_.kinds_) {
    if (k->arrivedUnlisted) {
      s_.walk_->mediaDone(*k);
      continue;
    }
    if (!k->waitingForReload) continue;
    k->waitingForReload = false;
    k->current = k->number - 1;
    s_.walk_->next(*k);
  }
  if (!s_.isDynamic()) s_.walk_->endIfDone();
}

void DashStream::ReloadPolicy::manifestFailed(int32_t, int32_t) {
  pending_ = false;
  inFlight_ = false;
  slot_ = -1;
  if (s_.stopped_ || s_.services_ == nullptr) return;
  releaseHeldTransfers();
  scheduleReload(takeRefresh() ? 0 : reloadPeriodMs());
}

}  // namespace orbel::abr
