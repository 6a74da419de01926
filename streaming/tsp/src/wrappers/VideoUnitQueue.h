// The video wrappers' queue of units waiting for their decoder.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/TspOs.h"
#include "tsp/DecoderOps.h"
#include "wrappers/HostMemory.h"

namespace orbel::tsp::wrappers {

// A unit's bytes copied into a host block, with its side record and the part the decoder has
// not taken yet.
struct QueuedUnit {
  uint8_t* bytes = nullptr;
  int32_t offset = 0;     // the first byte the decoder has not taken
  int32_t remaining = 0;  // bytes not yet taken
  DecodeUnitSideRecord side;
};

// Oldest first; each unit owns its copy, freed as it leaves.
class VideoUnitQueue {
 public:
  VideoUnitQueue() = default;
  VideoUnitQueue(const VideoUnitQueue&) = delete;
  VideoUnitQueue& operator=(const VideoUnitQueue&) = delete;
  ~VideoUnitQueue() { clear(); }

  // A copy of `size` bytes (0 or more) with its side record at the back; false when the host
  // has no memory for it (nothing is queued then).
  bool pushCopy(const uint8_t* data, int32_t size, const DecodeUnitSideRecord& side) {
    QueuedUnit unit;
    unit.bytes = static_cast<uint8_t*>(TspOs::alloc(size > 0 ? static_cast<size_t>(size) : 1));
    if (!unit.bytes) return false;
    if (size > 0) std::memcpy(unit.bytes, data, static_cast<size_t>(size));
    unit.remaining = size;
    unit.side = side;
    if (!units_.push(unit)) {
      TspOs::free(unit.bytes);
      return false;
    }
    return true;
  }
  bool empty() const { return units_.empty(); }
  int32_t size() const { return units_.size(); }
  QueuedUnit& front() { return units_.front(); }
  void dropFront() {
    TspOs::free(units_.front().bytes);
    units_.pop();
  }
  void clear() {
    while (!units_.empty()) dropFront();
  }

 private:
  HostFifo<QueuedUnit> units_;
};

}  // namespace orbel::tsp::wrappers
