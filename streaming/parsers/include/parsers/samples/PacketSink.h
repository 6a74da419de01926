#pragma once
// What the PES router hands packets to: either assembler.

#include "base/ClockTime.h"
#include "parsers/samples/TsPacketInfo.h"

namespace orbel::abr {

class PacketSink {
 public:
  virtual ~PacketSink() = default;
  // One TS packet with the router's last PCR and the PTS of a PES starting in it.
  virtual void addPacket(const TsPacketInfo& packet, ClockTime lastPcr, ClockTime pts) = 0;
  // Ends the current unit.
  virtual void flush() = 0;
};

}  // namespace orbel::abr
