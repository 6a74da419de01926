#pragma once
// The first bytes of a cursor gathered into a small buffer of the caller's, for headers that a
// download piece's border may cut.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/BufferCursor.h"

namespace orbel::abr {

// Copies up to `n` bytes from the cursor's position to `out`; returns how many there were.
inline size_t copyFrontBytes(const BufferCursor& cursor, uint8_t* out, size_t n) {
  size_t copied = 0;
  for (BufferCursor at = cursor; copied < n;) {
    const BufferSegment span = at.peekSpan(n - copied);
    if (span.data == nullptr) break;
    std::memcpy(out + copied, span.data, span.length);
    copied += span.length;
    at.advance(static_cast<int64_t>(span.length));
  }
  return copied;
}

}  // namespace orbel::abr
