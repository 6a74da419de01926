#include "server/platform/DriverVersion.h"

#include <climits>
#include <cstdint>
#include <stdexcept>

namespace quorvinapi {

namespace {

// Decimal digits at `at` into `out`; false when there are none or the value passes 2^32 - 1.
bool readNumber(const std::string& text, size_t& at, uint32_t& out) {
  uint64_t value = 0;
  size_t start = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    if (value > UINT32_MAX) return false;
    ++at;
  }
  out = static_cast<uint32_t>(value);
  return at > start;
}

}  // namespace

DriverVersion::DriverVersion(const std::string& text) {
  uint32_t* parts[] = {&major, &minor, &build, &revision};
  size_t at = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (!readNumber(text, at, *parts[i])) throw std::invalid_argument("Bad version format");
    if (i < 3) {
      if (at >= text.size()) throw std::invalid_argument("Bad version format");
      ++at;  // the separator
    }
  }
}

bool DriverVersion::operator<(const DriverVersion& other) const {
  if (major != other.major) return major < other.major;
  if (minor != other.minor) return minor < other.minor;
  if (build != other.build) return build < other.build;
  return revision < other.revision;
}

}  // namespace quorvinapi
