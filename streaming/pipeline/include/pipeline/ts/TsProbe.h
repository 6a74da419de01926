#pragma once
// One 188-byte transport packet of a downloaded segment as the stream pipeline looks into
// it (ISO/IEC 13818-1 2.4.3, 2.4.4): sync, PID, payload, PCR, the start of a PES packet, the
// PSI section payload, and the PMT's elementary streams, with the in-place rewrite of four
// private stream types. Built on the stack over the packet's bytes; it reads in place and
// allocates nothing. It writes to the packet only in markDiscontinuity and
// normalizePmtStreamTypes, and only when built over writable bytes.
//
// Every read stays inside the 188 bytes: a field that the packet cannot hold reads as "none".

#include <cstdint>
#include <vector>

#include "base/ClockTime.h"
#include "pipeline/ts/TrackDescriptor.h"

namespace orbel::abr {

// A run of bytes inside the packet; {null, 0} for none.
struct PacketBytes {
  const uint8_t* data = nullptr;
  uint16_t length = 0;
};

class TsProbe {
 public:
  static constexpr uint32_t kPacketBytes = 188;

  // The packet's 188 bytes start at `packet`.
  explicit TsProbe(const uint8_t* packet) : packet_(packet) {}
  explicit TsProbe(uint8_t* packet) : packet_(packet), writable_(packet) {}

  bool hasSync() const { return packet_[0] == 0x47; }
  uint16_t pid() const { return uint16_t((packet_[1] & 0x1F) << 8 | packet_[2]); }
  uint8_t scramblingControl() const { return uint8_t(packet_[3] >> 6); }
  bool payloadUnitStart() const { return (packet_[1] & 0x40) != 0; }
  uint8_t adaptationFieldControl() const { return uint8_t(packet_[3] >> 4 & 3); }

  PacketBytes payloadOf() const;
  // The payload less the pointer_field and the bytes it skips, at a payload unit start.
  PacketBytes sectionPayload() const;
  // The PCR (27 MHz) of the adaptation field; invalid when absent.
  ClockTime readPcr(bool* discontinuity = nullptr) const;
  // True at the start of a PES packet (any stream_id). For MPEG audio (0xC0 to 0xCF) and
  // video (0xE0 to 0xEF): the kind (0xC0 or 0xE0), the time stamps that the packet holds
  // whole, and, when PES_packet_length is given, the elementary-stream bytes of the whole
  // PES packet (0 for a header that claims more than the length). `payloadLength` is the
  // packet's payload size otherwise; the time stamps are set invalid first.
  bool readPesStart(uint16_t& payloadLength, uint8_t* streamKind = nullptr,
                    ClockTime* pts = nullptr, ClockTime* dts = nullptr,
                    uint32_t* headerDataLength = nullptr) const;
  // Sets the discontinuity_indicator (bit 40); false when the probe may not write or the
  // packet has no adaptation field with a flag byte.
  bool markDiscontinuity();
  // The packet stops carrying its stream's data: it becomes a null packet (PID 0x1FFF), or,
  // when it carries a PCR, a packet of adaptation field only whose field is stuffed to the
  // packet's end, so the program's clock goes on. False when the probe may not write.
  bool blankPayload();

  // The elementary streams of the PMT section that starts in this packet, one descriptor per
  // recognised stream type; the list is emptied first.
  void readPmtStreams(std::vector<TrackDescriptor>& list) const;
  // Replaces the stream types 0xC1, 0xC2, 0xCF and 0xDB of the PMT section in this packet by
  // 0x81, 0x87, 0x0F and 0x1B and writes the section's new CRC. Only a section that lies
  // whole in the packet and whose entries add up exactly is rewritten; true when it was.
  bool normalizePmtStreamTypes();

  // The kind, codec tag and audio format of a stream_type; `privateFlag` set for 0x06.
  static void streamTypeInfo(uint8_t streamType, bool& privateFlag, TrackDescriptor& descriptor,
                             bool& valid);
  // The ISO 639 language and the AC-3 and enhanced AC-3 descriptors of one entry.
  static void applyEsDescriptors(const uint8_t* data, uint32_t length, bool privateFlag,
                                 TrackDescriptor& descriptor, bool& valid);
  // CRC-32 of ISO/IEC 13818-1 Annex A over `length` bytes from `data`, or up to `end` when
  // that comes first, continuing from `crc` (0xFFFFFFFF for a section).
  static uint32_t sectionCrc32(const uint8_t* data, uint32_t length, const uint8_t* end,
                               uint32_t crc);

 private:
  const uint8_t* packet_;
  uint8_t* writable_ = nullptr;
};

}  // namespace orbel::abr
