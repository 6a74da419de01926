#pragma once
// A segment's protection record as it travels with the session's events: the encryption
// signalling its stream collected. Only the fields; what fills and reads them comes with the
// streams.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orbel::abr {

struct FragmentInfo {
  uint32_t streamToken = 0;
  bool uriCheck = false;
  std::vector<uint8_t> vectorBytes;
  uint32_t vectorExtra = 0;
  uint32_t method = 0;
  int64_t firstTime = -1;
  int64_t secondTime = -1;
  uint32_t sequence = 0;
  std::array<uint8_t, 16> block{};
  std::string keyUri;
  std::vector<uint8_t> keyId;
  std::vector<std::string> keyAttributes;
  std::shared_ptr<void> keyObject;
  std::string keyText;
  bool changed = false;
};

}  // namespace orbel::abr
