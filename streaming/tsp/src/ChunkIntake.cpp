#include "tsp/ChunkIntake.h"

#include <algorithm>
#include <cstring>

#include "tsp/TspScatterArena.h"

namespace orbel::tsp {

ChunkIntake::ChunkIntake(TspScatterArena& arena) : arena_(arena) {}

ChunkIntake::~ChunkIntake() {
  if (block_) arena_.release(block_);
}

int32_t ChunkIntake::takeChunk(const uint8_t* data, uint32_t size, const uint8_t** chunkData,
                               uint32_t* chunkSize) {
  *chunkData = nullptr;
  *chunkSize = 0;
  if (block_) arena_.release(block_);
  block_ = nullptr;
  length_ = 0;
  if (size == 0 || !data) return 0;
  block_ = static_cast<uint8_t*>(arena_.allocate(kCapacity));
  if (!block_) return -1;
  length_ = std::min(size, kLargestTake);
  std::memcpy(block_, data, length_);
  *chunkData = block_;
  *chunkSize = length_;
  return 0;
}

void ChunkIntake::discard() {
  if (block_) std::memset(block_, 0, length_);
}

}  // namespace orbel::tsp
