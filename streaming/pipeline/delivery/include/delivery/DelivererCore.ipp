// The member definitions of DelivererCore; included by the deliverers' sources, which
// instantiate it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "delivery/DelivererCore.h"
#include "delivery/SampleDispatch.h"
#include "pipeline/ts/TsProbe.h"
#include "session/DeliveryStatistics.h"
#include "session/ItemQueue.h"
#include "session/PcrClock.h"
#include "session/QueryOperation.h"

namespace orbel::abr {

namespace delivery_detail {

inline int32_t msBetween(ClockTime from, ClockTime to) {
  return static_cast<int32_t>(ClockTime::difference(to, from).toMilliseconds());
}

// `lead`, but at most `base` + waitMs + waitMs / 2.
inline ClockTime deadline(ClockTime base, ClockTime lead, int32_t waitMs) {
  const int64_t w = std::max<int32_t>(waitMs, 0);
  const ClockTime cap = ClockTime::sum(base, ClockTime::fromMilliseconds(uint32_t(w + w / 2)));
  return ClockTime::isAfter(lead, cap) ? cap : lead;
}

inline bool isMediaOpKind(DeliveryOpKind k) {
  return k == DeliveryOpKind::kData || k == DeliveryOpKind::kFragmentStart;
}

}  // namespace delivery_detail

template <class D, class P>
DelivererCore<D, P>::DelivererCore(const DelivererContext& context, ClockTime startOffset,
                                   int32_t startDelayMs, std::unique_ptr<P> planner)
    : DeliveryThread(context.sessionId, context.rateController, context.streamClock,
                     context.notifier, context.receiver, context.statisticsObserver,
                     context.reportIntervalMs),
      context_(context),
      clock_(*context.clock),
      callbacks_(context.callbacks),
      planner_(std::move(planner)),
      mediaQueue_(context.queueObserver),
      sampleQueue_(&nullObserver_),
      documentQueue_(&nullObserver_),
      modeSource_(context.modeSource),
      startOffset_(startOffset) {
  static SessionCallbacks silent;
  if (callbacks_ == nullptr) callbacks_ = &silent;
  if (startDelayMs >= 0) gate_.startDelay = ClockTime::fromMilliseconds(uint32_t(startDelayMs));
  if (modeSource_ != nullptr) {
    sourceMode_ = modeSource_->mode();
    modeWord_ = sourceMode_.load();
    modeSource_->add(this);
  }
}

template <class D, class P>
DelivererCore<D, P>::~DelivererCore() {
  if (modeSource_ != nullptr) modeSource_->remove(this);
}

template <class D, class P>
ClockTime DelivererCore<D, P>::now() const {
  return streamClock()->reference();
}

template <class D, class P>
int32_t DelivererCore<D, P>::waitValue() {
  return queue()->offset();
}

template <class D, class P>
void DelivererCore<D, P>::describe(QueryAnswer& answer) {
  answer.values[0] = accounted_[0];
  answer.values[1] = accounted_[1];
  answer.values[2] = accounted_[2];
  answer.values[3] = streamValue_;
  answer.text = streamLabel_;
}

template <class D, class P>
bool DelivererCore<D, P>::acceptMode(int32_t, int32_t next) {
  // The rate follows in the deliverer's own step (the stream clock is the thread's).
  sourceMode_ = next;
  queue()->interrupt();
  return true;
}

template <class D, class P>
void DelivererCore<D, P>::commitMode(int32_t) {
  // Until the deliverer's step has taken the mode over; a stopped or stopping deliverer never
  // will, nor will the deliverer's own thread (a host that changes the mode from inside one of
  // its callbacks), and no wait is longer than kModeWaitMs.
  if (std::this_thread::get_id() == stepThread_.load()) return;
  std::unique_lock lock(lock_);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kModeWaitMs);
  while (modeWord_.load() != sourceMode_.load() && !stopping()) {
    if (std::chrono::steady_clock::now() >= until) {
      ++modeWaitsExpired_;
      break;
    }
    modeTaken_.wait_for(lock, std::chrono::milliseconds(100));
  }
}

