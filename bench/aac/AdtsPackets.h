// ADTS frames of a stream held in memory, split once by their aac_frame_length: the packets
// both decoders of the AAC benchmark are fed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sentrava::bench {

struct AdtsPackets {
  struct Packet {
    std::size_t offset;
    std::size_t length;
  };
  std::vector<std::uint8_t> bytes;
  std::vector<Packet> packets;
  int channelConfiguration = 0;
  int samplingIndex = 0;

  const std::uint8_t* data(const Packet& p) const { return bytes.data() + p.offset; }

  // Splits `bytes` from its first byte; stops at the first byte range that is not a whole
  // ADTS frame. False when no frame was found or bytes are left over.
  bool split() {
    packets.clear();
    std::size_t pos = 0;
    while (pos + 7 <= bytes.size() && bytes[pos] == 0xFF && (bytes[pos + 1] & 0xF6) == 0xF0) {
      const std::uint8_t* h = bytes.data() + pos;
      const std::size_t length = ((h[3] & 3u) << 11) | (h[4] << 3) | (h[5] >> 5);
      if (length < 7 || pos + length > bytes.size()) break;
      if (packets.empty()) {
        samplingIndex = (h[2] >> 2) & 15;
        channelConfiguration = ((h[2] & 1) << 2) | (h[3] >> 6);
      }
      packets.push_back({pos, length});
      pos += length;
    }
    return !packets.empty() && pos == bytes.size();
  }
};

}  // namespace sentrava::bench
