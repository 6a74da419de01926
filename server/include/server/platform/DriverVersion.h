#pragma once
// Four-part driver versions ("21.20.16.4534"), read from text and ordered.

#include <cstdint>
#include <string>

namespace quorvinapi {

struct DriverVersion {
  uint32_t major = 0, minor = 0, build = 0, revision = 0;

  DriverVersion() = default;
  DriverVersion(uint32_t major, uint32_t minor, uint32_t build, uint32_t revision)
      : major(major), minor(minor), build(build), revision(revision) {}
  // Four unsigned decimal numbers, each of the first three followed by one separator
  // character ("21.20.16.4534"); text after the fourth is ignored. Anything else throws
  // std::invalid_argument("Bad version format").
  explicit DriverVersion(const std::string& text);

  bool operator<(const DriverVersion& other) const;
  bool operator==(const DriverVersion&) const = default;
};

}  // namespace quorvinapi
