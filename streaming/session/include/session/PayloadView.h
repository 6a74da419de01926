#pragma once
// A read view over a two-span payload as one run of bytes. Positions 0 .. L1-1 lie in the
// first span, L1 .. L1+L2-1 in the second; a second span without a pointer continues the
// first span's buffer. Asked only of payloads that hold at least one byte.

#include <cstdint>

#include "base/Payload.h"

namespace orbel::abr {

class PayloadView {
 public:
  explicit PayloadView(const Payload& payload, uint32_t start = 0)
      : payload_(&payload), start_(start) {}

  uint32_t length() const { return payload_->first.length + payload_->second.length; }

  // The byte at the index's position, the position clamped to the last byte.
  const uint8_t* at(uint32_t index) const {
    const uint32_t l1 = payload_->first.length;
    if (length() == 0) return payload_->first.data;
    uint32_t p = start_ + index;
    if (p >= length()) p = length() - 1;
    if (p >= l1 && payload_->second.data != nullptr) return payload_->second.data + (p - l1);
    return payload_->first.data + p;
  }
  // The bytes from the index's position to the end of the span that holds it.
  uint32_t contiguousLength(uint32_t index) const {
    const uint32_t l1 = payload_->first.length;
    const uint32_t p = start_ + index;
    return p < l1 ? l1 - p : length() - p;
  }

 private:
  const Payload* payload_;
  uint32_t start_;
};

}  // namespace orbel::abr
