#pragma once
// One 188-byte transport packet of a downloaded segment as the HLS stream inspects it: the
// packet header, the adaptation field with its PCR, the payload as a cursor into the
// download pieces, and the PES header at a payload unit start (ISO/IEC 13818-1 2.4.3).
// A packet cut by a piece border is read from a copy of its header bytes; the payload is
// never copied. Bytes missing at the end of the data read as zero.

#include <cstdint>

#include "base/ClockTime.h"
#include "parsers/ts/TsFields.h"
#include "base/BufferCursor.h"

namespace orbel::abr {

class TsPacketView {
 public:
  // The view of the packet at the cursor's position.
  explicit TsPacketView(const BufferCursor& cursor);

  bool isSynced() const { return header_.syncByte == tsfields::kSyncByte; }
  // The bytes after the header and any adaptation field; empty for adaptation_field_control
  // 0 and 2, and for 3 with an adaptation_field_length above 182.
  BufferCursor payload() const;
  // True when the packet starts a PES packet. For a video or audio stream_id, `streamKind`
  // receives 0xE0 or 0xC0, the time stamps their values and `payloadLength`, when
  // PES_packet_length is given, the PES packet's elementary-stream bytes (0 when a malformed
  // header claims more than the packet length). Otherwise `payloadLength` is the packet's
  // payload size. The time stamps are set invalid first.
  bool readPesStart(uint16_t& payloadLength, uint8_t* streamKind = nullptr,
                    ClockTime* pts = nullptr, ClockTime* dts = nullptr,
                    int32_t* headerDataLength = nullptr) const;

  const tsfields::PacketHeader& header() const { return header_; }
  const tsfields::AdaptationField& adaptationField() const { return adaptation_; }
  uint16_t pid() const { return header_.pid; }
  ClockTime pcr() const { return pcr_; }
  // adaptation_field_length + 1, or 0 without an adaptation field.
  int32_t adaptationTotalLength() const { return adaptationTotal_; }
  const BufferCursor& packet() const { return packet_; }

 private:
  BufferCursor packet_;
  tsfields::PacketHeader header_;
  tsfields::AdaptationField adaptation_;
  ClockTime pcr_;
  int32_t adaptationTotal_ = 0;
};

}  // namespace orbel::abr
