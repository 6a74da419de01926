#pragma once
// Up to two byte spans and a word carried with them: the payload of a stream operation.

#include <cstdint>

#include "base/BufferCursor.h"

namespace orbel::abr {

struct Payload {
  ByteSpan first;
  ByteSpan second;
  uint32_t word = 0;

  uint32_t length() const { return first.length + second.length; }
};

}  // namespace orbel::abr
