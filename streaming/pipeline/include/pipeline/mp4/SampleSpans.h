#pragma once
// A sample's bytes as the contiguous pieces of the received body that hold them.

#include <vector>

#include "base/BufferCursor.h"

namespace orbel::abr {

// Appends the pieces under the cursor, from its position to its end, in order.
void collectSampleSpans(const BufferCursor& cursor, std::vector<ByteSpan>& spans);

}  // namespace orbel::abr
