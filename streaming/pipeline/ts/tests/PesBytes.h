// PES headers as bytes, for the tests of the two packet views.
#pragma once

#include <cstdint>
#include <vector>

namespace tsreadtest {

// A 33-bit PTS or DTS in its five bytes behind the 4-bit prefix, with the marker bits.
inline std::vector<uint8_t> pesTimestamp(uint8_t prefix, uint64_t v) {
  return {uint8_t(prefix << 4 | (v >> 29 & 0x0E) | 1), uint8_t(v >> 22),
          uint8_t((v >> 14 & 0xFE) | 1), uint8_t(v >> 7), uint8_t((v << 1 & 0xFE) | 1)};
}

// Start code, stream_id, PES_packet_length, flags '10', PTS_DTS_flags, PES_header_data_length,
// the time stamps and `extraHeaderBytes` of stuffing.
inline std::vector<uint8_t> pesHeader(uint8_t streamId, uint16_t length, uint8_t ptsDtsFlags,
                                      uint64_t pts, uint64_t dts, uint8_t extraHeaderBytes = 0) {
  std::vector<uint8_t> h = {
      0, 0, 1, streamId, uint8_t(length >> 8), uint8_t(length), 0x80, uint8_t(ptsDtsFlags << 6)};
  std::vector<uint8_t> data;
  if (ptsDtsFlags & 2) {
    const std::vector<uint8_t> p = pesTimestamp(ptsDtsFlags == 3 ? 3 : 2, pts);
    data.insert(data.end(), p.begin(), p.end());
  }
  if (ptsDtsFlags == 3) {
    const std::vector<uint8_t> d = pesTimestamp(1, dts);
    data.insert(data.end(), d.begin(), d.end());
  }
  data.insert(data.end(), extraHeaderBytes, 0xFF);
  h.push_back(uint8_t(data.size()));
  h.insert(h.end(), data.begin(), data.end());
  return h;
}

}  // namespace tsreadtest
