// The caption service descriptor (tag 0x86) of a PMT, arbitrary payload bytes: its count is
// the first byte's five bits, every index below it reads (an entry cut by the payload's end
// reads what is there), none at or above it does, and the fields keep their ranges.
#include <cstdint>
#include <vector>

#include "tsp/CaptionService.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> whole = {0x86, static_cast<uint8_t>(size > 255 ? 255 : size)};
  whole.insert(whole.end(), data, data + whole[1]);
  const orbel::psiParser::PsiDescriptor descriptor(whole.data());
  const uint32_t count = captionServiceCount(&descriptor);
  check(count <= 31 && (size == 0 ? count == 0 : count == (data[0] & 0x1Fu)));
  for (uint32_t index = 0; index < 40; ++index) {
    CaptionServiceRecord record;
    const bool read = readCaptionService(&descriptor, index, &record);
    check(read == (index < count));
    if (!read) continue;
    check(record.language.size() <= 3);
    check(record.serviceNumber >= 0 && record.serviceNumber <= 63);
    check(!(record.digital && record.line21Field));
  }
  CaptionServiceRecord unused;
  check(!readCaptionService(nullptr, 0, &unused) && !readCaptionService(&descriptor, 0, nullptr));
  return 0;
}
