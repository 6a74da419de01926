#pragma once
// Finds the next 7-byte ADTS header (ISO/IEC 13818-7 6.2, 14496-3 1.A.2: adts_fixed_header
// and adts_variable_header) in a list of byte spans, keeping a header cut by a span border
// across calls, takes the fields the pipeline needs from it (profile, sampling frequency
// index, channel configuration, frame length) and collects one frame's bytes from the spans.
// A plain value: no heap, nothing copied but the header bytes.

#include <cstdint>
#include <vector>

#include "base/BufferCursor.h"

namespace orbel::abr {

class AdtsHeaderScanner {
 public:
  static constexpr int kHeaderBytes = 7;

  void reset() { *this = AdtsHeaderScanner(); }
  // Takes header bytes from the span until seven are collected. True when a header is
  // complete: the span then starts after it (and after its CRC when protection_absent is 0).
  // False when the span ended first: the span is unchanged, the bytes seen stay here.
  bool scan(ByteSpan& span);
  // Looks for a header in the spans in order (the spans are not changed); true when one was
  // found. Its fields are taken when the layer bits are 0.
  bool findHeader(const std::vector<ByteSpan>& spans);
  bool frameLength(const std::vector<ByteSpan>& spans, uint16_t& length) {
    if (!findHeader(spans)) return false;
    length = frameLength_;
    return true;
  }
  // Takes `length` bytes (found with findHeader when 0) from the spans into `pieces`, moving
  // the spans past them. True when the length is not 0.
  bool collectFrame(std::vector<ByteSpan>& spans, std::vector<ByteSpan>& pieces, uint16_t& length);

  uint8_t audioObjectType() const { return uint8_t(profile_ + 1); }
  uint8_t samplingFrequencyIndex() const { return samplingFrequencyIndex_; }
  uint8_t channelConfiguration() const { return channelConfiguration_; }
  uint8_t profile() const { return profile_; }
  // aac_frame_length of the last header whose fields were taken, header included.
  uint16_t lastFrameLength() const { return frameLength_; }
  uint8_t collected() const { return collected_; }
  const uint8_t* header() const { return header_; }

 private:
  uint8_t collected_ = 0;
  uint8_t samplingFrequencyIndex_ = 0;
  uint8_t channelConfiguration_ = 0;
  uint8_t profile_ = 0;
  uint8_t header_[kHeaderBytes] = {};
  uint16_t frameLength_ = 0;
};

}  // namespace orbel::abr
