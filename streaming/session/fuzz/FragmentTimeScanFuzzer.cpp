// The fragment time scan over arbitrary bytes: the first byte picks the reader (transport
// stream, WebVTT or ID3-led packed audio), the rest is the block.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "session/FragmentPipeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbel::abr;
  if (size < 1) return 0;
  static constexpr int32_t kKinds[] = {0, 2, 3};
  const int32_t kind = kKinds[data[0] % 3];
  // A copy of exactly the block, so reading past it is caught.
  std::vector<uint8_t> block(data + 1, data + size);
  uint64_t first = 0;
  uint64_t last = 0;
  std::vector<FragmentTimeItem> items;
  const bool found = scanFragmentTimes(kind, block.data(), static_cast<uint32_t>(block.size()),
                                       first, last, items);
  if (found && first == kNoMediaTime) __builtin_trap();
  return 0;
}
