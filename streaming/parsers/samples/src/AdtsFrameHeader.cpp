#include "parsers/samples/AdtsFrameHeader.h"

#include <array>

namespace orbel::abr {

namespace {

// ISO/IEC 14496-3 table 1.18.
constexpr uint32_t kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                 16000, 12000, 11025, 8000,  7350,  0,     0,     0};

}  // namespace

bool findAdtsFrameHeader(const std::vector<Span>& spans, uint64_t from, AdtsFrameHeader& out) {
  // A window of the last seven bytes seen, walked over the spans from `from`.
  std::array<uint8_t, 7> h{};
  uint32_t held = 0;
  uint64_t position = 0;  // of the next byte
  for (const Span& span : spans) {
    if (position + span.length <= from) {
      position += span.length;
      continue;
    }
    uint32_t i = from > position ? uint32_t(from - position) : 0;
    position += i;
    for (; i < span.length; ++i, ++position) {
      const uint8_t b = span.data[i];
      if (held == 0 && b != 0xFF) continue;
      if (held == 1 && (b & 0xF0) != 0xF0) {
        held = b == 0xFF ? 1 : 0;  // a second 0xFF may start the header itself
        continue;
      }
      h[held++] = b;
      if (held < 7) continue;
      out.offset = position - 6;
      out.headerLength = (h[1] & 1) ? 7 : 9;
      out.frameLength = uint32_t(h[3] & 3) << 11 | uint32_t(h[4]) << 3 | h[5] >> 5;
      out.sampleRate = kRates[(h[2] >> 2) & 0x0F];
      return true;
    }
  }
  return false;
}

}  // namespace orbel::abr
