#pragma once
// Hands each TS packet of two chosen PIDs to the assembler of that PID, with the last PCR
// seen and the PTS of a PES starting in the packet.

#include <cstdint>

#include "base/ClockTime.h"
#include "parsers/samples/PacketSink.h"
#include "parsers/samples/TsPacketInfo.h"

namespace orbel::abr {

class PesRouter {
 public:
  // The handlers are not owned; PIDs start unset (0).
  PesRouter(PacketSink* handlerA, PacketSink* handlerB)
      : handlerA_(handlerA), handlerB_(handlerB) {}
  virtual ~PesRouter() = default;

  // Each non-zero value replaces its PID.
  virtual void setPids(uint16_t a, uint16_t b) {
    if (a != 0) pidA_ = a;
    if (b != 0) pidB_ = b;
  }
  virtual uint16_t pidB() const { return pidB_; }
  virtual uint16_t pidA() const { return pidA_; }

  void onPacket(const TsPacketInfo& packet);
  // Flushes B, then A (each when its PID is set).
  void flush();
  ClockTime lastPcr() const { return lastPcr_; }

 private:
  ClockTime lastPcr_;
  PacketSink* handlerA_;
  PacketSink* handlerB_;
  uint16_t pidA_ = 0;
  uint16_t pidB_ = 0;
};

}  // namespace orbel::abr
