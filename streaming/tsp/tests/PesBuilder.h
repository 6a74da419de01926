// PES packets and the transport packets that carry them, for the demux tests.
#pragma once

#include <cstdint>
#include <vector>

#include "tsp/EsStreamSlots.h"
#include "tsp/TsPacket.h"

namespace tsp_test {

using Bytes = std::vector<uint8_t>;

inline void appendTimestamp(Bytes& out, uint8_t prefix, int64_t t) {
  out.push_back(uint8_t(prefix << 4 | (t >> 29 & 0x0E) | 1));
  out.push_back(uint8_t(t >> 22));
  out.push_back(uint8_t((t >> 14 & 0xFE) | 1));
  out.push_back(uint8_t(t >> 7));
  out.push_back(uint8_t((t << 1 & 0xFE) | 1));
}

// A PES packet; PES_packet_length 0 unless `bounded`.
inline Bytes pesPacket(uint8_t streamId, const Bytes& es, int64_t pts, int64_t dts = -1,
                       bool bounded = true) {
  Bytes header;
  const uint8_t flags = pts < 0 ? 0x00 : dts < 0 ? 0x80 : 0xC0;
  if (pts >= 0) appendTimestamp(header, dts < 0 ? 2 : 3, pts);
  if (dts >= 0) appendTimestamp(header, 1, dts);
  const size_t length = bounded ? 3 + header.size() + es.size() : 0;
  Bytes p = {0,
             0,
             1,
             streamId,
             uint8_t(length >> 8),
             uint8_t(length),
             0x80,
             flags,
             uint8_t(header.size())};
  p.insert(p.end(), header.begin(), header.end());
  p.insert(p.end(), es.begin(), es.end());
  return p;
}

// Transport packets carrying `pes`; the last one filled up with adaptation-field stuffing.
inline std::vector<Bytes> tsPackets(uint16_t pid, const Bytes& pes, uint8_t& counter) {
  std::vector<Bytes> packets;
  size_t at = 0;
  while (at < pes.size()) {
    const size_t left = pes.size() - at;
    Bytes p = {0x47, uint8_t((at == 0 ? 0x40 : 0) | pid >> 8), uint8_t(pid), 0};
    size_t take = 184;
    if (left < 184) {
      const size_t stuffing = 183 - left;  // adaptation_field_length
      p[3] = uint8_t(0x30 | (counter & 0x0F));
      p.push_back(uint8_t(stuffing));
      if (stuffing > 0) {
        p.push_back(0x00);
        p.insert(p.end(), stuffing - 1, 0xFF);
      }
      take = left;
    } else {
      p[3] = uint8_t(0x10 | (counter & 0x0F));
    }
    p.insert(p.end(), pes.begin() + at, pes.begin() + at + take);
    packets.push_back(p);
    at += take;
    counter = (counter + 1) & 0x0F;
  }
  return packets;
}

// Each packet through the per-packet step; the results.
inline std::vector<int32_t> assemble(orbel::tsp::EsStreamSlots& context,
                                     const std::vector<Bytes>& packets) {
  std::vector<int32_t> results;
  for (const Bytes& p : packets) {
    orbel::tsp::TsPacketHeader h;
    orbel::tsp::parseTsPacketHeader(p.data(), &h);
    results.push_back(context.assemblePacket(p.data(), h));
  }
  return results;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& b : parts) all.insert(all.end(), b.begin(), b.end());
  return all;
}

// H.264 NAL units with four-byte start codes.
inline Bytes nal(std::initializer_list<uint8_t> bytes) {
  Bytes n = {0, 0, 0, 1};
  n.insert(n.end(), bytes);
  return n;
}
inline Bytes h264Delimiter() { return nal({0x09, 0xF0}); }
// Baseline, 320x240, no VUI.
inline Bytes h264Sps() { return nal({0x67, 0x42, 0x00, 0x1E, 0xF4, 0x0A, 0x0F, 0xC8}); }
inline Bytes h264Pps() { return nal({0x68, 0xCE, 0x38, 0x80}); }
inline Bytes slice(uint8_t header, bool firstMb, size_t bytes = 40) {
  Bytes n = nal({header, uint8_t(firstMb ? 0x88 : 0x48)});
  for (size_t i = 0; i < bytes; ++i) n.push_back(uint8_t(0x11 + i % 200));
  return n;
}

}  // namespace tsp_test
