#include "pipeline/ts/VideoStartGate.h"

#include "pipeline/ts/TsProbe.h"

namespace orbel::abr {

bool VideoStartGate::locate(const Operation& op) {
  if (!op.mediaTimed) {
    startTime_ = op.time;
    return startTime_.isValid();
  }
  constexpr uint64_t kPacket = TsProbe::kPacketBytes;
  const uint64_t n = op.length / kPacket * kPacket;
  if (op.data == nullptr || n == 0 || n != op.length) return false;
  for (uint64_t at = 0; at < n && !startTime_.isValid(); at += kPacket) {
    const TsProbe probe(op.data + at);
    if (!probe.hasSync()) break;
    uint16_t length = 0;
    uint8_t kind = 0;
    ClockTime pts;
    if (probe.readPesStart(length, &kind, &pts) && kind == 0xE0 && pts.isValid()) {
      startTime_ = ClockTime::difference(ClockTime::sum(pts, op.time), op.baseTime);
    }
  }
  return startTime_.isValid();
}

int VideoStartGate::check(ClockTime clock, const Operation& op) {
  if (passed_) return 2;
  if (!startTime_.isValid()) locate(op);
  if (startTime_.isValid() && ClockTime::isAfter(clock, startTime_)) {
    passed_ = true;
    return 1;
  }
  return 0;
}

}  // namespace orbel::abr