template <class D, class P>
void DelivererCore<D, P>::takeModeChange() {
  int32_t old = 0, next = 0;
  {
    std::lock_guard lock(lock_);
    old = modeWord_.load();
    next = sourceMode_.load();
    modeWord_ = next;
    modeTaken_.notify_all();
  }
  // The host hears of it outside the lock: its callbacks may change the mode again.
  streamClock()->setRate(next == 1 ? 0 : 1000, ClockTime::invalid());
  if (next == 0 || next == 3) {
    gate_.reset();
    wakeFromHead_ = 0;
    descriptionStamp_ = {};
  }
  if (next == 0 || next == 1 || next == 3) self().drainRaw();
  callbacks_->modeChange(old, next);
  if (old == 3) {
    std::vector<std::shared_ptr<StreamOperation>> replay;
    replay.swap(controllerItems());
    for (auto& op : replay) takeFragment(op);
  }
}

template <class D, class P>
void DelivererCore<D, P>::processItem(const std::shared_ptr<StreamOperation>& op) {
  takeFragment(op);
}

template <class D, class P>
void DelivererCore<D, P>::takeFragment(const std::shared_ptr<StreamOperation>& op) {
  if (!op) return;
  if (modeWord_.load() == 3) {
    controllerItems().push_back(op);
    return;
  }
  auto* media = dynamic_cast<SegmentMediaOperation*>(op.get());
  if (media == nullptr) return;
  const std::shared_ptr<DownloadedFragment>& fragment = media->fragment();
  if (media->startsSequence() && !sawStartFragment_) {
    callbacks_->startNotification();
    sawStartFragment_ = true;
  }
  const StreamOperationKind kind = op->kind();
  auto takeList = [&]() -> std::shared_ptr<DeliveryPlan> {
    if (!fragment) return nullptr;
    auto list = fragment->takeOperations(false, false, fragment, op);
    if (!list || list->empty()) return nullptr;
    for (DeliveryOp* d : list->ops())
      if (d->time.isValid() && op->time().isValid()) d->time = ClockTime::difference(d->time, op->time());
    if (!list->firstOp()->time.isValid()) return nullptr;
    return list;
  };
  if (kind == StreamOperationKind::kSubtitles) {
    if (auto list = takeList()) documentQueue_.appendGroups(list->groups());
  } else if (kind == StreamOperationKind::kDocument) {
    if (needsFirstMark_ && fragment) {
      fragment->markFirstOfStream();
      needsFirstMark_ = false;
    }
    if (auto list = takeList()) {
      int32_t sum = 0;
      for (DeliveryOp* d : list->ops()) sum += d->weight;
      sampleWeight_ += sum;
      queue()->setLowLevel(sampleWeight_ < kWantsMoreBelow);
      sampleQueue_.appendGroups(list->groups());
    }
  } else if (kind != StreamOperationKind::kEndNotice) {
    if (kind == StreamOperationKind::kEmptyPiece && fragment) fragment->clearDeliveryFlags();
    if (fragment && fragment->isComplete()) {
      fragment->setBitrate(fragment->computeBitrate());
      if (context_.levelSink != nullptr)
        context_.levelSink->fragmentReport(fragment->label(), fragment->bitrate());
      if (needsStreamStart_ || fragment->iframe()) {
        fragment->markFirstOfStream();
        needsStreamStart_ = false;
      }
    }
    const bool plan = kind != StreamOperationKind::kEmptyPiece || !startPosition_;
    if (plan && (fragment || planner_->handlesSamples())) {
      planner_->plan(*media);
      if (const auto& p = media->plan(); p && !p->empty()) {
        for (DeliveryOp* d : p->ops()) {
          if (d->fragments.empty() && fragment) d->addFragment(fragment);
          d->operationRefs.push_back(op);
        }
        mediaQueue_.appendGroups(p->groups());
        ++pendingCount_;
      }
      // The queued ops keep the operation (and its pieces); it keeps no plan of them.
      media->takePlan(nullptr);
    }
    if (startPosition_) {
      const int32_t age = static_cast<int32_t>(clock_.now(false) - *startPosition_);
      const int32_t w = std::max(waitValue(), 0);
      const int32_t d = std::min(age, w + w / 2);
      if ((clockLead_ && *clockLead_ >= d) || streamClock()->rate() == 0)
        streamClock()->setRate(rate(), ClockTime::invalid());
      startPosition_.reset();
    }
  }
  if (fragment) {
    reportLevel(fragment->countValue());
    if (fragment->durationRank() != 0 && context_.levelSink != nullptr)
      context_.levelSink->fragmentDuration(fragment->durationMs());
  }
  lastTaken_ = op;
}

