// An input of raw elementary streams (one kind per delivered unit, no transport-stream
// packets): its stream context follows a pseudo-PID. The consumers that read it come with the
// elementary-stream consumers.
#pragma once

#include <cstdint>
#include <memory>

#include "tsp/EsStreamSlots.h"

namespace orbel::tsp {

struct RawEsInput {
  std::unique_ptr<EsStreamSlots> context;
  uint8_t flushPending = 0;
  uint8_t announcePending = 0;
};

}  // namespace orbel::tsp
