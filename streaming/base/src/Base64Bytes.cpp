#include "base/Base64Bytes.h"

#include "common/Uri.h"

namespace orbel::abr {

std::vector<uint8_t> base64ToBytes(const std::string& text) {
  const std::string bytes = ::base64Decode(text);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace orbel::abr
