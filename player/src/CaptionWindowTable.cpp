#include "player/CaptionWindowTable.h"

namespace player {

void CaptionWindowTable::replace(CaptionModel& model) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  std::lock_guard<std::recursive_mutex> reading(model.lock);
  for (int i = 0; i < kCaptionWindowCount; ++i) records_[i].assign(model.windows[i]);
}

}  // namespace player
