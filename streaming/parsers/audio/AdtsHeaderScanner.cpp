#include "parsers/audio/AdtsHeaderScanner.h"

namespace orbel::abr {

bool AdtsHeaderScanner::scan(ByteSpan& span) {
  uint32_t i = 0;
  while (i < span.length && collected_ < kHeaderBytes) {
    const uint8_t b = span.data[i++];
    // The syncword: 0xFFF over the first byte and the high half of the second.
    const bool syncFails =
        (collected_ == 0 && b != 0xFF) || (collected_ == 1 && (b & 0xF0) != 0xF0);
    if (syncFails) {
      collected_ = 0;
    } else {
      header_[collected_++] = b;
    }
  }
  if (collected_ < kHeaderBytes) return false;
  collected_ = 0;
  uint32_t consumed = i;
  if ((header_[1] & 1) == 0) consumed += 2;  // crc_check after a header with protection
  if (consumed > span.length) consumed = span.length;
  span.data += consumed;
  span.length -= consumed;
  return true;
}

bool AdtsHeaderScanner::findHeader(const std::vector<ByteSpan>& spans) {
  for (ByteSpan span : spans) {
    if (span.length == 0 || !scan(span)) continue;
    if ((header_[1] & 0x04) == 0) {  // the upper bit of the layer field
      profile_ = uint8_t(header_[2] >> 6);
      samplingFrequencyIndex_ = uint8_t(header_[2] >> 2 & 0x0F);
      channelConfiguration_ = uint8_t((header_[2] & 1) << 2 | header_[3] >> 6);
      frameLength_ = uint16_t((header_[3] & 3) << 11 | header_[4] << 3 | header_[5] >> 5);
    }
    return true;
  }
  return false;
}

bool AdtsHeaderScanner::collectFrame(std::vector<ByteSpan>& spans, std::vector<ByteSpan>& pieces,
                                     uint16_t& length) {
  if (length == 0 && findHeader(spans)) length = frameLength_;
  uint32_t count = length;
  for (ByteSpan& span : spans) {
    if (count == 0) break;
    if (span.length > count) {
      pieces.push_back({span.data, count});
      span.data += count;
      span.length -= count;
      count = 0;
    } else if (span.length != 0) {
      pieces.push_back(span);
      count -= span.length;
      span.data += span.length;
      span.length = 0;
    }
  }
  return length != 0;
}

}  // namespace orbel::abr