template <class D, class P>
void DelivererCore<D, P>::deliverStep() {
  stepThread_ = std::this_thread::get_id();
  if (restartRequested_.exchange(false)) {
    gate_.reset();
    wakeFromHead_ = 0;
    clockLead_.reset();
    streamClock()->clearReference();
  }
  if (sourceMode_.load() != modeWord_.load()) takeModeChange();
  if (!awaitingCompletion_) nextWake_ = ClockTime::invalid();
  if (queuesEmpty()) return;
  if (!deliverDue()) {
    gate_.reset();
    wakeFromHead_ = 0;
    descriptionStamp_ = {};
    streamClock()->clearReference();
    if (sawStartFragment_) {
      callbacks_->resumeNotification();
      sawStartFragment_ = false;
    }
  }
  mediaQueue_.sendPending();
  sampleQueue_.sendPending();
  documentQueue_.sendPending();
}

template <class D, class P>
bool DelivererCore<D, P>::deliverDue() {
  bool ended = false;
  auto runOnce = [&](bool& consumed) {
    bool wantsFlush = false;
    if (runFront(consumed, wantsFlush) == 1) ended = true;
    if (wantsFlush) flush();
  };
  auto normal = [&] {
    bool ranFront = false, consumed = false;
    if (!gate_.open()) {
      if (!mediaQueue_.empty()) {
        runOnce(consumed);
        ranFront = true;
      }
    } else {
      const OpQueue::OpRef head = mediaQueue_.front();
      switch (pickQueue(now(), head.get())) {
        case 1:
          runOnce(consumed);
          ranFront = true;
          break;
        case 2:
          deliverSampleHead();
          break;
        case 3:
          if (OpQueue::OpRef doc = documentQueue_.front()) {
            if (doc->kind == DeliveryOpKind::kDocument) {
              callbacks_->formatUpdate(doc->firstFragment().get());
              if (modeWord_.load() == 2) deliverDocument(*callbacks_, *doc);
            }
            documentQueue_.popFront();
          }
          break;
        default:
          break;
      }
    }
    reportLevel(0);
    if (!ranFront || consumed) updateNextWake();
  };

  if (!queue()->flag() || modeWord_.load() != 0) {
    normal();
  } else if (!gate_.open()) {
    bool consumed = false;
    const bool wasEmpty = mediaQueue_.empty();
    if (!wasEmpty) runOnce(consumed);
    reportLevel(0);
    if (consumed || wasEmpty) updateNextWake();
  } else {
    // A start being prepared: the newest description among the due ops, then what the
    // clock has passed is dropped.
    const ClockTime t = now();
    OpQueue::OpRef from;
    mediaQueue_.forEach([&](const OpQueue::OpRef& op) {
      if (op->time.isValid() && !ClockTime::isBeforeOrEqual(op->time, t)) return false;
      if (op->kind == DeliveryOpKind::kDescription) {
        const DownloadedFragment* f = op->firstFragment().get();
        const bool has = f != nullptr && !f->savedTables().empty();
        if (has != descriptionStamp_.hasDescription) from = op;
      }
      return true;
    });
    if (from) self().sendDescriptions(from, true);
    const ClockTime before = ClockTime::difference(t, gate_.startLead.isValid() ? gate_.startLead
                                                                               : ClockTime::fromTicks(0));
    bool dropped = mediaQueue_.dropBefore(before);
    dropped = sampleQueue_.dropBefore(before) || dropped;
    dropped = documentQueue_.dropBefore(before) || dropped;
    recomputeSampleWeight();
    if (!dropped) normal();
  }
  if (queuesEmpty() && streamClock()->hasReference() && !startPosition_ && !ended) {
    startPosition_ = clock_.now(false);
    streamClock()->setRate(0, ClockTime::invalid());
  }
  return !ended;
}

template <class D, class P>
int DelivererCore<D, P>::pickQueue(ClockTime t, const DeliveryOp* mediaHead) {
  if (mediaHead != nullptr && (mediaHead->kind == DeliveryOpKind::kStreamReset ||
                               mediaHead->kind == DeliveryOpKind::kCountedEnd))
    return 1;
  const ClockTime m = mediaHead != nullptr ? mediaHead->time : ClockTime::invalid();
  const OpQueue::OpRef s = sampleQueue_.front(), d = documentQueue_.front();
  const ClockTime st = s ? s->time : ClockTime::invalid();
  const ClockTime dt = d ? d->time : ClockTime::invalid();
  const ClockTime e = ClockTime::earliestOf3(m, st, dt);
  if (!e.isValid() || !t.isValid() || ClockTime::isAfter(e, t)) return 0;
  if (ClockTime::equals(e, m)) return 1;
  if (ClockTime::equals(e, st)) return 2;
  if (ClockTime::equals(e, dt)) return 3;
  return 0;
}

