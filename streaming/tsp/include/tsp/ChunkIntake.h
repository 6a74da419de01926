// The intake step of one demux path: copies each delivered unit into a buffer block of its
// own (from the processor's arena) before the demux splits it, so the unit can go back to the
// streaming engine at once.
#pragma once

#include <cstddef>
#include <cstdint>

class TspScatterArena;

namespace orbel::tsp {

class ChunkIntake {
 public:
  static constexpr uint32_t kCapacity = 200000;
  // The most one call takes: whole 188-byte packets that fit the block.
  static constexpr uint32_t kLargestTake = kCapacity / 188 * 188;

  explicit ChunkIntake(TspScatterArena& arena);
  ~ChunkIntake();  // gives the block back
  ChunkIntake(const ChunkIntake&) = delete;
  ChunkIntake& operator=(const ChunkIntake&) = delete;

  // Gives the previous chunk's block back, takes a fresh one and copies the start of the
  // unit into it: all of it, or kLargestTake bytes of a larger unit, in which case the caller
  // keeps the unit and calls again for the rest (data + *chunkSize). 0; -1 when the arena has
  // no block (the outputs are then null and 0). An empty unit takes no block.
  int32_t takeChunk(const uint8_t* data, uint32_t size, const uint8_t** chunkData,
                    uint32_t* chunkSize);
  // Overwrites the bytes of the chunk held, so nothing of it is read again.
  void discard();

  const uint8_t* data() const { return block_; }
  uint32_t length() const { return length_; }

 private:
  TspScatterArena& arena_;
  uint8_t* block_ = nullptr;
  uint32_t length_ = 0;
};

}  // namespace orbel::tsp
