#pragma once
// A URI as a manifest names it: resolved, and as written; and the unit in which both manifest
// formats report a segment, an index or an initialization section.

#include <cstdint>
#include <string>

namespace orbel::abr {

struct UriPair {
  std::string resolved;
  std::string written;
};

struct UriEntry {
  UriEntry() = default;
  explicit UriEntry(UriPair pair) : uri(std::move(pair)) {}

  UriPair uri;
  int32_t value = 0;
  uint64_t rangeStart = 0;
  uint64_t rangeLength = 0;
  uint32_t flags = 0;
};

}  // namespace orbel::abr
