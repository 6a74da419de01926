#pragma once
// One entry of the variant lists the engine's bandwidth choice walks.

#include <cstdint>
#include <string>

namespace orbel::abr {

struct VariantRecord {
  int32_t valid = 1;
  uint32_t kilobits = 0;  // bandwidth / 1000, truncated
  int32_t width = 0;
  int32_t height = 0;
  const char* name = nullptr;  // the entry's NAME text, null when empty; lives with the entry
  int64_t bandwidth = 0;
};

std::string bitratePathOf(const VariantRecord& record);

}  // namespace orbel::abr
