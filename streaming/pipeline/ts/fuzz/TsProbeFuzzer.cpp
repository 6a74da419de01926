// Probes arbitrary bytes packet by packet as the planners and deliverers do (every query of
// TsProbe), each packet copied to a buffer of exactly 188 bytes so that any read past it is
// seen, and runs the video start gate over the whole input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "pipeline/ts/TsProbe.h"
#include "pipeline/ts/VideoStartGate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbel::abr;
  for (size_t at = 0; at + 188 <= size; at += 188) {
    auto packet = std::make_unique<uint8_t[]>(188);
    std::memcpy(packet.get(), data + at, 188);
    TsProbe probe(packet.get());
    uint16_t length = 0;
    uint8_t kind = 0;
    ClockTime pts, dts;
    uint32_t headerLength = 0;
    (void)probe.readPesStart(length, &kind, &pts, &dts, &headerLength);
    bool discontinuity = false;
    (void)probe.readPcr(&discontinuity);
    const PacketBytes payload = probe.payloadOf();
    const PacketBytes section = probe.sectionPayload();
    if (payload.data != nullptr && payload.data + payload.length > packet.get() + 188)
      __builtin_trap();
    if (section.data != nullptr && section.data + section.length > packet.get() + 188)
      __builtin_trap();
    (void)probe.markDiscontinuity();
  }
  VideoStartGate gate;
  VideoStartGate::Operation op;
  op.time = ClockTime::fromTicks(0);
  op.baseTime = ClockTime::fromTicks(0);
  op.data = data;
  op.length = size;
  op.mediaTimed = true;
  (void)gate.check(ClockTime::fromTicks(1), op);
  return 0;
}
