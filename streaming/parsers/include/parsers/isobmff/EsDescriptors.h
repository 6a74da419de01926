#pragma once
// The MPEG-4 descriptors inside an esds box (ISO/IEC 14496-1 7.2.6) and the AudioSpecificConfig
// (ISO/IEC 14496-3 1.6.2.1) that the AAC description rests on.

#include <cstdint>

#include "base/BufferCursor.h"

namespace orbel::abr {

struct DecoderConfig {
  uint8_t objectTypeIndication = 0;
  uint8_t streamType = 0;  // 6 bits
  bool upStream = false;
  uint32_t bufferSizeDB = 0;  // 24 bits
  uint32_t maxBitrate = 0;
  uint32_t avgBitrate = 0;
  uint8_t audioObjectType = 0;
  uint32_t samplingFrequency = 0;  // 0 when there is no AudioSpecificConfig
  uint8_t channelConfiguration = 0;
};

// Each reader takes a cursor at the descriptor's size byte (after the tag).
// ES_Descriptor: leaves the cursor at the first nested descriptor.
bool readEsDescriptor(BufferCursor& at);
// DecoderConfigDescriptor, with the AudioSpecificConfig of a nested DecoderSpecificInfo;
// steps over the whole descriptor.
bool readDecoderConfigDescriptor(BufferCursor& at, DecoderConfig& config);
// SLConfigDescriptor: true when predefined is 2.
bool readSlConfigDescriptor(BufferCursor& at);
// AudioSpecificConfig over `length` bytes at the cursor (which does not move).
void readAudioSpecificConfig(const BufferCursor& at, uint32_t length, DecoderConfig& config);

}  // namespace orbel::abr
