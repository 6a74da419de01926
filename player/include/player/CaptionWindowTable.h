// The player's copy of the caption element's eight windows, each with cells of its own from
// the caption model's pool of 2048-cell blocks; handed to the server with the next picture.
#pragma once

#include <array>
#include <mutex>

#include "captions/CaptionWindowRecord.h"

namespace player {

class CaptionWindowTable {
 public:
  CaptionWindowTable() = default;
  CaptionWindowTable(const CaptionWindowTable&) = delete;
  CaptionWindowTable& operator=(const CaptionWindowTable&) = delete;

  // Copies the model's eight windows with their cells, under the model's lock. A window of 0
  // cells, or of more than 2048, or one without cells, keeps no cells.
  void replace(CaptionModel& model);
  // The records, for the duration of one delivery.
  const CaptionWindowRecord* records() const { return records_.data(); }
  std::recursive_mutex& lock() { return lock_; }

 private:
  std::recursive_mutex lock_;
  std::array<CaptionWindowRecord, kCaptionWindowCount> records_{};
};

}  // namespace player
