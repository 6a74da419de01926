// The processor's process-wide statistics block: 598 counter words, zeroed by every element
// instance, whose address the element hands out. Each update is one relaxed 32-bit store or
// addition: nothing orders them with other data.
#pragma once

#include <atomic>
#include <cstdint>

class TspStatistics {
 public:
  static constexpr int kWords = 598;
  // Continuity breaks on the selected video and audio PID, and the packets missing at them.
  static constexpr int kVideoContinuityBreaks = 4;
  static constexpr int kAudioContinuityBreaks = 5;
  static constexpr int kVideoPacketsMissing = 6;
  static constexpr int kAudioPacketsMissing = 7;
  // Failed deliveries to the PES assembly, video and audio path (the audio's also counts
  // failed packed-audio parses), and a slot that found no assembly block.
  static constexpr int kVideoFailedDeliveries = 14;
  static constexpr int kAudioFailedDeliveries = 15;
  // Words written by the timestamp continuity stage.
  static constexpr int kVideoReanchorJump = 22;
  static constexpr int kVideoDeviations = 23;
  static constexpr int kAudioReanchorJump = 25;
  static constexpr int kAudioDeviations = 26;
  static constexpr int kVideoAlignments = 29;
  static constexpr int kVideoAlignPositive = 30;
  static constexpr int kVideoAlignNegative = 31;

  static TspStatistics& shared();

  void clear();
  void store(int word, uint32_t value) { words_[word].store(value, std::memory_order_relaxed); }
  void add(int word, uint32_t value) { words_[word].fetch_add(value, std::memory_order_relaxed); }
  uint32_t read(int word) const { return words_[word].load(std::memory_order_relaxed); }
  void* address() { return words_; }

 private:
  std::atomic<uint32_t> words_[kWords]{};
};
static_assert(sizeof(std::atomic<uint32_t>) == 4);
