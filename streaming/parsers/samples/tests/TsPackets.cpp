#include "TsPackets.h"

namespace samplestest {

using orbel::abr::ClockTime;
using orbel::abr::TsPacketInfo;

TsPacketInfo readTsPacket(const uint8_t* p) {
  TsPacketInfo info;
  info.pid = uint16_t((p[1] & 0x1F) << 8 | p[2]);
  info.scramblingControl = p[3] >> 6;
  const uint32_t control = (p[3] >> 4) & 3;
  uint32_t at = 4;
  if (control & 2) {
    const uint32_t length = p[4];
    if (length > 0 && (p[5] & 0x10)) {
      const uint64_t base = uint64_t(p[6]) << 25 | uint64_t(p[7]) << 17 | uint64_t(p[8]) << 9 |
                            uint64_t(p[9]) << 1 | p[10] >> 7;
      const uint64_t extension = uint64_t(p[10] & 1) << 8 | p[11];
      info.pcr = ClockTime::fromPcr(base, extension);
    }
    at = 5 + length;
  }
  if ((control & 1) && at < 188) info.payload = {p + at, 188 - at};
  const uint8_t* q = info.payload.data;
  if ((p[1] & 0x40) && info.payload.length >= 9 && q[0] == 0 && q[1] == 0 && q[2] == 1) {
    info.pesStart = true;
    info.streamId = q[3];
    info.pesPacketLength = uint16_t(q[4] << 8 | q[5]);
    info.pesHeaderDataLength = q[8];
    if ((q[7] & 0x80) && info.payload.length >= 14) {
      const uint64_t pts = uint64_t((q[9] >> 1) & 7) << 30 | uint64_t(q[10]) << 22 |
                           uint64_t(q[11] >> 1) << 15 | uint64_t(q[12]) << 7 | q[13] >> 1;
      info.pts = ClockTime::fromPcr(pts, 0);
    }
  }
  return info;
}

std::vector<TsPacketInfo> readTsPackets(const std::vector<uint8_t>& segment) {
  std::vector<TsPacketInfo> packets;
  for (size_t at = 0; at + 188 <= segment.size(); at += 188) {
    if (segment[at] == 0x47) packets.push_back(readTsPacket(segment.data() + at));
  }
  return packets;
}

}  // namespace samplestest
