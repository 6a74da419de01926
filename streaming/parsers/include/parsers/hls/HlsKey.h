#pragma once
// The key in force for media segments: method, the key URI resolved against the playlist,
// the IV bytes (16 for a conforming tag, empty when the tag gave none) and the key-tag lines
// as written. Equal when method, URI and IV are equal; the lines do not take part.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orbel::abr {

enum class HlsKeyMethod : int32_t { Unset = 0, None = 1, Aes128 = 2, SampleAes = 3 };

struct HlsKey {
  HlsKey() = default;
  HlsKey(HlsKeyMethod keyMethod, std::string keyUri, std::vector<uint8_t> keyIv,
         std::vector<std::string> keyLines = {})
      : method(keyMethod),
        uri(std::move(keyUri)),
        iv(std::move(keyIv)),
        lines(std::move(keyLines)) {}

  friend bool operator==(const HlsKey& a, const HlsKey& b) {
    return a.method == b.method && a.uri == b.uri && a.iv == b.iv;
  }
  friend bool operator!=(const HlsKey& a, const HlsKey& b) { return !(a == b); }

  HlsKeyMethod method = HlsKeyMethod::Unset;
  std::string uri;
  std::vector<uint8_t> iv;
  std::vector<std::string> lines;
};

// The IV of a segment whose key tag gave none: twelve zero bytes, then the media sequence
// number as a 32-bit big-endian integer.
std::vector<uint8_t> makeSequenceIv(uint32_t sequence);

}  // namespace orbel::abr
