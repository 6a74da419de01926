#include "pipeline/stream/InitSegmentCache.h"

namespace orbel::abr {

bool InitSegmentCache::take(const std::string& url, int32_t nowMs,
                            std::shared_ptr<const std::vector<uint8_t>>& bytes) {
  bytes.reset();
  bool found = false;
  if (auto it = entries_.find(url); it != entries_.end()) {
    it->second.lastUseMs = nowMs;
    bytes = it->second.bytes;
    found = true;
  }
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (int64_t{nowMs} - it->second.lastUseMs > kIdleLimitMs) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return found;
}

}  // namespace orbel::abr
