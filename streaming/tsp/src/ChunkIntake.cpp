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
  const uint32_t lead = carriedLength_;
  std::memcpy(block_, carried_, lead);
  carriedLength_ = 0;
  const uint32_t taken = std::min(size, kLargestTake - lead);
  std::memcpy(block_ + lead, data, taken);
  length_ = lead + taken;
  *chunkData = block_;
  *chunkSize = taken;
  return 0;
}

void ChunkIntake::carry(const uint8_t* bytes, uint32_t length) {
  carriedLength_ = bytes && length <= sizeof carried_ ? length : 0;
  if (carriedLength_ > 0) std::memcpy(carried_, bytes, carriedLength_);
}

void ChunkIntake::discard() {
  if (block_) std::memset(block_, 0, length_);
  carriedLength_ = 0;
}

}  // namespace orbel::tsp
