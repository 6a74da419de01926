#include "player/CaptionWindowTable.h"

#include <cstring>
#include <vector>

namespace player {

namespace {

std::mutex poolLock;
std::vector<CaptionCell*>& pool() {
  static auto* blocks = new std::vector<CaptionCell*>;  // lives as long as the process
  return *blocks;
}

}  // namespace

std::shared_ptr<CaptionCell> takeCaptionGridBlock() {
  CaptionCell* block = nullptr;
  {
    std::lock_guard<std::mutex> hold(poolLock);
    if (!pool().empty()) {
      block = pool().back();
      pool().pop_back();
    }
  }
  if (!block) block = new CaptionCell[kCaptionGridMaxCells];
  for (int i = 0; i < kCaptionGridMaxCells; ++i) block[i] = CaptionCell{};
  return std::shared_ptr<CaptionCell>(block, [](CaptionCell* cells) {
    std::lock_guard<std::mutex> hold(poolLock);
    pool().push_back(cells);
  });
}

size_t captionGridPoolSize() {
  std::lock_guard<std::mutex> hold(poolLock);
  return pool().size();
}

void CaptionWindowTable::replace(const uint8_t* source) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  for (int i = 0; i < kCaptionWindowCount; ++i) {
    CaptionWindowRecord incoming;
    std::memcpy(&incoming, source + i * kCaptionWindowRecordSize, kCaptionWindowRecordSize);
    CaptionWindowRecord& mine = records_[i];
    mine = incoming;
    mine.grid = nullptr;
    const int64_t cells = static_cast<int64_t>(incoming.rows) * incoming.columns;
    std::shared_ptr<CaptionCell> grid;
    if (incoming.rows > 0 && incoming.columns > 0 && cells <= kCaptionGridMaxCells) {
      grid = takeCaptionGridBlock();
      if (incoming.grid)
        std::memcpy(grid.get(), incoming.grid, static_cast<size_t>(cells) * kCaptionCellSize);
    }
    mine.grid = grid.get();
    grids_[i] = std::move(grid);  // the previous grid goes back to the pool
  }
}

}  // namespace player
