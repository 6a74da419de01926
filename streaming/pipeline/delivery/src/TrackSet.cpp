#include "delivery/TrackSet.h"

#include <algorithm>

#include "delivery/SessionCallbacks.h"

namespace orbel::abr {

TrackReader::TrackReader(int32_t kind, bool timed, SessionCallbacks* output)
    : kind_(kind), output_(output), timed_(timed) {}

bool TrackReader::probe(int32_t, int32_t a, int32_t) {
  // A position behind the one applied last: what the host plays was replaced (a seek).
  const bool back = position_[1] != -1 && a < position_[0];
  if (back) resyncDue_ = true;
  return back;
}

void TrackReader::apply(int32_t, int32_t a, int32_t b) {
  if (firstPosition_ < 0) firstPosition_ = a;
  position_[0] = a;
  position_[1] = b;
  playedMs_ = std::max<int64_t>(0, int64_t(a) - firstPosition_);
}

bool TrackReader::check(int32_t) {
  const bool due = resyncDue_;
  resyncDue_ = false;
  return due;
}

int32_t TrackReader::pass(int32_t durationMs, int32_t, int32_t) {
  handedMs_ += std::max(durationMs, 0);
  return durationMs;
}

int32_t TrackReader::deliver(uint64_t timeMs, int32_t durationMs, int32_t id, int32_t,
                             int32_t, const std::string& language, bool) {
  ++delivered_;
  if (timed_) lastTime_ = ClockTime::fromMilliseconds(uint32_t(timeMs));
  if (id != lastId_) {
    // A new fragment of the kind: a new entry after the last.
    TrackEntry e;
    e.base = entries_.empty() ? 0 : entries_.back().base + entries_.back().length;
    e.length = std::max(durationMs, 0);
    e.index = static_cast<int32_t>(entries_.size());
    e.selection = selection_;
    e.name = language;
    entries_.push_back(std::move(e));
    handedMs_ += std::max(durationMs, 0);
    lastId_ = id;
    return durationMs;
  }
  return 0;  // the fragment's duration was counted with its first item
}

int32_t TrackReader::status() const {
  return static_cast<int32_t>(std::max<int64_t>(0, handedMs_ - playedMs_));
}

void TrackReader::addPid(uint16_t pid) {
  if (std::find(pids_.begin(), pids_.end(), pid) == pids_.end()) pids_.push_back(pid);
}

void TrackReader::reset() {
  entries_.clear();
  position_[0] = 0;
  position_[1] = -1;
  handedMs_ = playedMs_ = 0;
  firstPosition_ = -1;
  lastId_ = -1;
  resyncDue_ = false;
  lastTime_ = ClockTime::invalid();
  declined_.clear();
}

int32_t nextUniqueId() {
  static UniqueIdCounter counter;
  return counter.next();
}

TrackSet::TrackSet(bool timed, bool enabled, int32_t mode, SessionCallbacks* output)
    : enabled_(enabled),
      output_(output),
      video_(std::make_shared<TrackReader>(1, timed, output)),
      audio_(std::make_shared<TrackReader>(0, timed, output)),
      subtitles_(std::make_shared<TrackReader>(2, timed, output)) {
  if (enabled) {
    selectable_ = mode == 1 || mode == 2;
    multiPid_ = mode == 2;
  }
}

TrackReader* TrackSet::reader(int32_t kind) const {
  switch (kind) {
    case 0:
      return audio_.get();
    case 1:
      return video_.get();
    case 2:
      return subtitles_.get();
    default:
      return nullptr;
  }
}

void TrackSet::passPids(const std::vector<PidEntry>& list) {
  if (output_ == nullptr) return;
  std::vector<uint16_t> pids;
  for (const PidEntry& e : list) pids.push_back(uint16_t(e.pid));
  output_->selectPids(pids.data(), uint32_t(pids.size()));
}

void TrackSet::reset() {
  if (!enabled_) return;
  passPids({});
  if (const TrackEntry* e = video_->currentEntry()) {
    lastTakenBase_ = total_ + e->base;
    total_ += e->base + e->length;
  }
  video_->reset();
  audio_->reset();
  subtitles_->reset();
}

std::vector<PidEntry> TrackSet::pidList(int32_t kind, uint16_t& first) const {
  std::vector<PidEntry> list;
  first = 0xFFFF;
  if (const TrackReader* r = reader(kind)) {
    for (uint16_t pid : r->pids()) list.push_back(PidEntry{pid, 0});
    if (!r->pids().empty()) first = r->pids().front();
  }
  return list;
}

bool TrackSet::selectKind(int32_t kind, int32_t& selection) {
  if (!selectable_) {
    reset();
    return true;
  }
  if (multiPid_) {
    uint16_t first = 0;
    const std::vector<PidEntry> list = pidList(kind, first);
    if (!list.empty()) {
      passPids(list);
      TrackReader* r = reader(kind);
      for (const PidEntry& e : list)
        if (e.flag != 1 && r != nullptr) r->addPid(uint16_t(e.pid));
      if (r != nullptr) selection = r->selection();
    }
    return false;
  }
  selection = selectSinglePid(kind);
  return true;
}

int32_t TrackSet::selectSinglePid(int32_t kind) {
  uint16_t first = 0;
  std::vector<PidEntry> list = pidList(kind, first);
  if (!(multiPid_ && !list.empty())) list = {PidEntry{first, 0}};
  passPids(list);
  TrackReader* r = reader(kind);
  if (r == nullptr) return -1;
  for (const PidEntry& e : list)
    if (e.flag != 1) r->addPid(uint16_t(e.pid));
  return r->selection();
}

bool TrackSet::probeAll(int32_t time, int32_t a, int32_t b) {
  const bool v = video_->probe(time, a, b);
  const bool au = audio_->probe(time, a, b);
  const bool s = subtitles_->probe(time, a, b);
  return v || au || s;
}

void TrackSet::applyAll(int32_t time, int32_t a, int32_t b) {
  video_->apply(time, a, b);
  audio_->apply(time, a, b);
  subtitles_->apply(time, a, b);
}

bool TrackSet::checkAll(int32_t time) {
  const bool v = video_->check(time);
  const bool a = audio_->check(time);
  const bool s = subtitles_->check(time);
  return v || a || s;
}

void TrackSet::addPidToAll(const std::vector<PidEntry>& entries) {
  for (const PidEntry& e : entries) {
    video_->addPid(uint16_t(e.pid));
    audio_->addPid(uint16_t(e.pid));
    subtitles_->addPid(uint16_t(e.pid));
  }
}

int32_t TrackSet::passTo(int32_t kind, int32_t trackId, int32_t durationMs) {
  TrackReader* r = reader(kind);
  if (r == nullptr) return durationMs;
  r->pass(durationMs, trackId, 1);
  return durationMs;
}

int32_t TrackSet::deliverTo(int32_t id, int32_t kind, int32_t trackId, int32_t fragmentValue,
                            const std::string& language, uint64_t timeMs, int32_t durationMs,
                            bool flag) {
  TrackReader* r = reader(kind);
  if (r == nullptr || timeMs == ~uint64_t{0}) return 0;
  if (r->declines(id)) return 0;
  r->deliver(timeMs, durationMs, id, trackId, fragmentValue, language, flag);
  return durationMs;
}

TrackEntry TrackSet::currentEntry() const {
  TrackEntry e;
  if (const TrackEntry* c = video_->currentEntry()) {
    e = *c;
    e.base = c->base + total_;
  }
  return e;
}

}  // namespace orbel::abr
