#pragma once
// A mutex-guarded list of pointers that it does not own.

#include <algorithm>
#include <cstddef>
#include <list>
#include <mutex>

namespace orbel::abr {

template <typename T>
class LockedList {
 public:
  void append(T* pointer) {
    std::lock_guard lock(mutex_);
    items_.push_back(pointer);
  }
  // Removes every entry equal to the pointer.
  void remove(T* pointer) {
    std::lock_guard lock(mutex_);
    items_.remove(pointer);
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  // Calls `f` on each entry in order, under the lock.
  template <typename F>
  void forEach(F&& f) {
    std::lock_guard lock(mutex_);
    for (T* p : items_) f(p);
  }

 private:
  std::mutex mutex_;
  std::list<T*> items_;
};

}  // namespace orbel::abr
