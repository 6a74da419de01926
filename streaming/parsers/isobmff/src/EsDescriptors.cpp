#include "parsers/isobmff/EsDescriptors.h"

#include <array>

#include "bits/BitReader.h"
#include "parsers/isobmff/FormatDescription.h"

namespace orbel::abr {

namespace {

// The size field of a nested descriptor: a byte, after the three continuation bytes of the
// four-byte form.
uint8_t readNestedSize(BufferCursor& c) {
  uint8_t next = 0;
  c.readU8(next, 0);
  if (next == 0x80 || next == 0x81 || next == 0xFE) c.advance(3);
  uint8_t size = 0;
  c.readU8(size, 1);
  return size;
}

}  // namespace

bool readEsDescriptor(BufferCursor& c) {
  if (c.remaining() < 4) return false;
  uint8_t size = 0;
  c.readU8(size, 1);
  if (c.remaining() < size) {
    c.advance(size);
    return false;
  }
  c.advance(2);  // ES_ID
  uint8_t flags = 0;
  c.readU8(flags, 1);
  if (flags & 0x80) c.advance(2);
  if (flags & 0x40) {
    uint8_t length = 0;
    c.readU8(length, 1);
    c.advance(length);
  }
  if (flags & 0x20) c.advance(2);
  return true;
}

bool readDecoderConfigDescriptor(BufferCursor& c, DecoderConfig& config) {
  if (c.remaining() < 14) return false;
  uint8_t size = 0;
  c.readU8(size, 1);
  BufferCursor inside = BufferCursor::window(c, size);
  c.advance(size);
  inside.readU8(config.objectTypeIndication, 1);
  uint8_t b = 0;
  inside.readU8(b, 1);
  config.streamType = b >> 2;
  config.upStream = (b >> 1) & 1;
  uint32_t buffer = 0;
  inside.readBE32(buffer, 3);
  config.bufferSizeDB = buffer >> 8;
  inside.readBE32(config.maxBitrate, 4);
  inside.readBE32(config.avgBitrate, 4);
  if (config.objectTypeIndication != 0x40) return true;
  while (inside.remaining() > 0) {
    uint8_t tag = 0;
    inside.readU8(tag, 1);
    const uint8_t z = readNestedSize(inside);
    if (tag == 5) readAudioSpecificConfig(inside, z, config);
    if (!inside.advance(z) && inside.remaining() == 0) break;
  }
  return true;
}

bool readSlConfigDescriptor(BufferCursor& c) {
  if (c.remaining() < 2) return false;
  uint8_t size = 0;
  c.readU8(size, 1);
  uint8_t predefined = 0;
  c.readU8(predefined, 0);
  c.advance(size);
  return predefined == 2;
}

void readAudioSpecificConfig(const BufferCursor& at, uint32_t length, DecoderConfig& config) {
  // The fields read here lie in the first 8 bytes.
  std::array<uint8_t, 8> bytes{};
  BufferCursor c = at;
  for (uint32_t i = 0; i < bytes.size() && i < length && c.remaining() > 0; ++i) {
    c.readU8(bytes[i], 1);
  }
  sentrava::bits::BitReader r;
  r.init(bytes.data(), bytes.size());
  uint32_t objectType = r.read(5);
  if (objectType == 31) objectType = 32 + r.read(6);
  const uint32_t index = r.read(4);
  config.samplingFrequency = index == 15 ? r.read(24) : samplingFrequencyOfIndex(index);
  config.channelConfiguration = uint8_t(r.read(4));
  config.audioObjectType = uint8_t(objectType);
  if (objectType == 5 && r.read(4) == 15) r.skip(24);  // the extension rate; the core stays
}

}  // namespace orbel::abr
