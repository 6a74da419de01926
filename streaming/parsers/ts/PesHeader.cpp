#include "parsers/ts/PesHeader.h"

#include "parsers/ts/CursorBytes.h"

namespace orbel::abr {

uint8_t pesStreamKind(uint8_t streamId) {
  if (streamId >= 0xE0 && streamId <= 0xEF) return 0xE0;
  if (streamId >= 0xC0 && streamId <= 0xDF) return 0xC0;
  return 0;
}

void PesHeader::parse(const BufferCursor& cursor) {
  // The header's first bytes, gathered from however many segments hold them.
  uint8_t bytes[tsfields::kPesBytesWithDts] = {};
  const size_t n = copyFrontBytes(cursor, bytes, sizeof bytes);
  static_cast<tsfields::PesFields&>(*this) =
      tsfields::readPesFields(bytes, n, &pesHasOptionalHeader);
  pts = (ptsDtsFlags & 2) ? ClockTime::fromPcr(pts33, 0) : ClockTime::invalid();
  dts = ptsDtsFlags == 3 ? ClockTime::fromPcr(dts33, 0) : ClockTime::invalid();
}

}  // namespace orbel::abr
