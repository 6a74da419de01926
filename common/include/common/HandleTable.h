#pragma once
// The one handle table: small integers that stand for objects their owners keep, so that a
// value from outside (a caller's stale, forged or empty handle) is looked up rather than
// turned back into a pointer. The streaming library's handles (csm/Memory.h) and the decoder
// host's completion handles (host/TspHandle.h) are kept in one each. Target
// `sentrava_handle_table`.
//
// Values count up from 1 and are never given out twice in a table's life, whatever is removed
// or cleared meanwhile; 0 and negative values are never valid. Every entry has a type, and a
// lookup of one type does not find an entry of another. Every call may come from any thread:
// the table is locked around each one.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace sentrava {

class HandleTable {
 public:
  using Value = int64_t;
  static constexpr Value kNone = 0;
  // A type that matches every entry, for lookups and removals that do not care.
  static constexpr uint32_t kAnyType = UINT32_MAX;

  HandleTable() = default;
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // Names `object` (not null) of `type` (not kAnyType) under a new value; kNone, and nothing
  // named, when memory runs out. The table does not own the object.
  Value insert(uint32_t type, void* object) noexcept;
  // The object of a live handle of that type; null for any other value.
  void* find(Value value, uint32_t type) const;
  // Calls use(object) with the table locked, so that no other thread removes the handle
  // meanwhile; false, and no call, where find would give null. `use` must be short and must
  // not call the table.
  template <typename Use>
  bool withLocked(Value value, uint32_t type, Use&& use) const {
    std::lock_guard<std::mutex> guard(lock_);
    const Entry* entry = live(value, type);
    if (entry == nullptr) return false;
    use(entry->object);
    return true;
  }
  // Takes a live handle of that type out and gives its object back to the caller, who then
  // disposes of it; null (nothing removed) for any other value.
  void* remove(Value value, uint32_t type);
  // Takes every handle out, calling release(type, object) for each with the table locked.
  template <typename Release>
  void clear(Release&& release) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [value, entry] : entries_) release(entry.type, entry.object);
    entries_.clear();
  }
  size_t size() const;

 private:
  struct Entry {
    uint32_t type;
    void* object;
  };
  const Entry* live(Value value, uint32_t type) const;  // with the lock held

  mutable std::mutex lock_;
  std::unordered_map<Value, Entry> entries_;
  Value last_ = 0;
};

}  // namespace sentrava
