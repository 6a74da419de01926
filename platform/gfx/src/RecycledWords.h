#pragma once
// Memory for pictures that are made and freed on every draw (DIB sections, GDI+ images): the
// last one freed is kept and handed out again for the same size, as the system's own heaps
// reuse it, instead of mapping fresh pages (and taking their faults) on every draw.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace sentrava::platform::gfx {

class RecycledWords {
 public:
  // `count` words, their content left as it was when `zeroed` is false; empty when memory
  // runs out.
  std::vector<uint32_t> take(size_t count, bool zeroed) {
    std::vector<uint32_t> words;
    {
      std::lock_guard lock(lock_);
      if (spare_.size() == count) words.swap(spare_);
    }
    try {
      if (words.size() != count)
        words.assign(count, 0u);
      else if (zeroed)
        std::fill(words.begin(), words.end(), 0u);
    } catch (const std::bad_alloc&) {
      words.clear();
    }
    return words;
  }
  void give(std::vector<uint32_t>&& words) {
    std::lock_guard lock(lock_);
    spare_.swap(words);
  }

 private:
  std::mutex lock_;
  std::vector<uint32_t> spare_;
};

}  // namespace sentrava::platform::gfx