template <class D, class P>
ClockTime DelivererCore<D, P>::earliestHead() const {
  const OpQueue::OpRef m = mediaQueue_.front(), s = sampleQueue_.front(), d = documentQueue_.front();
  return ClockTime::earliestOf3(m ? m->time : ClockTime::invalid(),
                                s ? s->time : ClockTime::invalid(),
                                d ? d->time : ClockTime::invalid());
}

template <class D, class P>
void DelivererCore<D, P>::updateNextWake() {
  const int32_t mode = modeWord_.load();
  if (queuesEmpty() || mode == 0 || mode == 3) return;
  const ClockTime e = earliestHead();
  if (wakeFromHead_ == 0) {
    if (!gate_.startTime.isValid() || !ClockTime::isAfter(gate_.startTime, e)) {
      wakeFromHead_ = 1;
      nextWake_ = e;
    } else {
      nextWake_ = gate_.startTime;
    }
  } else {
    nextWake_ = e;
  }
}

template <class D, class P>
void DelivererCore<D, P>::computeNextWake() {
  ClockTime t;
  int32_t n = 0;
  const OpQueue::OpRef front = mediaQueue_.front();
  auto incomplete = [](const DeliveryOp& op) {
    const DownloadedFragment* f = op.firstFragment().get();
    return f == nullptr || !f->isComplete();
  };
  const bool frontEnd =
      front && front->kind == DeliveryOpKind::kFragmentEnd && incomplete(*front);
  mediaQueue_.forEach([&](const OpQueue::OpRef& op) {
    if (op->kind != DeliveryOpKind::kFragmentStart) return true;
    if (!incomplete(*op)) {
      t = op->time;
      return false;
    }
    ++n;
    return true;
  });
  if (frontEnd) ++n;
  const ClockTime c = now();
  if (t.isValid()) {
    const ClockTime l = gate_.startLead.isValid() ? gate_.startLead : ClockTime::fromTicks(0);
    const ClockTime tl = ClockTime::sum(t, l);
    if (n == 1) {
      nextWake_ = tl;
    } else if (frontEnd) {
      if (!nextWake_.isValid() || ClockTime::isBefore(tl, nextWake_)) nextWake_ = tl;
    } else if (n >= 2 && c.isValid()) {
      nextWake_ = c;
      if (ClockTime::isBefore(c, tl)) {
        const int64_t gap = int64_t(ClockTime::difference(tl, c).ticks());
        nextWake_ = c.plusTicks(gap / n);
      } else {
        nextWake_ = tl;
      }
    }
  } else if (c.isValid()) {
    if (frontEnd) {
      if (nextWake_.isValid() && ClockTime::isBefore(nextWake_, c))
        nextWake_ = ClockTime::sum(c, ClockTime::fromMilliseconds(100));
    } else {
      nextWake_ = ClockTime::sum(c, ClockTime::fromMilliseconds(uint32_t(std::max(waitValue(), 0))));
    }
  }
}

