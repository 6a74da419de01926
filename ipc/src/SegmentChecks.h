#pragma once
// The queue segment's layout (described in ipc/IpcQueue.h) and the reader's checks of what
// the writer, another process, put into it: the slot geometry and each full slot's header.

#include <cstdint>

namespace ipc {

inline constexpr uint64_t kHeaderBytes = 20;
inline constexpr uint64_t kSlotHeaderBytes = 12;
inline constexpr uint64_t kLargestSegment = uint64_t(1) << 34;

uint64_t segmentBytes(int32_t slotSize, int32_t slotCount);
bool validGeometry(int32_t slotSize, int32_t slotCount);
int32_t loadLE32(const uint8_t* p);
void storeLE32(uint8_t* p, int32_t value);

enum class GeometryCheck {
  kFits,
  kInvalid,     // a size or count that is not positive, or a segment beyond the largest
  kDoesNotFit,  // more slots than the segment's bytes hold
};
// The geometry at offsets 12 and 16 of `header` (the segment's first kHeaderBytes bytes),
// read once, for a segment of `segmentLength` bytes.
GeometryCheck checkGeometry(const uint8_t* header, uint64_t segmentLength, int32_t& slotSize,
                            int32_t& slotCount);

struct SlotHeader {
  int32_t index;
  int32_t used;  // -1: the writer skipped the slot
};
// The header of the slot at `slot`, read once.
SlotHeader readSlotHeader(const uint8_t* slot);

enum class SlotCheck {
  kMessage,  // its own ring index and 0 to slot size used bytes
  kSkip,     // its own ring index and the skip mark
  kSpoilt,   // anything else
};
SlotCheck checkSlot(const SlotHeader& header, int32_t index, int32_t slotSize);

}  // namespace ipc
