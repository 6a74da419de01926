#include "parsers/hls/HlsKey.h"

namespace orbel::abr {

std::vector<uint8_t> makeSequenceIv(uint32_t sequence) {
  std::vector<uint8_t> iv(16, 0);
  iv[12] = static_cast<uint8_t>(sequence >> 24);
  iv[13] = static_cast<uint8_t>(sequence >> 16);
  iv[14] = static_cast<uint8_t>(sequence >> 8);
  iv[15] = static_cast<uint8_t>(sequence);
  return iv;
}

}  // namespace orbel::abr
