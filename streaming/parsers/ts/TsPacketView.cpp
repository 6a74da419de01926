#include "parsers/ts/TsPacketView.h"

#include "parsers/ts/CursorBytes.h"
#include "parsers/ts/PesHeader.h"

namespace orbel::abr {

TsPacketView::TsPacketView(const BufferCursor& cursor)
    : packet_(BufferCursor::window(cursor, tsfields::kPacketSize)) {
  // The header and adaptation field bytes in one place: in the piece itself when the first
  // 12 bytes lie in it, else gathered (missing bytes zero).
  constexpr size_t kHeadBytes = 12;
  uint8_t head[kHeadBytes] = {};
  const uint8_t* p = nullptr;
  const BufferSegment first = packet_.peekSpan(kHeadBytes);
  if (first.length == kHeadBytes) {
    p = first.data;
  } else {
    copyFrontBytes(packet_, head, kHeadBytes);
    p = head;
  }
  header_ = tsfields::readPacketHeader(p);
  if (tsfields::hasAdaptationField(header_.adaptationFieldControl)) {
    adaptation_ = tsfields::readAdaptationField(p);  // bytes 4 to 11
    adaptationTotal_ = int32_t(adaptation_.length) + 1;
    if (adaptation_.pcrFlag)
      pcr_ = ClockTime::fromPcr(adaptation_.pcrBase, adaptation_.pcrExtension);
  }
}

BufferCursor TsPacketView::payload() const {
  BufferCursor c = packet_;
  c.advance(4);
  switch (header_.adaptationFieldControl) {
    case 1: return BufferCursor::window(c, tsfields::kPacketSize);
    case 3:
      if (adaptation_.length > 182) return {};
      c.advance(int64_t(adaptation_.length) + 1);
      return BufferCursor::window(c, tsfields::kPacketSize);
    default: return {};
  }
}

bool TsPacketView::readPesStart(uint16_t& payloadLength, uint8_t* streamKind, ClockTime* pts,
                                ClockTime* dts, int32_t* headerDataLength) const {
  if (pts != nullptr) *pts = ClockTime::invalid();
  if (dts != nullptr) *dts = ClockTime::invalid();
  if (!isSynced()) return false;
  const BufferCursor data = payload();
  payloadLength = uint16_t(data.remaining());
  if (!header_.payloadUnitStart || data.remaining() == 0) return false;
  PesHeader pes;
  pes.parse(data);
  if (pes.startCodePrefix != 1) return false;
  const uint8_t kind = pesStreamKind(pes.streamId);
  if (kind == 0xE0 || kind == 0xC0) {
    if (streamKind != nullptr) *streamKind = kind;
    if (pes.packetLength != 0) {
      payloadLength = tsfields::pesPayloadLength(pes.packetLength, pes.headerDataLength);
    }
    if (pts != nullptr) *pts = pes.pts;
    if (dts != nullptr) *dts = pes.dts;
  }
  if (headerDataLength != nullptr) *headerDataLength = pes.headerDataLength;
  return true;
}

}  // namespace orbel::abr
