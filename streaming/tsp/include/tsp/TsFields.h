#pragma once
// The bit layout of the MPEG-2 transport packet header, its adaptation field with the PCR,
// and the PES packet header with PTS and DTS (ISO/IEC 13818-1 2.4.3.2, 2.4.3.4, 2.4.3.6),
// written once for every reader of transport packets: the processor's packet loop
// (parseTsPacketHeader) and PES header reader (readPesHeader), and the engine's two packet
// views, TsPacketView (over a BufferCursor) and TsProbe (over one packet in memory). Each
// reads from bytes the caller has bounded; what a reader makes of short or odd packets is its
// own.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orbel::tsp::tsfields {

inline constexpr size_t kPacketSize = 188;
inline constexpr uint8_t kSyncByte = 0x47;
// The PES header bytes the views read: prefix, stream_id, length, two flag bytes, the header
// data length, PTS and DTS.
inline constexpr size_t kPesFixedBytes = 9;
inline constexpr size_t kPesBytesWithDts = 19;

struct PacketHeader {
  uint8_t syncByte = 0;
  bool transportError = false;
  bool payloadUnitStart = false;
  bool transportPriority = false;
  uint16_t pid = 0;
  uint8_t scramblingControl = 0;
  uint8_t adaptationFieldControl = 0;
  uint8_t continuityCounter = 0;
};

// From the packet's first four bytes.
inline PacketHeader readPacketHeader(const uint8_t* p) {
  PacketHeader h;
  h.syncByte = p[0];
  h.transportError = (p[1] & 0x80) != 0;
  h.payloadUnitStart = (p[1] & 0x40) != 0;
  h.transportPriority = (p[1] & 0x20) != 0;
  h.pid = uint16_t((p[1] & 0x1F) << 8 | p[2]);
  h.scramblingControl = uint8_t(p[3] >> 6);
  h.adaptationFieldControl = uint8_t(p[3] >> 4 & 3);
  h.continuityCounter = uint8_t(p[3] & 0x0F);
  return h;
}

inline bool hasAdaptationField(uint8_t adaptationFieldControl) {
  return (adaptationFieldControl & 2) != 0;
}
inline bool hasPayloadBit(uint8_t adaptationFieldControl) {
  return (adaptationFieldControl & 1) != 0;
}

struct AdaptationField {
  uint8_t length = 0;  // adaptation_field_length
  bool discontinuity = false;
  bool randomAccess = false;
  bool esPriority = false;
  bool pcrFlag = false;
  bool opcrFlag = false;
  bool splicingPoint = false;
  bool transportPrivateData = false;
  bool extension = false;
  uint64_t pcrBase = 0;       // 33 bits, when pcrFlag
  uint16_t pcrExtension = 0;  // 9 bits, when pcrFlag
};

// From the packet's bytes 4 to 11 (length byte, flag byte, PCR); the flags only when the
// length is not 0, the PCR only with its flag.
inline AdaptationField readAdaptationField(const uint8_t* packet) {
  AdaptationField a;
  a.length = packet[4];
  if (a.length == 0) return a;
  const uint8_t f = packet[5];
  a.discontinuity = (f & 0x80) != 0;
  a.randomAccess = (f & 0x40) != 0;
  a.esPriority = (f & 0x20) != 0;
  a.pcrFlag = (f & 0x10) != 0;
  a.opcrFlag = (f & 0x08) != 0;
  a.splicingPoint = (f & 0x04) != 0;
  a.transportPrivateData = (f & 0x02) != 0;
  a.extension = (f & 0x01) != 0;
  if (a.pcrFlag) {
    const uint8_t* c = packet + 6;
    a.pcrBase = uint64_t(c[0]) << 25 | uint64_t(c[1]) << 17 | uint64_t(c[2]) << 9 |
                uint64_t(c[3]) << 1 | uint64_t(c[4] >> 7);
    a.pcrExtension = uint16_t((c[4] & 1) << 8 | c[5]);
  }
  return a;
}

