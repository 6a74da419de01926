#include "parsers/samples/PesRouter.h"

namespace orbel::abr {

void PesRouter::onPacket(const TsPacketInfo& packet) {
  if (packet.pcr.isValid()) lastPcr_ = packet.pcr;
  const ClockTime pts = packet.pesStart ? packet.pts : ClockTime::invalid();
  // An unset PID (0) routes nothing: PID 0 carries the PAT.
  if (pidA_ != 0 && packet.pid == pidA_ && handlerA_ != nullptr) {
    handlerA_->addPacket(packet, lastPcr_, pts);
  } else if (pidB_ != 0 && packet.pid == pidB_ && handlerB_ != nullptr) {
    handlerB_->addPacket(packet, lastPcr_, pts);
  }
}

void PesRouter::flush() {
  if (pidB_ != 0 && handlerB_ != nullptr) handlerB_->flush();
  if (pidA_ != 0 && handlerA_ != nullptr) handlerA_->flush();
}

}  // namespace orbel::abr
