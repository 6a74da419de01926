#pragma once
// The index of a fragment's sync samples for trick play: where each lies in the media segment,
// its size, its index in its run and the play time it stands for.

#include <cstdint>

namespace orbel::abr {

struct IFrameEntry {
  uint64_t position = 0;  // from the first byte after the initialisation segment
  uint32_t size = 0;      // as the run gives it (0 when it gives none)
  uint32_t sampleIndex = 0;
  uint32_t durationMs = 0;
  uint32_t reserved = 0;
};
static_assert(sizeof(IFrameEntry) == 24);

enum class StepDirection { kForwards, kBackwards };

}  // namespace orbel::abr