template <class D, class P>
int DelivererCore<D, P>::runFront(bool& consumed, bool& wantsFlush) {
  OpQueue::OpRef op = mediaQueue_.front();
  if (!op) return 0;
  DownloadedFragment* fragment = op->firstFragment().get();
  if (fragment != lastFragment_ && op->kind != DeliveryOpKind::kStreamReset) {
    lastFragment_ = fragment;
    statistics()->setStamp(fragment != nullptr ? fragment->streamWord() : -1, op->time);
  }
  const int32_t mode = modeWord_.load();
  switch (op->kind) {
    case DeliveryOpKind::kData: {
      if (!evaluateGate(op)) {
        if (dropWhenBlocked_) removeFront();
        return 0;
      }
      // A run of due data ops.
      while (op && op->kind == DeliveryOpKind::kData) {
        if (modeWord_.load() != 2) break;
        self().deliverMedia(op);
        account(op->time);
        removeFront();
        consumed = true;
        op = mediaQueue_.front();
        if (!op || op->kind != DeliveryOpKind::kData) break;
        if (!evaluateGate(op)) break;
      }
      return 0;
    }
    case DeliveryOpKind::kFragmentStart: {
      if (descriptionStamp_.set && descriptionStamp_.fragment == fragment && startOffset_.isValid()) {
        const uint32_t since = clock_.now(false) - descriptionStamp_.timeMs;
        const uint32_t hold = uint32_t(std::max<int64_t>(startOffset_.toMilliseconds(), 0));
        if (since < hold) {
          if (now().isValid()) nextWake_ = ClockTime::sum(now(), ClockTime::fromMilliseconds(hold - since));
          return 0;
        }
      }
      const bool complete = fragment != nullptr && fragment->isComplete();
      if (complete) {
        if (!completionSeen_) {
          trimSamples(op->time);
          recomputeSampleWeight();
        }
        completionSeen_ = completionAnnounced_ = true;
      } else {
        gate_.rewind();
        clockLead_.reset();
        if (!streamClock()->hasReference()) streamClock()->start(op->time, ClockTime::invalid());
        if (!completionAnnounced_) callbacks_->incompleteFragment();
      }
      awaitingCompletion_ = !complete;
      if ((mode == 1 || mode == 2) && completionSeen_) {
        callbacks_->formatUpdate(complete ? fragment : nullptr);
      } else if ((mode == 0 || mode == 3) && completionSeen_) {
        evaluateGate(op);
      }
      streamValue_ = fragment != nullptr ? fragment->streamWord() : -1;
      streamLabel_ = fragment != nullptr ? fragment->label() : std::string();
      accounted_[2] = 0;
      if (awaitingCompletion_) {
        computeNextWake();
        removeFront();
      } else {
        consumed = true;
        if (!((mode == 0 || mode == 3) && completionSeen_)) removeFront();
      }
      return 0;
    }
    case DeliveryOpKind::kFragmentEnd: {
      if (!nextWake_.isValid()) updateNextWake();
      if (!awaitingCompletion_ || (nextWake_.isValid() && now().isValid() &&
                                   ClockTime::isBeforeOrEqual(nextWake_, now()))) {
        self().fragmentEnded();
        if (completionSeen_) callbacks_->endOfPiece();
        account(op->time);
        lastFragment_ = nullptr;
        removeFront();
        return 0;
      }
      computeNextWake();
      if (sampleQueue_.empty() && documentQueue_.empty()) return 0;
      if (completionSeen_) {
        trimSamples(op->time);
        documentQueue_.dropBefore(op->time);
      } else {
        const OpQueue::OpRef first = documentQueue_.front(), last = documentQueue_.back();
        if (first && last && first->time.isValid() && last->time.isValid() &&
            delivery_detail::msBetween(first->time, last->time) > kDocumentSpanMs)
          documentQueue_.popFront();
      }
      recomputeSampleWeight();
      return 0;
    }
    case DeliveryOpKind::kStreamReset:
      gate_.reset();
      descriptionStamp_ = {};
      streamClock()->clearReference();
      completionSeen_ = false;
      removeFront();
      return 0;
    case DeliveryOpKind::kDescription: {
      if (!evaluateGate(op)) {
        if (dropWhenBlocked_) {
          gate_.reset();
          wantsFlush = true;
        }
        return 0;
      }
      if (mode == 1 || mode == 2) {
        descriptionStamp_ = {clock_.now(false), fragment,
                             fragment != nullptr && !fragment->savedTables().empty(), true};
        if (callbacks_->hasDescriptionCallback()) {
          callbacks_->streamDescription(fragment, needsDescription_, false);
          needsDescription_ = false;
        } else {
          self().deliverDescriptionBytes(op);
        }
      }
      removeFront();
      return 0;
    }
    case DeliveryOpKind::kStall:
      if (controlValue() == 2) callbacks_->stall(0);
      removeFront();
      return 0;
    case DeliveryOpKind::kCountedEnd:
      --pendingCount_;
      self().drainRest();
      removeFront();
      return 1;
    default:
      self().drainRaw();
      removeFront();
      return 1;
  }
}

