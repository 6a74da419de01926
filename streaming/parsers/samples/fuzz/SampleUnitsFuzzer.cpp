// The PES router and the assemblers over arbitrary transport-stream packets: 188-byte blocks
// read into packet records the way the packet view fills them (header, adaptation field with
// a PCR, payload, a starting PES header and its PTS).

#include <cstddef>
#include <cstdint>

#include "parsers/samples/AccessUnitAssembler.h"
#include "parsers/samples/FrameAssembler.h"
#include "parsers/samples/PesRouter.h"

using namespace orbel::abr;

namespace {

TsPacketInfo packetOf(const uint8_t* p) {
  TsPacketInfo info;
  info.pid = uint16_t((p[1] & 0x1F) << 8 | p[2]);
  info.scramblingControl = p[3] >> 6;
  const uint32_t control = (p[3] >> 4) & 3;
  uint32_t at = 4;
  if (control & 2) {
    if (p[4] > 0 && (p[5] & 0x10)) {
      const uint64_t base = uint64_t(p[6]) << 25 | uint64_t(p[7]) << 17 | uint64_t(p[8]) << 9 |
                            uint64_t(p[9]) << 1 | p[10] >> 7;
      info.pcr = ClockTime::fromPcr(base, uint64_t(p[10] & 1) << 8 | p[11]);
    }
    at = 5u + p[4];
  }
  if ((control & 1) && at < 188) info.payload = {p + at, 188 - at};
  const uint8_t* q = info.payload.data;
  if ((p[1] & 0x40) && info.payload.length >= 14 && q[0] == 0 && q[1] == 0 && q[2] == 1) {
    info.pesStart = true;
    info.streamId = q[3];
    info.pesPacketLength = uint16_t(q[4] << 8 | q[5]);
    info.pesHeaderDataLength = q[8];
    if (q[7] & 0x80) {
      const uint64_t pts = uint64_t((q[9] >> 1) & 7) << 30 | uint64_t(q[10]) << 22 |
                           uint64_t(q[11] >> 1) << 15 | uint64_t(q[12]) << 7 | q[13] >> 1;
      info.pts = ClockTime::fromPcr(pts, 0);
    }
  }
  return info;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AccessUnitAssembler video;
  AudioFrameAssembler audio;
  PesRouter router(&video, &audio);
  router.setPids(0x100, 0x101);
  for (size_t at = 0; at + 188 <= size; at += 188) router.onPacket(packetOf(data + at));
  router.flush();
  return 0;
}
