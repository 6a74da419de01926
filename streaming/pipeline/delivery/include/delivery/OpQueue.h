#pragma once
// The deliverers' queues of delivery ops: groups (the ops of one fragment) in arrival order,
// with an observer told when the queue becomes non-empty (7, at once) and, at the deliverer's
// next full step, when it became empty (6). Every access takes the queue's lock, so a reader
// on another thread (the statistics) sees a whole queue.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "pipeline/plan/DeliveryPlan.h"

namespace orbel::abr {

class QueueObserver {
 public:
  virtual ~QueueObserver() = default;
  // 7: the queue holds operations; 6: it is empty.
  virtual void queueState(int32_t code) = 0;
};

class OpQueue {
 public:
  using OpRef = std::shared_ptr<DeliveryOp>;
  using Group = std::deque<OpRef>;

  explicit OpQueue(QueueObserver* observer = nullptr) : observer_(observer) {}

  // The groups of a plan to the end of the queue.
  void appendGroups(const std::vector<DeliveryPlan::Group>& groups);
  OpRef front() const;
  OpRef back() const;
  bool empty() const;
  size_t opCount() const;
  // Removes the first op of the first group (and the group when it empties).
  void popFront();
  // Removes the first group; with `keepMarker`, an end marker (kind 2 or 100) that starts a
  // longer group stays as a group of its own, and a group of only that marker stays whole.
  // True when something was removed.
  bool dropFrontGroup(bool keepMarker);
  // When `time` is after the first group's last op time, drops the first group keeping its
  // marker; true when something was dropped.
  bool dropBefore(ClockTime time);
  void clear();
  // Clears without telling the observer.
  void clearQuietly();
  // Every op, front to back, until `visit` answers false.
  void forEach(const std::function<bool(const OpRef&)>& visit) const;
  // Every op, back to front, until `visit` answers false.
  void forEachBackwards(const std::function<bool(const OpRef&)>& visit) const;
  // The first group's ops.
  std::vector<OpRef> frontGroup() const;
  // Sends a pending 6 or 7; true when one was sent.
  bool sendPending();
  bool notificationPending() const;
  int32_t state() const;

 private:
  void settle();  // under mutex_

  mutable std::mutex mutex_;
  std::deque<Group> groups_;
  QueueObserver* observer_;
  int32_t state_ = 0;
  bool pending_ = false;
};

// Raw transport-stream bytes collected from consecutive ops and taken as chunks of whole
// 752-byte units (four packets), at most `capacity` bytes each. A chunk that two ops' bytes
// do not hold contiguously is gathered into a buffer of the accumulator's. Bytes short of a
// whole unit wait for the next op's bytes (or for `takeRest`). The ops whose bytes are held
// are kept alive.
class RawAccumulator {
 public:
  static constexpr uint32_t kUnit = 752;

  struct Chunk {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t flags = 0;
    std::shared_ptr<const DeliveryOp> op;  // the op the chunk starts in
    bool gathered = false;                 // in the accumulator's buffer until the next take
  };

  // A capacity below one unit is one unit; otherwise it is rounded down to whole units.
  explicit RawAccumulator(uint32_t capacity);

  void append(std::shared_ptr<const DeliveryOp> op);
  bool empty() const { return pieces_.empty(); }
  uint64_t heldBytes() const { return held_; }
  // The next chunk of whole units; false when less than one unit is held. The chunk stays
  // valid until the next call.
  bool take(Chunk& chunk);
  // What is left (less than a unit of whole packets) as one chunk; false when nothing is.
  bool takeRest(Chunk& chunk);
  void reset();
  uint32_t capacity() const { return capacity_; }

 private:
  struct Piece {
    const uint8_t* data;
    uint32_t length;
    uint32_t flags;
    std::shared_ptr<const DeliveryOp> op;
  };
  bool gather(uint32_t length, Chunk& chunk);

  std::deque<Piece> pieces_;
  std::vector<uint8_t> scratch_;
  uint64_t held_ = 0;
  uint32_t capacity_;
};

// The raw chunk size of a session parameter: rounded down to whole 752-byte units, 0 below
// one unit.
constexpr uint32_t rawChunkBytes(uint32_t parameter) {
  return parameter / RawAccumulator::kUnit * RawAccumulator::kUnit;
}

}  // namespace orbel::abr