template <class D, class P>
bool DelivererCore<D, P>::evaluateGate(const OpQueue::OpRef& op) {
  updateNextWake();
  dropWhenBlocked_ = false;
  bool opened = false;
  if (!gate_.open() && modeWord_.load() != 3) {
    gate_.gateRate = rate();
    gate_.gateRateMode = controlValue();
    OpQueue::OpRef last;
    bool endFollows = false;
    mediaQueue_.forEachBackwards([&](const OpQueue::OpRef& o) {
      if (o->kind == DeliveryOpKind::kCountedEnd) endFollows = true;
      if (!last && o->kind == DeliveryOpKind::kData && o->time.isValid()) {
        const DownloadedFragment* f = o->firstFragment().get();
        if (f != nullptr && f->isComplete()) last = o;
      }
      return true;
    });
    if (!last) last = mediaQueue_.front();
    int answer = 0;
    bool videoFound = true, reached = false;
    mediaQueue_.forEach([&](const OpQueue::OpRef& o) {
      if (o == op) reached = true;
      if (!reached || o->kind != DeliveryOpKind::kData || !o->time.isValid()) return true;
      answer = advanceGate(*o, *last, waitValue(), endFollows, videoFound);
      return answer == 0;
    });
    if (videoFound && answer == 2 && context_.levelSink != nullptr)
      stallValue_ = context_.levelSink->currentValue();
    if (answer == 1 || !videoFound) {
      if (queue()->count() == 0 && gate_.giveUp()) dropWhenBlocked_ = true;
    }
    opened = gate_.open();
  }
  if (!gate_.open()) return false;
  if (!stopping() && !streamClock()->hasReference()) {
    self().restartClock(*op);
    clockLead_ = -streamClock()->elapsedScaled(op->time);
  }
  if (opened) {
    // The first PCR delivered after the gate opened says that the clock starts anew.
    mediaQueue_.forEach([&](const OpQueue::OpRef& o) {
      if (o->marked) return false;
      for (uint32_t at = 0; o->data != nullptr && at + TsProbe::kPacketBytes <= o->length;
           at += TsProbe::kPacketBytes) {
        TsProbe probe(const_cast<uint8_t*>(o->data + at));
        if (!probe.hasSync()) return false;
        if (probe.readPcr().isValid()) {
          probe.markDiscontinuity();
          return false;
        }
      }
      return true;
    });
  }
  nextWake_ = gate_.startTime;
  self().sendDescriptions(op, false);
  const ClockTime t = now();
  return t.isValid() && pickQueue(t, op.get()) == 1;
}

template <class D, class P>
int DelivererCore<D, P>::advanceGate(const DeliveryOp& candidate, const DeliveryOp& last,
                                     int32_t waitMs, bool endFollows, bool& videoFound) {
  videoFound = true;
  if (!gate_.reference.isValid()) gate_.reference = candidate.time;
  for (;;) {
    const int32_t state = gate_.state.load();
    int answer = 0;
    switch (state) {
      case 0:
        if (ClockTime::isAfterOrEqual(candidate.time,
                                      ClockTime::sum(gate_.reference, gate_.startShift))) {
          if (gate_.gateRateMode != 2 && gate_.startDelay.isValid()) {
            gate_.state = 1;
          } else {
            gate_.startTime = candidate.time;
            gate_.state = 3;
          }
        }
        break;
      case 1:
        answer = self().locateVideo(candidate, last, endFollows, videoFound);
        break;
      case 2: {
        if (!gate_.startTime.isValid()) {
          const ClockTime video = self().videoStartTime();
          gate_.startTime = delivery_detail::deadline(
              gate_.reference, ClockTime::sum(video, gate_.startDelay), waitMs);
        }
        if (ClockTime::isAfterOrEqual(last.time, gate_.startTime) || endFollows) {
          gate_.state = 3;
        } else {
          answer = 1;
        }
        break;
      }
      default:
        gate_.startLead = ClockTime::difference(gate_.startTime, gate_.reference);
        return 2;
    }
    if (gate_.state.load() == state) return answer;
  }
}

template <class D, class P>
void DelivererCore<D, P>::deliverSampleHead() {
  OpQueue::OpRef op = sampleQueue_.front();
  if (!op) return;
  const DownloadedFragment* fragment = op->firstFragment().get();
  if (op->kind == DeliveryOpKind::kFragmentStart) {
    callbacks_->formatUpdate(fragment != nullptr && fragment->isComplete() ? fragment : nullptr);
    sampleWeight_ -= op->weight;
    sampleQueue_.popFront();
  } else if (op->kind == DeliveryOpKind::kFragmentEnd) {
    callbacks_->endOfPiece();
    sampleWeight_ -= op->weight;
    sampleQueue_.popFront();
  } else if (op->kind == DeliveryOpKind::kData) {
    const ClockTime t = now();
    while (op && op->kind == DeliveryOpKind::kData && t.isValid() &&
           ClockTime::isBeforeOrEqual(op->time, t) && pickQueue(t, mediaQueue_.front().get()) == 2) {
      if (modeWord_.load() == 2) dispatchSampleOp(*callbacks_, *op);
      sampleWeight_ -= op->weight;
      sampleQueue_.popFront();
      op = sampleQueue_.front();
    }
  } else {
    sampleWeight_ -= op->weight;
    sampleQueue_.popFront();
  }
  queue()->setLowLevel(sampleWeight_ < kWantsMoreBelow);
}

