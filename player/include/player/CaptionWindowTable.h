// The player's copy of the eight caption windows, each with a grid of its own taken from a
// process-wide pool of 2048-cell blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "player/CaptionWindowRecord.h"

namespace player {

class CaptionWindowTable {
 public:
  CaptionWindowTable() = default;
  CaptionWindowTable(const CaptionWindowTable&) = delete;
  CaptionWindowTable& operator=(const CaptionWindowTable&) = delete;

  // Copies the eight records at `source` (which the caller has checked to hold
  // kCaptionBufferSize bytes) with their grids. A window of 0 cells, or of more than 2048, or
  // one whose grid is missing, keeps no grid and copies no cell.
  void replace(const uint8_t* source);
  // The records, for the duration of one delivery.
  const CaptionWindowRecord* records() const { return records_.data(); }
  std::recursive_mutex& lock() { return lock_; }

 private:
  std::recursive_mutex lock_;
  std::array<CaptionWindowRecord, kCaptionWindowCount> records_{};
  std::array<std::shared_ptr<CaptionCell>, kCaptionWindowCount> grids_{};
};

// A grid block of kCaptionGridMaxCells cells, cleared; back to the pool when the last owner goes.
std::shared_ptr<CaptionCell> takeCaptionGridBlock();
// Blocks waiting in the pool (for tests).
size_t captionGridPoolSize();

}  // namespace player
