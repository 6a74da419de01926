// The cache state a timed run starts from and the next stage's read of its output.
#pragma once

#include <cstdint>

#include "BenchPicture.h"

namespace convert_bench {

// Reads one byte of every 64-byte line, so the block is in the caches as far as it fits.
void settle(const AlignedBytes& block);
void settle(const SourcePicture& picture);

// Writes every line of the block back and drops it from every cache level.
void flush(const AlignedBytes& block);

// The next stage: reads every byte of the destination once (a sum, kept so it is not dropped).
uint64_t readOnce(const Destination& destination);

}  // namespace convert_bench