template <class D, class P>
void DelivererCore<D, P>::trimSamples(ClockTime time) {
  while (!sampleQueue_.empty()) {
    const std::vector<OpQueue::OpRef> group = sampleQueue_.frontGroup();
    const ClockTime last = group.back()->time;
    if (!last.isValid() || !ClockTime::isBefore(last, time)) break;
    // A group of only an end-of-data marker stays: trimming ends there.
    if (group.size() == 1 && group.front()->kind == DeliveryOpKind::kCountedEnd) break;
    if (!sampleQueue_.dropFrontGroup(true)) break;
    const OpQueue::OpRef front = sampleQueue_.front();
    if (front && front->kind == DeliveryOpKind::kFragmentEnd) {
      callbacks_->endOfPiece();
      sampleQueue_.popFront();
    }
  }
}

template <class D, class P>
void DelivererCore<D, P>::recomputeSampleWeight() {
  int32_t sum = 0;
  sampleQueue_.forEach([&](const OpQueue::OpRef& op) {
    sum += op->weight;
    return true;
  });
  sampleWeight_ = sum;
  queue()->setLowLevel(sampleWeight_ < kWantsMoreBelow);
}

template <class D, class P>
void DelivererCore<D, P>::account(ClockTime time) {
  if (lastAccountTime_.isValid() && time.isValid()) {
    const int32_t d = delivery_detail::msBetween(lastAccountTime_, time);
    const int32_t sign = controlValue() == 2 && rate() < 0 ? -1 : 1;
    for (int32_t& a : accounted_) a += sign * d;
  }
  if (time.isValid()) lastAccountTime_ = time;
}

template <class D, class P>
void DelivererCore<D, P>::reportLevel(int32_t value) {
  int64_t level = 0;
  if (pendingCount_ != 0) {
    ClockTime start, end;
    mediaQueue_.forEach([&](const OpQueue::OpRef& op) {
      if (op->kind == DeliveryOpKind::kCountedEnd) {
        if (start.isValid() && end.isValid()) level += delivery_detail::msBetween(start, end);
        start = end = ClockTime::invalid();
        return true;
      }
      if (!op->time.isValid()) return true;
      if (!start.isValid()) start = op->time;
      end = op->time;
      return true;
    });
    if (start.isValid() && end.isValid()) level += delivery_detail::msBetween(start, end);
  } else if (!mediaQueue_.empty()) {
    ClockTime e, f;
    mediaQueue_.forEachBackwards([&](const OpQueue::OpRef& op) {
      if (op->time.isValid()) {
        e = op->time;
        return false;
      }
      return true;
    });
    const ClockTime c = now();
    if (c.isValid()) {
      if (e.isValid() && ClockTime::isAfterOrEqual(e, c)) level = delivery_detail::msBetween(c, e);
    } else {
      mediaQueue_.forEach([&](const OpQueue::OpRef& op) {
        if (op->time.isValid()) {
          f = op->time;
          return false;
        }
        return true;
      });
      if (e.isValid() && f.isValid() && ClockTime::isAfterOrEqual(e, f))
        level = delivery_detail::msBetween(f, e);
    }
  }
  // Trick play: the span takes 1000 / |rate| of its time; a rate of 0 leaves it as it is.
  if (controlValue() == 2) {
    const int64_t r = std::llabs(int64_t{rate()});
    if (r != 0) level = level * 1000 / r;
  }
  lastLevel_ = static_cast<int32_t>(std::clamp<int64_t>(level, INT32_MIN, INT32_MAX));
  reportPipelineLevel(lastLevel_, value);
}

