#include "parsers/isobmff/FormatDescription.h"

namespace orbel::abr {

namespace {

// ISO/IEC 14496-3 table 1.18, sampling_frequency_index 0 to 12.
constexpr uint32_t kSamplingFrequencies[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                               22050, 16000, 12000, 11025, 8000,  7350};

uint8_t firstByte(const BufferCursor& at) {
  uint8_t b = 0;
  BufferCursor c = at;
  c.readU8(b, 0);
  return b;
}

}  // namespace

uint8_t samplingFrequencyIndexOf(uint32_t rate) {
  for (uint8_t i = 0; i < 13; ++i) {
    if (kSamplingFrequencies[i] <= rate) return i;
  }
  return 13;
}

uint32_t samplingFrequencyOfIndex(uint32_t index) {
  return index < 13 ? kSamplingFrequencies[index] : 0;
}

UnitKind FormatDescription::classifyUnit(const BufferCursor&) const { return UnitKind::kReserved; }
uint32_t FormatDescription::writeUnitHeader(uint8_t, uint8_t*) const { return 0; }
ByteSpan FormatDescription::buildFrameHeader(const BufferCursor&) const { return {}; }

void FormatDescription::addParameterSet(uint8_t unitType, const BufferCursor& payload) {
  auto unit = std::make_shared<ParameterSetUnit>();
  unit->unitType = unitType;
  unit->prefixSize = lengthSize;
  const uint32_t n = lengthSize > 4 ? 4 : lengthSize;
  uint8_t header[2] = {};
  const uint32_t headerBytes = writeUnitHeader(unitType, header);
  uint64_t length = headerBytes + payload.remaining();
  if (n < 4 && length >= (uint64_t{1} << (8 * n))) length = (uint64_t{1} << (8 * n)) - 1;
  if (n == 4 && length > 0xFFFFFFFFu) length = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < n; ++i) unit->head[i] = uint8_t(length >> (8 * (n - 1 - i)));
  for (uint32_t i = 0; i < headerBytes; ++i) unit->head[n + i] = header[i];
  unit->bytes.appendData(unit->head.data(), n + headerBytes);
  unit->bytes.appendFrom(payload, payload.remaining());
  unit->bytes.recomputeSize();
  parameterSets->push_back(std::move(unit));
}

const FormatDescription& genericFormatDescription() {
  static const FormatDescription generic;
  return generic;
}

UnitKind AvcFormatDescription::classifyUnit(const BufferCursor& at) const {
  const uint32_t type = firstByte(at) & 0x1F;
  switch (type) {
    case 5: return UnitKind::kIdr;
    case 7: return UnitKind::kSequenceParameterSet;
    case 8: return UnitKind::kPictureParameterSet;
    case 9: return UnitKind::kAccessUnitDelimiter;
    default: break;
  }
  if (type == 0 || (type >= 16 && type <= 18) || type >= 21) return UnitKind::kReserved;
  return UnitKind::kOther;
}

uint32_t AvcFormatDescription::writeUnitHeader(uint8_t headerByte, uint8_t* out) const {
  out[0] = headerByte;
  return 1;
}

UnitKind HevcFormatDescription::classifyUnit(const BufferCursor& at) const {
  uint16_t word = 0;
  BufferCursor c = at;
  c.readBE16(word, 0);
  const uint32_t type = (word >> 9) & 0x3F;
  switch (type) {
    case 19:
    case 20: return UnitKind::kIdr;
    case 33: return UnitKind::kSequenceParameterSet;
    case 34: return UnitKind::kPictureParameterSet;
    case 35: return UnitKind::kAccessUnitDelimiter;
    default: break;
  }
  return type >= 48 ? UnitKind::kReserved : UnitKind::kOther;
}

AacFormatDescription::AacFormatDescription(uint8_t objectType, uint32_t rate, uint32_t channels)
    : objectType_(objectType), rate_(rate), channels_(channels) {
  codecTag = codec_tag::kMp4a;
  const uint8_t index = samplingFrequencyIndexOf(rate_);
  adtsTemplate_ = {0xFF,
                   uint8_t(objectType == 0x69 ? 0xF9 : 0xF1),
                   uint8_t(((0x10 | index) << 2) | (channels >> 2)),
                   uint8_t(channels << 6),
                   0x00,
                   0x1F,
                   0xFC};
}

std::array<uint8_t, 7> AacFormatDescription::frameHeaderFor(uint64_t frameBytes) const {
  std::array<uint8_t, 7> h = adtsTemplate_;
  const uint64_t length = frameBytes + 7;
  h[3] |= uint8_t((length >> 11) & 3);
  h[4] |= uint8_t(length >> 3);
  h[5] |= uint8_t(length << 5);
  return h;
}

ByteSpan AacFormatDescription::buildFrameHeader(const BufferCursor& sample) const {
  builtHeaders_.push_back(frameHeaderFor(sample.remaining()));
  return {builtHeaders_.back().data(), 7};
}

}  // namespace orbel::abr
