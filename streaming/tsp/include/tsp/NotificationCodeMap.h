// Translation of the processor's internal notification codes, keyed by (category, code),
// into the status words the player reads: severity << 30 | 0x3C200000 | mapped code, i.e. a
// status value of component 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

class NotificationCodeMap {
 public:
  struct Entry {
    uint32_t severity;  // 0 to 3
    int32_t mappedCode;
  };

  NotificationCodeMap();  // the 29 entries

  bool contains(int32_t category, int32_t code) const;
  // 0 when the key is absent.
  uint32_t statusWord(int32_t category, int32_t code) const;
  size_t size() const { return entries_.size(); }
  const std::map<std::pair<int32_t, int32_t>, Entry>& entries() const { return entries_; }

 private:
  std::map<std::pair<int32_t, int32_t>, Entry> entries_;
};