template <class D, class P>
bool DelivererCore<D, P>::waitForWork() {
  const int32_t mode = modeWord_.load();
  const bool idle = mode != 2 || streamClock()->rate() == 0;
  const bool empty = queuesEmpty();
  int32_t w = 100;
  if (nextWake_.isValid() && !idle && !empty) {
    w = streamClock()->elapsedScaled(nextWake_);
    if (w <= 0) {
      if (controlValue() == 2) self().drainRaw();
      return false;
    }
  }
  if (gate_.open() && wakeFromHead_ == 1) self().drainRaw();
  const int32_t slice = std::min(w, 100);
  if (slice > 0 && !stopping()) queue()->wait(uint32_t(slice), nullptr);
  if (queuesEmpty() && controlValue() == 0 && startPosition_) {
    const int32_t age = static_cast<int32_t>(clock_.now(false) - *startPosition_);
    const int32_t wv = std::max(waitValue(), 0);
    const int32_t d = std::min(age, wv + wv / 2);
    if (std::max(clockLead_.value_or(0), 100) < d) {
      gate_.reset();
      clockLead_.reset();
      lastTaken_.reset();
      streamClock()->clearReference();
      streamClock()->setRate(rate(), ClockTime::invalid());
      callbacks_->formatUpdate(nullptr);
      startPosition_.reset();
      needsStreamStart_ = needsFirstMark_ = true;
    }
  }
  return w > 0;
}

template <class D, class P>
void DelivererCore<D, P>::onSecond() {
  (void)earliestHead().isValid();
}

template <class D, class P>
void DelivererCore<D, P>::afterControl() {
  reset();
}

template <class D, class P>
void DelivererCore<D, P>::reset() {
  stallValue_ = 0;
  lastAccountTime_ = ClockTime::invalid();
  lastFragment_ = nullptr;
  needsStreamStart_ = needsFirstMark_ = true;
  lastTaken_.reset();
  streamValue_ = -1;
  streamLabel_.clear();
  accounted_[1] = accounted_[2] = 0;
  gate_.reset();
  wakeFromHead_ = 0;
  descriptionStamp_ = {};
  awaitingCompletion_ = false;
  nextWake_ = ClockTime::invalid();
  completionAnnounced_ = false;
  const int32_t mode = modeWord_.load();
  if (mode == 0 || mode == 1 || mode == 3) needsDescription_ = true;
  controllerItems().clear();
}

template <class D, class P>
void DelivererCore<D, P>::afterReset() {
  endPause();
}

template <class D, class P>
void DelivererCore<D, P>::endPause() {
  if (sawStartFragment_) {
    callbacks_->resumeNotification();
    sawStartFragment_ = false;
  }
  accounted_[0] = accounted_[1] = accounted_[2] = 0;
  streamValue_ = -1;
  streamLabel_.clear();
}

template <class D, class P>
void DelivererCore<D, P>::onStopped() {
  if (sawStartFragment_) {
    callbacks_->resumeNotification();
    sawStartFragment_ = false;
  }
  mediaQueue_.clear();
  sampleQueue_.clear();
  sampleWeight_ = 0;
  queue()->setLowLevel(false);
  documentQueue_.clear();
  lastFragment_ = nullptr;
}

template <class D, class P>
void DelivererCore<D, P>::flushPending() {
  flush();
}

template <class D, class P>
void DelivererCore<D, P>::flush() {
  self().flushMedia();
  lastTaken_.reset();
  mediaQueue_.clear();
  sampleQueue_.clear();
  sampleWeight_ = 0;
  queue()->setLowLevel(false);
  documentQueue_.clear();
  lastFragment_ = nullptr;
  pendingCount_ = 0;
}

template <class D, class P>
DelivererStatistics DelivererCore<D, P>::statisticsFields() const {
  DelivererStatistics s;
  s.stallValue = stallValue_.load();
  const OpQueue::OpRef front = mediaQueue_.front(), back = mediaQueue_.back();
  auto counterSum = [](const DeliveryOp& op) -> uint32_t {
    for (const auto& ref : op.operationRefs) {
      if (auto* m = dynamic_cast<SegmentMediaOperation*>(static_cast<StreamOperation*>(ref.get())))
        return clampToUnsigned32(m->counterSum());
    }
    return 0;
  };
  if (back && back->firstFragment()) {
    const DownloadedFragment& f = *back->firstFragment();
    s.lastStreamValue = uint32_t(f.streamWord());
    s.lastCounterSum = counterSum(*back);
    s.lastBitrate = clampToUnsigned32(int64_t(std::min<uint64_t>(f.bitrate(), INT64_MAX)));
  }
  if (front && front->firstFragment()) {
    const DownloadedFragment& f = *front->firstFragment();
    s.frontStreamValue = uint32_t(f.streamWord());
    s.frontCounterSum = counterSum(*front);
    s.frontSegmentValue = clampToUnsigned32(f.segmentValue());
    s.frontBitrate = clampToUnsigned32(int64_t(std::min<uint64_t>(f.bitrate(), INT64_MAX)));
  }
  return s;
}

}  // namespace orbel::abr
