#include "parsers/ts/PesHeader.h"

#include "parsers/ts/TsFields.h"

namespace orbel::abr {

bool pesHasOptionalHeader(uint8_t streamId) {
  switch (streamId) {
    case 0xBC:
    case 0xBE:
    case 0xBF:
    case 0xF0:
    case 0xF1:
    case 0xF2:
    case 0xF8:
    case 0xFF: return false;
    default: return true;
  }
}

uint8_t pesStreamKind(uint8_t streamId) {
  if (streamId >= 0xE0 && streamId <= 0xEF) return 0xE0;
  if (streamId >= 0xC0 && streamId <= 0xDF) return 0xC0;
  return 0;
}

void PesHeader::parse(const BufferCursor& cursor) {
  // The header's first bytes, gathered from however many segments hold them.
  uint8_t bytes[tsfields::kPesBytesWithDts] = {};
  size_t n = 0;
  for (BufferCursor at = BufferCursor::window(cursor, sizeof bytes); n < sizeof bytes;) {
    const BufferSegment span = at.peekSpan(sizeof bytes - n);
    if (span.data == nullptr) break;
    for (uint64_t i = 0; i < span.length; ++i) bytes[n++] = span.data[i];
    at.advance(static_cast<int64_t>(span.length));
  }
  const tsfields::PesFields f = tsfields::readPesFields(bytes, n, &pesHasOptionalHeader);
  packetStartCodePrefix = f.startCodePrefix;
  streamId = f.streamId;
  pesPacketLength = f.packetLength;
  pesScramblingControl = f.scramblingControl;
  pesPriority = f.priority;
  dataAlignmentIndicator = f.dataAlignment;
  copyright = f.copyright;
  originalOrCopy = f.originalOrCopy;
  ptsDtsFlags = f.ptsDtsFlags;
  escrFlag = f.escrFlag;
  esRateFlag = f.esRateFlag;
  dsmTrickModeFlag = f.dsmTrickMode;
  additionalCopyInfoFlag = f.additionalCopyInfo;
  pesCrcFlag = f.crcFlag;
  pesExtensionFlag = f.extensionFlag;
  pesHeaderDataLength = f.headerDataLength;
  pts = (f.ptsDtsFlags & 2) ? ClockTime::fromPcr(f.pts, 0) : ClockTime::invalid();
  dts = f.ptsDtsFlags == 3 ? ClockTime::fromPcr(f.dts, 0) : ClockTime::invalid();
}

}  // namespace orbel::abr
