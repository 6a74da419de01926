#pragma once
// How many transfers may run at once and how many bytes are in flight. Acquiring never
// waits and never checks: the free count may go negative.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orbel::abr {

class TransferSlots {
 public:
  TransferSlots(int32_t owner, int32_t slots, int32_t further)
      : owner_(owner), free_(slots), max_(slots), further_(further) {}

  void acquire(uint32_t bytes);
  int32_t freeSlots();
  void release(uint32_t bytes);
  // Bytes in flight within `byteLimit` (unsigned; -1 no limit) and, when asked, a free slot.
  bool mayStart(int32_t byteLimit, bool needSlot);

  int32_t owner() const { return owner_; }
  int32_t further() const { return further_; }
  uint32_t bytesInFlight();
  int32_t rawFreeSlots();
  // Wakes of waiters release() has given.
  uint32_t wakes();

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  int32_t owner_;
  int32_t free_;
  uint32_t inFlight_ = 0;
  int32_t max_;
  int32_t further_;
  uint32_t wakes_ = 0;
};

}  // namespace orbel::abr
