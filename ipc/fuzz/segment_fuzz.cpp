// A queue segment image as a writer in another process could leave it: the input is the
// whole segment. The reader's checks must refuse a geometry that does not fit the image,
// and hand out only slots whose used bytes lie inside it; a handed-out slot's payload is
// then decoded as a call (the key and arguments of every kind) until its bytes run out,
// where every shortfall must end in the status exception.

#include "SegmentChecks.h"

#include "ipc/IpcCodec.h"

#include <array>
#include <cstddef>
#include <cstdint>

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void decodeCall(IpcInputStream& in) {
  try {
    std::string key = ipc::readMethodKey(in);
    unsigned pick = key.empty() ? 0 : static_cast<unsigned char>(key.back());
    while (in.remaining() > 0) {
      switch (pick++ % 5) {
        case 0: (void)ipc::Codec<std::string>::read(in); break;
        case 1: (void)ipc::Codec<ipc::Bytes>::read(in); break;
        case 2: (void)ipc::Codec<int32_t>::read(in); break;
        case 3: (void)ipc::Codec<std::array<int32_t, 3>>::read(in); break;
        default: (void)ipc::readArguments<uint32_t, std::string, bool>(in); break;
      }
    }
  } catch (const orbel::mox::util::MoxStatusExceptionWrapper&) {}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int32_t slotSize = 0, slotCount = 0;
  ipc::GeometryCheck geometry = ipc::checkGeometry(data, size, slotSize, slotCount);
  if (geometry == ipc::GeometryCheck::kInvalid)
    check(slotSize <= 0 || slotCount <= 0 ||
          ipc::segmentBytes(slotSize, slotCount) > ipc::kLargestSegment);
  if (geometry != ipc::GeometryCheck::kFits) return 0;
  check(slotSize > 0 && slotCount > 0 && ipc::segmentBytes(slotSize, slotCount) <= size);

  // Once around the ring, as the reader goes.
  const uint64_t stride = static_cast<uint64_t>(slotSize) + ipc::kSlotHeaderBytes;
  for (int32_t index = 0; index < slotCount; ++index) {
    const uint8_t* slot = data + ipc::kHeaderBytes + static_cast<uint64_t>(index) * stride;
    ipc::SlotHeader header = ipc::readSlotHeader(slot);
    ipc::SlotCheck verdict = ipc::checkSlot(header, index, slotSize);
    if (verdict == ipc::SlotCheck::kSkip) check(header.index == index && header.used == -1);
    if (verdict != ipc::SlotCheck::kMessage) continue;
    check(header.index == index && header.used >= 0 && header.used <= slotSize);
    const uint8_t* payload = slot + ipc::kSlotHeaderBytes;
    check(payload + header.used <= data + size);
    IpcInputStream in(payload, static_cast<size_t>(header.used));
    decodeCall(in);
  }
  return 0;
}
