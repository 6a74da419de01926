#include "delivery/TrackDeliverer.h"

#include <algorithm>
#include <set>

#include "delivery/SampleDispatch.h"
#include "pipeline/plan/TsFragmentPlanner.h"
#include "session/DeliveryStatistics.h"
#include "session/ItemQueue.h"
#include "session/PcrClock.h"
#include "session/QueryOperation.h"

namespace orbel::abr {

namespace {

bool isMediaKind(StreamOperationKind k) {
  return k == StreamOperationKind::kMedia || k == StreamOperationKind::kMediaAlternate ||
         k == StreamOperationKind::kDataPiece || k == StreamOperationKind::kReturnedData;
}

uint64_t msOf(ClockTime t) {
  return t.isValid() ? uint64_t(t.ticks() / 27000) : ~uint64_t{0};
}

// The processor's PID answer as the session's entries carry it.
int32_t mappedPidStatus(int32_t status) {
  switch (status) {
    case 0:
      return 2;
    case 1:
      return 0;
    case 2:
      return 1;
    default:
      return status;
  }
}

}  // namespace

bool DeliveryItem::visit(TrackDeliverer& d) {
  switch (itemClass) {
    case Class::kSample:
      return d.handleSampleItem(*this);
    case Class::kRecord:
      return d.handleRecordItem(*this);
    case Class::kRaw:
      return d.handleRawItem(*this);
    case Class::kSubtitle:
      return d.handleSubtitleItem(*this);
  }
  return false;
}

TrackDeliverer::TrackDeliverer(const DelivererContext& context, const HostCallbackTable& table,
                               const SessionParameters& parameters, PositionSource* positionSource)
    : DeliveryThread(context.sessionId, context.rateController, context.streamClock,
                     context.notifier, context.receiver, context.statisticsObserver,
                     context.reportIntervalMs),
      context_(context),
      callbacks_(context.callbacks),
      tracks_(table.positionQuery, table.pidFilter, parameters.outputOption, context.callbacks),
      positionSource_(positionSource),
      clock_(*context.clock),
      pacingClock_(*context.clock),
      startStopwatch_(*context.clock),
      modeSource_(context.modeSource),
      chunkBytes_(rawChunkBytes(parameters.rawChunkParameter)),
      sessionMode_(parameters.sessionMode) {
  static SessionCallbacks silent;
  if (callbacks_ == nullptr) callbacks_ = &silent;
  sampleSink_ = SampleSink{callbacks_, 0};
  if (modeSource_ != nullptr) modeWord_ = modeSource_->mode();
  if (table.sample) {
    auto planner = std::make_unique<SamplePlanner>(ClockTime::invalid());
    planner->setQueueMode(table.sampleMode ? 1 : 0);
    planner_ = std::move(planner);
  } else {
    const ClockTime base = parameters.startOffsetMs < 0
                               ? ClockTime::invalid()
                               : ClockTime::fromMilliseconds(uint32_t(parameters.startOffsetMs));
    planner_ = std::make_unique<TsFragmentPlanner>(base, true);
  }
  if (context.levelSink != nullptr) context.levelSink->start(1);
}

TrackDeliverer::~TrackDeliverer() {
  stop();
  lastTaken_.reset();
}

void TrackDeliverer::reportLevel(int32_t durationMs) {
  const int32_t level = tracks_.videoReaderStatus();
  if (level != lastLevel_.load() || durationMs != 0) lastLevel_ = level;
  reportPipelineLevel(level, durationMs);
}

int32_t TrackDeliverer::mediaDuration(const DownloadedFragment* fragment) const {
  return fragment != nullptr ? fragment->durationMs() : 0;
}

bool TrackDeliverer::readPosition(int32_t (&pair)[2]) {
  if (positionSource_ != nullptr && positionSource_->position(pair)) return true;
  std::lock_guard pacing(pacingLock_);
  if (!pacingRunning_) return false;
  const int64_t elapsed = pacingClock_.elapsed();
  pair[0] = static_cast<int32_t>(elapsed);
  pair[1] = 0;
  pacingMark_ = elapsed;
  return true;
}

void TrackDeliverer::describe(QueryAnswer& answer) {
  // The video reader's current entry: its base with the set's running total, its base alone
  // (the video handed on since the set was last reset, up to the entry), its length, its
  // selection and its name. Before the first entry since the set was last reset the answer
  // is the empty one but for the first value, the running base of the entry the reset took
  // away: a control that is no reset (a subtitle change) restarts the base, and the total
  // keeps the video handed on before it.
  std::lock_guard lock(lock_);
  const TrackEntry* e = tracks_.reader(1)->currentEntry();
  if (e == nullptr) {
    answer.values[0] = tracks_.lastTakenBase();
    return;
  }
  answer.values[0] = e->base + tracks_.total();
  answer.values[1] = e->base;
  answer.values[2] = e->length;
  answer.values[3] = e->selection;
  answer.text = e->name;
}

TrackEntry TrackDeliverer::currentEntry() {
  std::lock_guard lock(lock_);
  return tracks_.currentEntry();
}

void TrackDeliverer::restartPacing() {
  std::lock_guard pacing(pacingLock_);
  pacingRunning_ = true;
  pacingMark_ = -1;
  pacingClock_.restart();
}

void TrackDeliverer::updatePosition(int64_t time) {
  std::lock_guard lock(lock_);
  flushed_ = false;
  int32_t pos[2] = {0, 0};
  const bool pacing = [&] {
    std::lock_guard p(pacingLock_);
    return pacingRunning_;
  }();
  if (readPosition(pos) && (pos[0] != lastPosition_[0] || pos[1] != lastPosition_[1] || pacing)) {
    tracks_.applyAll(int32_t(time), pos[0], pos[1]);
    lastPosition_[0] = pos[0];
    lastPosition_[1] = pos[1];
  }
  if (tracks_.probeAll(int32_t(time), pos[0], pos[1])) {
    resyncPending_ = true;
    startPointSeen_ = false;
  }
  reportLevel(0);
}

void TrackDeliverer::addPids(const uint64_t* entries, size_t count) {
  std::lock_guard lock(lock_);
  std::vector<PidEntry> list;
  for (size_t i = 0; i < count; ++i) list.push_back(PidEntry::fromWord(entries[i]));
  tracks_.addPidToAll(list);
  // The processor's answers go back into the caller's entries.
  auto* writable = const_cast<uint64_t*>(entries);
  for (size_t i = 0; i < count; ++i) {
    PidEntry e = list[i];
    e.flag = mappedPidStatus(callbacks_->pidStatus(uint16_t(e.pid)));
    writable[i] = e.toWord();
  }
  reportLevel(0);
}

void TrackDeliverer::takeFragment(const std::shared_ptr<StreamOperation>& op) {
  if (!op) return;
  std::lock_guard lock(lock_);
  if (modeWord_.load() == 3 || startDelayActive_ || !controllerItems().empty()) {
    controllerItems().push_back(op);
    return;
  }
  intake(op);
}

void TrackDeliverer::intake(const std::shared_ptr<StreamOperation>& op) {
  auto* media = dynamic_cast<SegmentMediaOperation*>(op.get());
  if (media == nullptr) return;
  const std::shared_ptr<DownloadedFragment>& fragment = media->fragment();
  if (media->startsSequence() && !startNotified_) {
    callbacks_->startNotification();
    startNotified_ = true;
  }
  const int32_t duration = fragment ? fragment->durationMs() : media->durationMs();
  const int32_t trackId = fragment ? fragment->trackTag() : 0;
  const int32_t id = nextUniqueId();
  const StreamOperationKind kind = op->kind();
  auto item = [&](DeliveryItem::Class c, int32_t trackKind, std::shared_ptr<DeliveryOp> o) {
    auto it = std::make_shared<DeliveryItem>();
    it->itemClass = c;
    it->id = id;
    it->trackKind = trackKind;
    it->trackId = trackId;
    it->fragmentValue = fragment ? fragment->streamWord() : 0;
    it->timeMs = msOf(op->time().isValid() ? op->time() : o ? o->time : ClockTime::invalid());
    it->durationMs = duration;
    it->op = std::move(o);
    it->fragment = fragment;
    it->operation = op;
    return it;
  };
  auto takeList = [&]() -> std::shared_ptr<DeliveryPlan> {
    if (!fragment) return nullptr;
    auto list = fragment->takeOperations(false, false, fragment, op);
    return list && !list->empty() ? list : nullptr;
  };

  if (isMediaKind(kind)) {
    if (fragment) {
      statistics_.lastStreamValue = uint32_t(fragment->streamWord());
      statistics_.lastCounterSum = clampToUnsigned32(media->counterSum());
      statistics_.lastBitrate = clampToUnsigned32(int64_t(std::min<uint64_t>(fragment->computeBitrate(), INT64_MAX)));
    }
    planner_->plan(*media);
    const std::shared_ptr<DeliveryPlan> plan = media->plan();
    media->takePlan(nullptr);
    if (!plan || plan->empty()) return;
    std::vector<std::shared_ptr<DeliveryOp>> ops;
    for (const auto& g : plan->groups()) ops.insert(ops.end(), g.begin(), g.end());
    const bool countedFirst = ops.front()->kind == DeliveryOpKind::kCountedEnd;
    bool weighted = false;
    if (planner_->handlesSamples()) {
      if (needsDescription_ && !countedFirst) {
        std::vector<const DeliveryOp*> view;
        for (const auto& o : ops) view.push_back(o.get());
        if (announceCodecConfig(sampleSink_, view)) needsDescription_ = false;
      }
      for (const auto& o : ops) {
        if (!o->fragments.size() && fragment) o->addFragment(fragment);
        weighted = weighted || o->hasWeight();
        pendingItems_.push_back(item(DeliveryItem::Class::kSample, 1, o));
      }
    } else {
      if (needsDescription_ && !countedFirst) {
        callbacks_->streamDescription(fragment.get(), firstDescription_, false);
        needsDescription_ = firstDescription_ = false;
      }
      RawAccumulator raw(chunkBytes_ == 0 ? RawAccumulator::kUnit : chunkBytes_);
      auto rawItem = [&](const RawAccumulator::Chunk& c) {
        auto o = std::make_shared<DeliveryOp>(*c.op);
        o->operationRefs.clear();
        o->kind = DeliveryOpKind::kData;
        auto it = item(DeliveryItem::Class::kRaw, 1, o);
        if (c.gathered) {
          it->copy.assign(c.data, c.data + c.length);
          o->data = it->copy.data();
        } else {
          o->data = c.data;
        }
        o->length = c.length;
        o->flags = c.flags;
        it->source = c.op;
        pendingItems_.push_back(std::move(it));
      };
      RawAccumulator::Chunk chunk;
      for (const auto& o : ops) {
        if (fragment && o->fragments.empty()) o->addFragment(fragment);
        weighted = weighted || o->hasWeight();
        if (o->kind == DeliveryOpKind::kData || o->kind == DeliveryOpKind::kDescription) {
          raw.append(o);
          while (raw.take(chunk)) rawItem(chunk);
          continue;
        }
        // Bytes short of a unit go before the notice: a fragment's items hold its bytes only.
        while (raw.takeRest(chunk)) rawItem(chunk);
        pendingItems_.push_back(item(DeliveryItem::Class::kRaw, 1, o));
      }
      while (raw.takeRest(chunk)) rawItem(chunk);
    }
    lastTaken_ = weighted ? op : nullptr;
    if (duration > 0) {
      startDelayActive_ = true;
      startStopwatch_.restart();
      startDelayMs_ = uint32_t(std::max(duration, 1000));
    }
  } else if (kind == StreamOperationKind::kSubtitles) {
    if (auto list = takeList())
      for (DeliveryOp* o : list->ops())
        pendingItems_.push_back(
            item(DeliveryItem::Class::kSubtitle, 2, std::make_shared<DeliveryOp>(*o)));
  } else if (kind == StreamOperationKind::kDocument) {
    if (auto list = takeList())
      for (const auto& g : list->groups())
        for (const auto& o : g) pendingItems_.push_back(item(DeliveryItem::Class::kRecord, 0, o));
  } else if (kind == StreamOperationKind::kEmptyPiece) {
    auto o = std::make_shared<DeliveryOp>(DeliveryOpKind::kFragmentStart, ClockTime::invalid(), true);
    if (fragment) o->addFragment(fragment);
    auto it = item(planner_->handlesSamples() ? DeliveryItem::Class::kSample
                                              : DeliveryItem::Class::kRaw,
                   1, o);
    it->isMarker = true;
    pendingItems_.push_back(std::move(it));
  } else if (kind == StreamOperationKind::kEndNotice) {
    auto o = std::make_shared<DeliveryOp>(DeliveryOpKind::kData, ClockTime::invalid(), true);
    auto it = item(DeliveryItem::Class::kRecord, 0, o);
    it->isMarker = true;
    pendingItems_.push_back(std::move(it));
  }
}

void TrackDeliverer::deliveryPass(uint32_t t) {
  bool anyTrue = false;
  for (;;) {
    std::shared_ptr<DeliveryItem> item;
    bool more = false;
    {
      std::lock_guard lock(lock_);
      int32_t pos[2] = {0, 0};
      const bool pacing = [&] {
        std::lock_guard p(pacingLock_);
        return pacingRunning_;
      }();
      const bool read = readPosition(pos);
      if (resyncPending_) {
        if (!tracks_.checkAll(int32_t(t))) resyncPending_ = false;
      } else if (read && (pos[0] != lastPosition_[0] || pos[1] != lastPosition_[1] || pacing)) {
        tracks_.applyAll(int32_t(t), pos[0], pos[1]);
        lastPosition_[0] = pos[0];
        lastPosition_[1] = pos[1];
      }
      if (pendingItems_.empty() || resyncPending_ || modeWord_.load() != 2 || flushed_) break;
      item = pendingItems_.front();
      pendingItems_.erase(pendingItems_.begin());
      if (item->id != lastId_) {
        lastId_ = item->id;
        if (item->trackKind == 1 && !item->isMarker) {
          startDelayActive_ = false;
          statistics_.frontStreamValue = uint32_t(item->fragmentValue);
          if (const DownloadedFragment* f = item->fragment.get()) {
            statistics_.frontSegmentValue = clampToUnsigned32(f->segmentValue());
            statistics_.frontBitrate =
                clampToUnsigned32(int64_t(std::min<uint64_t>(f->computeBitrate(), INT64_MAX)));
          }
          if (const auto* m = dynamic_cast<const SegmentMediaOperation*>(item->operation.get()))
            statistics_.frontCounterSum = clampToUnsigned32(m->counterSum());
        }
      }
      int32_t delivered =
          item->isMarker
              ? tracks_.passTo(item->trackKind, item->trackId, item->durationMs)
              : tracks_.deliverTo(item->id, item->trackKind, item->trackId, item->fragmentValue,
                                  std::string(), item->timeMs, item->durationMs, item->flag2);
      if (item->trackKind != 1) delivered = 0;
      turnFlag_ = false;
      reportLevel(delivered);
      more = !pendingItems_.empty() && !resyncPending_ && !flushed_ && modeWord_.load() == 2;
    }
    if (item->visit(*this)) anyTrue = true;
    if (!more) break;
  }
  if (anyTrue) {
    resumeIfStartNotified();
    forgetPosition();
  }
}

void TrackDeliverer::discontinuityRule() {
  callbacks_->discontinuity(0);
  flushed_ = true;
  // The tracks take the position again, which ends the flush: after a start point as before
  // the first (nothing else reads it again, and a video segment passed over mid-play would
  // otherwise hold every fragment behind it for good).
  updatePosition(clock_.now(false));
}

bool TrackDeliverer::handleSampleItem(DeliveryItem& item) {
  const DeliveryOp& op = *item.op;
  switch (op.kind) {
    case DeliveryOpKind::kData:
      if (const auto* s = dynamic_cast<const SampleOp*>(&op))
        deliverSamples(sampleSink_, *s, planner_->audioPid(), planner_->videoPid(), controlValue());
      return false;
    case DeliveryOpKind::kFragmentStart:
      if (op.time.isValid()) {
        callbacks_->startPoint(item.fragment.get());
        startPointSeen_ = true;
      } else {
        discontinuityRule();
      }
      return false;
    case DeliveryOpKind::kFragmentEnd:
      if (item.fragment && item.fragment->payloadHeaderBytes() != 0)
        statistics()->add(-item.fragment->payloadHeaderBytes());
      callbacks_->endOfPiece();
      return false;
    case DeliveryOpKind::kStall:
      if (controlValue() == 2) callbacks_->stall(0);
      return false;
    case DeliveryOpKind::kCountedEnd:
      return true;
    default:
      return false;
  }
}

bool TrackDeliverer::handleRecordItem(DeliveryItem& item) {
  const DeliveryOp& op = *item.op;
  switch (op.kind) {
    case DeliveryOpKind::kData:
      dispatchSampleOp(*callbacks_, op);
      return false;
    case DeliveryOpKind::kFragmentStart:
      if (op.time.isValid()) {
        callbacks_->startPoint(item.fragment.get());
      } else {
        discontinuityRule();
      }
      return false;
    case DeliveryOpKind::kFragmentEnd:
      callbacks_->endOfPiece();
      return false;
    case DeliveryOpKind::kCountedEnd:
      return true;
    default:
      return false;
  }
}

bool TrackDeliverer::handleRawItem(DeliveryItem& item) {
  const DeliveryOp& op = *item.op;
  switch (op.kind) {
    case DeliveryOpKind::kData:
      // The time the media gave the chunk (90 kHz), not its place on the output timeline.
      callbacks_->rawData(op.data, op.length,
                          op.baseTime.isValid() ? uint32_t(op.baseTime.toPts()) : 0xFFFFFFFFu);
      return false;
    case DeliveryOpKind::kFragmentEnd:
      if (sessionMode_ == 2 && item.fragment) {
        const uint64_t entry = PidEntry{uint32_t(item.fragment->trackTag()), 0}.toWord();
        addPids(&entry, 1);
      }
      return handleSampleItem(item);
    default:
      return handleSampleItem(item);
  }
}

bool TrackDeliverer::handleSubtitleItem(DeliveryItem& item) {
  const DeliveryOp& op = *item.op;
  if (op.kind == DeliveryOpKind::kDocument) {
    callbacks_->startPoint(item.fragment.get());
    deliverDocument(*callbacks_, op);
    return false;
  }
  return op.kind == DeliveryOpKind::kCountedEnd;
}

void TrackDeliverer::forgetPosition() {
  std::lock_guard lock(lock_);
  lastPosition_[0] = lastPosition_[1] = -1;
  std::lock_guard pacing(pacingLock_);
  pacingMark_ = -1;
}

void TrackDeliverer::deliverNow() {
  { std::lock_guard lock(lock_); }
  deliveryPass(clock_.now(false));
}

void TrackDeliverer::deliverStep() {
  const int32_t source = modeSource_ != nullptr ? modeSource_->mode() : modeWord_.load();
  if (source != modeWord_.load()) {
    std::lock_guard modeLock(modeChangeLock_);
    const int32_t old = modeWord_.load();
    modeWord_ = source;
    if (source == 3) {
      std::lock_guard lock(lock_);
      needsDescription_ = true;
    }
    if (source == 0 || source == 3) forgetPosition();
    if (source == 0 || source == 1 || source == 3) deliverNow();
    callbacks_->modeChange(old, source);
    if (old == 3) {
      std::vector<std::shared_ptr<StreamOperation>> replay;
      {
        std::lock_guard lock(lock_);
        replay.swap(controllerItems());
      }
      for (auto& op : replay) takeFragment(op);
    }
  }
  {
    std::lock_guard lock(lock_);
    const int32_t mode = modeWord_.load();
    if (queue()->flag() && (mode == 0 || mode == 3) && startDelayActive_ &&
        startStopwatch_.elapsed() >= startDelayMs_) {
      purgeItems();
      startDelayActive_ = false;
      needsDescription_ = true;
    }
  }
  std::vector<std::shared_ptr<StreamOperation>> replay;
  {
    std::lock_guard lock(lock_);
    const int32_t mode = modeWord_.load();
    if (!startDelayActive_ && !controllerItems().empty() && (mode == 0 || mode == 2))
      replay.swap(controllerItems());
  }
  for (auto& op : replay) takeFragment(op);
}

bool TrackDeliverer::waitForWork() {
  deliveryPass(clock_.now(false));
  if (!stopping()) queue()->wait(100, nullptr);
  return true;
}

void TrackDeliverer::reset() {
  std::lock_guard lock(lock_);
  if (tracks_.isEnabled()) tracks_.reset();
  needsDescription_ = true;
  {
    std::lock_guard pacing(pacingLock_);
    pacingRunning_ = false;
  }
  firstDescription_ = true;
  resyncPending_ = false;
  flushed_ = false;
  purgeItems();
  purgePostponed();
  lastTaken_.reset();
  lastId_ = -1;
  reportLevel(0);
}

void TrackDeliverer::endPause() {
  bool resume = false;
  {
    std::lock_guard lock(lock_);
    tracks_.clearTotal();
    needsDescription_ = true;
    {
      std::lock_guard pacing(pacingLock_);
      pacingRunning_ = false;
    }
    firstDescription_ = true;
    if (startNotified_) {
      startNotified_ = false;
      resume = true;
    }
  }
  if (resume) callbacks_->resumeNotification();
}

void TrackDeliverer::resumeIfStartNotified() {
  bool resume = false;
  {
    std::lock_guard lock(lock_);
    resume = startNotified_;
    startNotified_ = false;
  }
  if (resume) callbacks_->resumeNotification();
}

void TrackDeliverer::onStopped() {
  resumeIfStartNotified();
  reset();
}

void TrackDeliverer::flushPending() {
  std::lock_guard lock(lock_);
  lastTaken_.reset();
  purgeItems();
  purgePostponed();
}

void TrackDeliverer::reselectSubtitles() {
  std::lock_guard lock(lock_);
  if (tracks_.isSelectable()) {
    int32_t selection = -1;
    tracks_.selectKind(2, selection);
    pendingItems_.erase(std::remove_if(pendingItems_.begin(), pendingItems_.end(),
                                       [](const auto& i) { return i->trackKind == 2; }),
                        pendingItems_.end());
    auto& postponed = controllerItems();
    postponed.erase(std::remove_if(postponed.begin(), postponed.end(),
                                   [](const auto& op) {
                                     return op->kind() == StreamOperationKind::kSubtitles;
                                   }),
                    postponed.end());
  } else {
    if (tracks_.isEnabled()) tracks_.reset();
    purgeItems();
    purgePostponed();
    needsDescription_ = true;
    std::lock_guard pacing(pacingLock_);
    pacingRunning_ = false;
  }
  reportLevel(0);
}

void TrackDeliverer::purgeItems() {
  std::set<int32_t> seen;
  for (const auto& i : pendingItems_)
    if (i->trackKind == 1 && seen.insert(i->id).second) reportLevel(i->durationMs);
  pendingItems_.clear();
}

void TrackDeliverer::purgePostponed() {
  for (const auto& op : controllerItems()) {
    if (!isMediaKind(op->kind())) continue;
    const auto* media = dynamic_cast<const SegmentMediaOperation*>(op.get());
    reportLevel(media && media->fragment() ? media->fragment()->durationMs() : 0);
  }
  controllerItems().clear();
  startDelayActive_ = false;
}

bool TrackDeliverer::startDelayActive() {
  std::lock_guard lock(lock_);
  return startDelayActive_;
}

uint32_t TrackDeliverer::startDelayMs() {
  std::lock_guard lock(lock_);
  return startDelayMs_;
}

size_t TrackDeliverer::pendingCount() {
  std::lock_guard lock(lock_);
  return pendingItems_.size();
}

size_t TrackDeliverer::postponedCount() {
  std::lock_guard lock(lock_);
  return controllerItems().size();
}

DelivererStatistics TrackDeliverer::statisticsFields() {
  std::lock_guard lock(lock_);
  return statistics_;
}

int32_t TrackDeliverer::lastId() {
  std::lock_guard lock(lock_);
  return lastId_;
}

DelivererKind chooseDeliverer(const HostCallbackTable& table, int32_t sessionMode) {
  if (table.pidFilter) return DelivererKind::kTrack;
  if (sessionMode != 0) return DelivererKind::kNone;
  return table.sample ? DelivererKind::kSample : DelivererKind::kTransportStream;
}

}  // namespace orbel::abr
