#pragma once
// The ordered segments a BufferCursor walks, shared by every cursor over them. The chain
// never owns the bytes; its segments are never empty.

#include <vector>

#include "pipeline/BufferSegment.h"

namespace orbel::abr {

struct BufferChain {
  std::vector<BufferSegment> segments;
};

}  // namespace orbel::abr
