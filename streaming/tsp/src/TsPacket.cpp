#include "tsp/TsPacket.h"

#include "tsp/PsiParser.h"
#include "tsp/TsFields.h"

namespace orbel::tsp {

int32_t parseTsPacketHeader(const uint8_t* p, TsPacketHeader* h) {
  const tsfields::PacketHeader fields = tsfields::readPacketHeader(p);
  if (fields.syncByte != tsfields::kSyncByte) return kTsPacketError;
  h->pid = fields.pid;
  h->unitStart = fields.payloadUnitStart;
  h->hasAdaptationField = tsfields::hasAdaptationField(fields.adaptationFieldControl);
  h->hasPayload = tsfields::hasPayloadBit(fields.adaptationFieldControl);
  h->continuityCounter = fields.continuityCounter;
  h->adaptationFieldLength = h->hasAdaptationField ? p[4] : 0;
  if (h->adaptationFieldLength > 184) return kTsPacketError;
  h->reservedScrambling = fields.scramblingControl == 1 ? 1 : 0;
  h->pointerField = 0;
  h->sectionStart = 0;
  if (fields.scramblingControl & 2) {  // scrambled: the payload cannot be read
    h->payloadOffset = 0;
    h->payloadLength = 0;
    return 0;
  }
  if (h->hasPayload) {
    const int32_t length = h->hasAdaptationField ? 183 - h->adaptationFieldLength : 184;
    h->payloadLength = uint8_t(length > 0 ? length : 0);
    h->payloadOffset = uint8_t(kTsPacketSize - h->payloadLength);
  } else {
    h->payloadLength = 0;
    h->payloadOffset = 0;
  }
  if (h->unitStart) {
    const uint8_t* payload = p + h->payloadOffset;
    if (h->payloadLength >= 3 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1)
      return 0;  // a PES starts here
    if (h->payloadLength == 0) return kTsPacketError;
    h->pointerField = payload[0];
    h->payloadLength -= 1;
    h->payloadOffset += 1;
    h->sectionStart = 1;
    if (h->pointerField >= h->payloadLength) return kTsPacketError;
  }
  return 0;
}

int32_t processTsPackets(TsPacketHandler& handler, bool handleEach, const uint8_t* packets,
                         size_t count) {
  if (!packets) return 0;
  int32_t result = 0;
  for (; result == 0 && count > 0; --count, packets += kTsPacketSize) {
    TsPacketHeader header;
    result = parseTsPacketHeader(packets, &header);
    if (result != 0) break;
    if (header.sectionStart || (!header.unitStart && header.hasPayload)) {
      try {
        handler.psiPacket(packets);
      } catch (const psiParser::PsiParserException&) {
        // PSI errors never stop the loop.
      }
    }
    if (handleEach) result = handler.demuxPacket(packets, header);
  }
  return result;
}

namespace {

// The next sync byte before `limit` that is confirmed a packet further on (or lies in the last
// packet length); `size` when there is none.
uint32_t nextPacketStart(const uint8_t* data, uint32_t size, uint32_t limit) {
  for (uint32_t at = 1; at < size && at < limit; ++at) {
    if (data[at] != tsfields::kSyncByte) continue;
    if (size - at <= kTsPacketSize || data[at + kTsPacketSize] == tsfields::kSyncByte) return at;
  }
  return size;
}

}  // namespace

uint32_t tsPacketSkip(const uint8_t* data, uint32_t size) {
  if (!data || size == 0) return 0;
  if (data[0] != tsfields::kSyncByte) return nextPacketStart(data, size, size);
  if (size >= 2 * kTsPacketSize && data[kTsPacketSize] != tsfields::kSyncByte) {
    const uint32_t next = nextPacketStart(data, size, kTsPacketSize);
    if (next < kTsPacketSize) return next;
  }
  return 0;
}

}  // namespace orbel::tsp
