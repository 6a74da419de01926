// The processor's source of large working buffers (the 200,000-byte chunk buffers of the
// input intake, the 500,000-byte assembly buffers of PES assembly and the stream readers).
//
// One reservation cut into equal chunks; each allocation takes a randomly chosen free chunk
// and starts at a random offset inside it, so two buffers never share a chunk and a block
// never crosses its chunk's end. Lock-free: atomic counts and compare-exchanges only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class TspScatterArena {
 public:
  struct Limits {
    size_t chunkSize = 600000;
    uint32_t chunks = 87;
    size_t maxOffset = 100000;  // offsets are drawn from 0 to maxOffset inclusive
    uint32_t maxLive = 70;      // below `chunks`, so a free chunk always exists
  };

  // The process-wide arena (87 chunks of 600,000 bytes), reserved on first use.
  static TspScatterArena& shared();

  explicit TspScatterArena(const Limits& limits);
  ~TspScatterArena();
  TspScatterArena(const TspScatterArena&) = delete;
  TspScatterArena& operator=(const TspScatterArena&) = delete;

  // null for 0 bytes, more than largestRequest(), maxLive blocks out, or a failed reservation.
  void* allocate(size_t size);
  // Frees the chunk that holds p. false (nothing changed) when p lies outside the arena or
  // its chunk is not in use, so a second release of one block cannot disturb the counts.
  bool release(void* p);

  size_t largestRequest() const { return limits_.chunkSize - limits_.maxOffset; }
  int32_t live() const { return live_.load(); }
  bool reserved() const { return base_ != nullptr; }
  // Index of the chunk that holds p, -1 when p lies outside the arena.
  int32_t chunkOf(const void* p) const;
  const Limits& limits() const { return limits_; }

 private:
  uint32_t draw(uint32_t n);

  const Limits limits_;
  uint8_t* base_ = nullptr;
  size_t bytes_ = 0;
  std::unique_ptr<std::atomic<int32_t>[]> inUse_;
  std::atomic<int32_t> live_{0};
};
