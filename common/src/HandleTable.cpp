#include "common/HandleTable.h"

#include <new>

namespace sentrava {

HandleTable::Value HandleTable::insert(uint32_t type, void* object) noexcept {
  if (object == nullptr || type == kAnyType) return kNone;
  std::lock_guard<std::mutex> guard(lock_);
  try {
    const Value value = last_ + 1;
    entries_.emplace(value, Entry{type, object});
    last_ = value;
    return value;
  } catch (const std::bad_alloc&) {
    return kNone;
  }
}

const HandleTable::Entry* HandleTable::live(Value value, uint32_t type) const {
  if (value <= kNone) return nullptr;
  const auto it = entries_.find(value);
  if (it == entries_.end() || (type != kAnyType && it->second.type != type)) return nullptr;
  return &it->second;
}

void* HandleTable::find(Value value, uint32_t type) const {
  std::lock_guard<std::mutex> guard(lock_);
  const Entry* entry = live(value, type);
  return entry == nullptr ? nullptr : entry->object;
}

void* HandleTable::remove(Value value, uint32_t type) {
  if (value <= kNone) return nullptr;
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = entries_.find(value);
  if (it == entries_.end() || (type != kAnyType && it->second.type != type)) return nullptr;
  void* object = it->second.object;
  entries_.erase(it);
  return object;
}

size_t HandleTable::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return entries_.size();
}

}  // namespace sentrava
