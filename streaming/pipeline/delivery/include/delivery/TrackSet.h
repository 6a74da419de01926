#pragma once
// The track deliverer's readers, one per track kind (0 audio, 1 video, 2 subtitles), and the
// set that builds, addresses and drives them and tells the host which PIDs to pass.
//
// A reader keeps the account of what was handed to the host for its kind: the PIDs it reads,
// the entries (one per delivered unique id: where it starts in the kind's running time, its
// length, its index, the selection and its language), the reference position the host plays
// at, and the buffered time that is its status. The timed variant also keeps the last
// delivered time.

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/ClockTime.h"

namespace orbel::abr {

class SessionCallbacks;

// {PID (16 bits in a 32-bit word), flag}; an entry with flag 1 is passed to the output but
// not added to a reader. As a 64-bit record: the PID word low, the flag high.
struct PidEntry {
  uint32_t pid = 0;
  int32_t flag = 0;

  static PidEntry fromWord(uint64_t word) {
    return PidEntry{uint32_t(word & 0xFFFF), static_cast<int32_t>(word >> 32)};
  }
  uint64_t toWord() const { return uint64_t(uint32_t(flag)) << 32 | (pid & 0xFFFF); }
};

struct TrackEntry {
  int32_t base = 0;
  int32_t length = 0;
  int32_t index = 0;
  int32_t selection = -1;
  std::string name;
};

class TrackReader {
 public:
  TrackReader(int32_t kind, bool timed, SessionCallbacks* output);

  // Whether a resynchronisation is due for the position {a, b} (it moved back).
  bool probe(int32_t time, int32_t a, int32_t b);
  // The host's reference position.
  void apply(int32_t time, int32_t a, int32_t b);
  // Whether the resynchronisation is still due; one check ends it.
  bool check(int32_t time);
  // A marker of `durationMs` for `trackId`: the kind's running time moves on; the answer is
  // the duration.
  int32_t pass(int32_t durationMs, int32_t trackId, int32_t flag);
  // An item handed to the host: its time (ms), duration, unique id, track id, fragment value,
  // language and flag. The answer is the duration.
  int32_t deliver(uint64_t timeMs, int32_t durationMs, int32_t id, int32_t trackId,
                  int32_t fragmentValue, const std::string& language, bool flag);
  bool declines(int32_t id) const { return declined_.count(id) != 0; }
  void decline(int32_t id) { declined_.insert(id); }
  // The buffered milliseconds: delivered and passed time ahead of the reference position.
  int32_t status() const;
  void addPid(uint16_t pid);
  const std::vector<uint16_t>& pids() const { return pids_; }
  const TrackEntry* currentEntry() const { return entries_.empty() ? nullptr : &entries_.back(); }
  void reset();
  int32_t selection() const { return selection_; }
  void setSelection(int32_t value) { selection_ = value; }
  int32_t kind() const { return kind_; }
  bool timed() const { return timed_; }
  ClockTime lastTime() const { return lastTime_; }
  uint32_t deliveredCount() const { return delivered_; }
  SessionCallbacks* output() const { return output_; }

 private:
  std::vector<TrackEntry> entries_;
  int32_t kind_;
  int32_t position_[2] = {0, -1};
  int32_t selection_ = -1;
  std::string text_;
  SessionCallbacks* output_;
  bool timed_;
  ClockTime lastTime_;
  std::vector<uint16_t> pids_;
  std::set<int32_t> declined_;
  int64_t handedMs_ = 0;      // delivered and passed
  int64_t firstPosition_ = -1;
  int64_t playedMs_ = 0;      // the reference position's progress
  int32_t lastId_ = -1;
  bool resyncDue_ = false;
  uint32_t delivered_ = 0;
};

// The process-wide unique ids of the track deliverers' fragments: 0x10000 first.
class UniqueIdCounter {
 public:
  int32_t next() { return next_.fetch_add(1); }

 private:
  std::atomic<int32_t> next_{0x10000};
};
int32_t nextUniqueId();

class TrackSet {
 public:
  // `timed` picks the readers' variant; mode 1 makes the set selectable, mode 2 selectable
  // and multi-PID (both only when enabled).
  TrackSet(bool timed, bool enabled, int32_t mode, SessionCallbacks* output);
  virtual ~TrackSet() = default;

  bool isEnabled() const { return enabled_; }
  void reset();
  bool isSelectable() const { return selectable_; }
  bool selectKind(int32_t kind, int32_t& selection);
  TrackEntry currentEntry() const;
  bool isMultiPid() const { return multiPid_; }

  int32_t selectSinglePid(int32_t kind);
  bool probeAll(int32_t time, int32_t a, int32_t b);
  void applyAll(int32_t time, int32_t a, int32_t b);
  bool checkAll(int32_t time);
  void addPidToAll(const std::vector<PidEntry>& entries);
  int32_t passTo(int32_t kind, int32_t trackId, int32_t durationMs);
  int32_t deliverTo(int32_t id, int32_t kind, int32_t trackId, int32_t fragmentValue,
                    const std::string& language, uint64_t timeMs, int32_t durationMs, bool flag);
  int32_t videoReaderStatus() const { return video_->status(); }
  // The video handed on before the resets since the total was last cleared: each reset adds
  // its current video entry's base and length, as what follows a reset comes after that entry.
  int32_t total() const { return total_; }
  // The base, on the same count, of the last video entry a reset took away (0: none).
  int32_t lastTakenBase() const { return lastTakenBase_; }
  void clearTotal() { total_ = lastTakenBase_ = 0; }
  TrackReader* reader(int32_t kind) const;

 private:
  std::vector<PidEntry> pidList(int32_t kind, uint16_t& first) const;
  void passPids(const std::vector<PidEntry>& list);

  bool enabled_;
  bool selectable_ = false;
  bool multiPid_ = false;
  SessionCallbacks* output_;
  std::shared_ptr<TrackReader> video_;
  std::shared_ptr<TrackReader> audio_;
  std::shared_ptr<TrackReader> subtitles_;
  int32_t total_ = 0;
  int32_t lastTakenBase_ = 0;
};

}  // namespace orbel::abr
