#pragma once
// One contiguous piece of bytes that lie wherever the downloaded data lies; never owned.

#include <cstdint>

namespace orbel::abr {

struct BufferSegment {
  const uint8_t* data = nullptr;
  uint64_t length = 0;
};

}  // namespace orbel::abr
