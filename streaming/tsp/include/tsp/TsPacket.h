// The header of a 188-byte transport-stream packet (ISO/IEC 13818-1 2.4.3.2) and the loop that
// walks a run of packets, feeding the PSI parser through the program handler and handing
// each packet to the demux.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tsp/TsFields.h"

namespace orbel::tsp {

constexpr size_t kTsPacketSize = tsfields::kPacketSize;
// The result for a packet that cannot be decoded.
constexpr int32_t kTsPacketError = static_cast<int32_t>(0xC0000001u);

struct TsPacketHeader {
  uint8_t unitStart = 0;  // payload_unit_start_indicator
  uint16_t pid = 0;
  uint8_t hasAdaptationField = 0;
  uint8_t hasPayload = 0;
  uint8_t continuityCounter = 0;
  uint8_t adaptationFieldLength = 0;  // 0 without adaptation field
  uint8_t payloadOffset = 0;          // first payload byte, behind a pointer_field
  uint8_t pointerField = 0;
  uint8_t payloadLength = 0;       // bytes from payloadOffset to the packet's end
  uint8_t sectionStart = 0;        // the payload began with a pointer_field
  int32_t reservedScrambling = 0;  // transport_scrambling_control was 01
};

// Decodes the header of one whole packet; 0 or kTsPacketError (no sync byte, an
// adaptation_field_length above 184, a unit start without room for its pointer_field or with
// a pointer_field past the payload).
int32_t parseTsPacketHeader(const uint8_t* packet, TsPacketHeader* header);

// How many of the `size` bytes at `data` to pass over before the packet to take: 0 when a
// packet starts here; else the next sync byte followed by another one a packet further on
// (or lying in the last packet length, whose successor is not in the bytes), or `size` when
// there is none. A sync byte here whose successor is not a packet further on gives way to such
// a start inside its first packet length; without one, the packet here is taken (only its
// successor is damaged). Reads at most `size` bytes; linear in what it passes over.
uint32_t tsPacketSkip(const uint8_t* data, uint32_t size);

// What the loop drives: the program handler's PSI step and the demux's per-packet step.
class TsPacketHandler {
 public:
  virtual ~TsPacketHandler() = default;
  // A packet that starts or may continue a PSI section. May throw PsiParserException,
  // which the loop drops.
  virtual void psiPacket(const uint8_t* packet) = 0;
  // 0, or a code that ends the loop with that result.
  virtual int32_t demuxPacket(const uint8_t* packet, const TsPacketHeader& header) = 0;
};

// Takes count packets one after the other, in place. 0 when every packet went through, else
// the first non-zero result (kTsPacketError or the demux's code); the packets behind it are not
// looked at. A null packets pointer does nothing.
int32_t processTsPackets(TsPacketHandler& handler, bool handleEach, const uint8_t* packets,
                         size_t count);

}  // namespace orbel::tsp
