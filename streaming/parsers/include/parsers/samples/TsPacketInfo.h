#pragma once
// What the PES router and the assemblers need of one 188-byte transport-stream packet. The
// transport-stream packet view (with its PES header reader) fills it; this record is the whole
// of the interface between the two.

#include <cstdint>

#include "base/ClockTime.h"
#include "parsers/samples/MediaUnits.h"

namespace orbel::abr {

struct TsPacketInfo {
  uint16_t pid = 0;
  uint8_t scramblingControl = 0;  // transport_scrambling_control
  ClockTime pcr;                  // invalid without a PCR in the adaptation field
  Span payload;                   // after the header and any adaptation field; empty for none
  // Set when a PES starts in this packet (payload_unit_start_indicator and a start code).
  bool pesStart = false;
  uint8_t streamId = 0;
  uint16_t pesPacketLength = 0;
  uint8_t pesHeaderDataLength = 0;
  ClockTime pts;  // invalid unless the starting PES carries one
};

}  // namespace orbel::abr
