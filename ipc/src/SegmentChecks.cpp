#include "SegmentChecks.h"

namespace ipc {

uint64_t segmentBytes(int32_t slotSize, int32_t slotCount) {
  return kHeaderBytes +
         (static_cast<uint64_t>(slotSize) + kSlotHeaderBytes) * static_cast<uint64_t>(slotCount);
}

bool validGeometry(int32_t slotSize, int32_t slotCount) {
  return slotSize > 0 && slotCount > 0 && segmentBytes(slotSize, slotCount) <= kLargestSegment;
}

int32_t loadLE32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                              uint32_t(p[3]) << 24);
}

void storeLE32(uint8_t* p, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

GeometryCheck checkGeometry(const uint8_t* header, uint64_t segmentLength, int32_t& slotSize,
                            int32_t& slotCount) {
  if (segmentLength < kHeaderBytes) return GeometryCheck::kDoesNotFit;
  slotSize = loadLE32(header + 12);
  slotCount = loadLE32(header + 16);
  if (!validGeometry(slotSize, slotCount)) return GeometryCheck::kInvalid;
  if (segmentBytes(slotSize, slotCount) > segmentLength) return GeometryCheck::kDoesNotFit;
  return GeometryCheck::kFits;
}

SlotHeader readSlotHeader(const uint8_t* slot) { return {loadLE32(slot + 4), loadLE32(slot + 8)}; }

SlotCheck checkSlot(const SlotHeader& header, int32_t index, int32_t slotSize) {
  if (header.index != index) return SlotCheck::kSpoilt;
  if (header.used >= 0 && header.used <= slotSize) return SlotCheck::kMessage;
  return header.used == -1 ? SlotCheck::kSkip : SlotCheck::kSpoilt;
}

}  // namespace ipc
