#pragma once
// Initialization segments by URL, kept while in use: an entry unused for more than 20
// minutes leaves at the next take.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orbel::abr {

class InitSegmentCache {
 public:
  static constexpr int64_t kIdleLimitMs = 1200000;

  struct Entry {
    int32_t lastUseMs = 0;
    std::string descriptor;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
  };

  void put(const std::string& url, Entry entry) { entries_[url] = std::move(entry); }
  // `bytes` is cleared, then given the URL's bytes when it is there (its last use becomes
  // nowMs); then every entry last used more than 20 minutes before nowMs is removed.
  bool take(const std::string& url, int32_t nowMs,
            std::shared_ptr<const std::vector<uint8_t>>& bytes);
  size_t size() const { return entries_.size(); }
  bool contains(const std::string& url) const { return entries_.count(url) != 0; }

 private:
  std::map<std::string, Entry> entries_;
};

}  // namespace orbel::abr
