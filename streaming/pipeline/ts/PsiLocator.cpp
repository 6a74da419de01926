#include "pipeline/ts/PsiLocator.h"

#include "pipeline/ts/TsProbe.h"

namespace orbel::abr {

PsiLocator::PsiLocator() { awaited_.push_back({0, Handler::Pat}); }

const uint8_t* PsiLocator::scan(const uint8_t* data, uint32_t length) {
  const uint32_t n = length / TsProbe::kPacketBytes * TsProbe::kPacketBytes;
  uint32_t examined = 0;
  while (!awaited_.empty() && examined < n) {
    const uint8_t* packet = data + examined;
    const TsProbe probe(packet);
    if (!probe.hasSync()) break;
    const uint16_t pid = probe.pid();
    for (size_t i = 0; i < awaited_.size(); ++i) {
      if (awaited_[i].pid != pid) continue;
      const bool keep =
          awaited_[i].handler == Handler::Pat ? onPat(packet, data) : onPmt(packet, data);
      if (!keep) awaited_.erase(awaited_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
    examined += TsProbe::kPacketBytes;
  }
  scannedBytes_ += length;
  return data + examined;
}

bool PsiLocator::onPat(const uint8_t* packet, const uint8_t* scanStart) {
  patOffset_ = scannedBytes_ + (packet - scanStart);
  const PacketBytes s = TsProbe(packet).sectionPayload();
  if (s.data == nullptr || s.length < 3) return false;
  const uint32_t sectionLength = uint32_t(s.data[1] & 0x0F) << 8 | s.data[2];
  if (sectionLength < 10 || (sectionLength - 1) % 4 != 0) return false;
  const uint32_t count = (sectionLength - 9) / 4;
  // The header's eight bytes and the entries must lie in the payload.
  if (8 + 4 * count > s.length) return false;
  bool programSeen = false;
  pmtPid_ = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = s.data + 8 + 4 * i;
    const uint16_t program = uint16_t(e[0] << 8 | e[1]);
    if (program == 0) continue;  // the network PID
    pmtPid_ = programSeen ? 0 : uint16_t((e[2] & 0x1F) << 8 | e[3]);
    programSeen = true;
  }
  if (programSeen && pmtPid_ != 0) awaited_.push_back({pmtPid_, Handler::Pmt});
  return false;  // the PAT is taken from the first PID-0 packet only
}

bool PsiLocator::onPmt(const uint8_t* packet, const uint8_t* scanStart) {
  pmtOffset_ = scannedBytes_ + (packet - scanStart);
  return false;
}

}  // namespace orbel::abr
