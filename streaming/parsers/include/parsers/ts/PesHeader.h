#pragma once
// The header of a PES packet (ISO/IEC 13818-1 2.4.3.6) as the HLS stream reads it from the
// first payload of a transport packet: the fixed fields, the flags of the optional header
// and the time stamps. Short data reads as zero.

#include <cstdint>

#include "base/ClockTime.h"
#include "parsers/ts/TsFields.h"
#include "base/BufferCursor.h"

namespace orbel::abr {

// The fields as ISO/IEC 13818-1 names them (tsfields::PesFields), with the time stamps as
// 27 MHz times.
struct PesHeader : tsfields::PesFields {
  ClockTime pts;  // invalid unless present
  ClockTime dts;  // invalid unless present

  // From the cursor at the packet_start_code_prefix.
  void parse(const BufferCursor& cursor);
};

// Whether a stream_id has the optional PES header (the one rule, tsp/TsFields.h).
using tsfields::pesHasOptionalHeader;
// 0xE0 for video (0xE0 to 0xEF), 0xC0 for audio (0xC0 to 0xDF), 0 for any other id.
uint8_t pesStreamKind(uint8_t streamId);

}  // namespace orbel::abr