// A 33-bit PTS or DTS from its five bytes: 4 prefix bits, 3 bits, marker, 15 bits, marker,
// 15 bits, marker (markers and prefix not checked).
inline uint64_t readTimestamp33(const uint8_t* t) {
  return uint64_t(t[0] >> 1 & 7) << 30 | uint64_t(t[1]) << 22 | uint64_t(t[2] >> 1) << 15 |
         uint64_t(t[3]) << 7 | uint64_t(t[4] >> 1);
}

struct PesFields {
  uint32_t startCodePrefix = 0;  // 24 bits
  uint8_t streamId = 0;
  uint16_t packetLength = 0;
  uint8_t scramblingControl = 0;
  bool priority = false;
  bool dataAlignment = false;
  bool copyright = false;
  bool originalOrCopy = false;
  uint8_t ptsDtsFlags = 0;
  bool escrFlag = false;
  bool esRateFlag = false;
  bool dsmTrickMode = false;
  bool additionalCopyInfo = false;
  bool crcFlag = false;
  bool extensionFlag = false;
  uint8_t headerDataLength = 0;
  uint64_t pts33 = 0;    // when ptsDtsFlags is 2 or 3
  uint64_t dts33 = 0;    // when ptsDtsFlags is 3
  size_t available = 0;  // the bytes the header could be read from, at most kPesBytesWithDts
};

// Whether a stream_id has the optional PES header: all but program_stream_map, padding,
// private_stream_2, ECM, EMM, DSMCC, H.222.1 type E and the program_stream_directory
// (2.4.3.7).
inline bool pesHasOptionalHeader(uint8_t streamId) {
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

// The PES header at `p`, of which `available` bytes exist; missing bytes read as zero. With
// `optionalHeader` false only the first six bytes are read (the stream ids without the
// optional header, 2.4.3.7).
inline PesFields readPesFields(const uint8_t* p, size_t available,
                               bool (*optionalHeader)(uint8_t)) {
  uint8_t b[kPesBytesWithDts] = {};
  const size_t n = available < sizeof b ? available : sizeof b;
  if (n > 0) std::memcpy(b, p, n);
  PesFields f;
  f.available = n;
  f.startCodePrefix = uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
  f.streamId = b[3];
  f.packetLength = uint16_t(b[4] << 8 | b[5]);
  if (optionalHeader != nullptr && !optionalHeader(f.streamId)) return f;
  f.scramblingControl = uint8_t(b[6] >> 4 & 3);
  f.priority = (b[6] & 0x08) != 0;
  f.dataAlignment = (b[6] & 0x04) != 0;
  f.copyright = (b[6] & 0x02) != 0;
  f.originalOrCopy = (b[6] & 0x01) != 0;
  f.ptsDtsFlags = uint8_t(b[7] >> 6);
  f.escrFlag = (b[7] & 0x20) != 0;
  f.esRateFlag = (b[7] & 0x10) != 0;
  f.dsmTrickMode = (b[7] & 0x08) != 0;
  f.additionalCopyInfo = (b[7] & 0x04) != 0;
  f.crcFlag = (b[7] & 0x02) != 0;
  f.extensionFlag = (b[7] & 0x01) != 0;
  f.headerDataLength = b[8];
  if (f.ptsDtsFlags & 2) f.pts33 = readTimestamp33(b + 9);
  if (f.ptsDtsFlags == 3) f.dts33 = readTimestamp33(b + 14);
  return f;
}

// The elementary-stream bytes of a whole PES packet: PES_packet_length less the header data
// length and the three flag and length bytes, 0 when a malformed header claims more.
inline uint16_t pesPayloadLength(uint16_t packetLength, uint8_t headerDataLength) {
  const int32_t n = int32_t(packetLength) - int32_t(headerDataLength) - 3;
  return n > 0 ? uint16_t(n) : 0;
}

}  // namespace orbel::tsp::tsfields
