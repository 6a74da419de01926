#include "parsers/isobmff/CodecConfigurationBoxes.h"

#include <array>

#include "bits/BitReader.h"
#include "parsers/isobmff/IsoBmffDocument.h"

namespace orbel::abr {

namespace {

// Up to N payload bytes copied for the bit reader (the configuration records are a few
// bytes); missing bytes read as zero.
template <size_t N>
struct SmallCopy {
  explicit SmallCopy(BufferCursor c) {
    for (size_t i = 0; i < N && c.remaining() > 0; ++i) c.readU8(bytes[i], 1);
    reader.init(bytes.data(), N);
  }
  std::array<uint8_t, N> bytes{};
  sentrava::bits::BitReader reader;
};

}  // namespace

AvcConfigurationBox::AvcConfigurationBox(const BufferCursor& source, std::string_view type,
                                         uint64_t size, uint32_t headerSize, IsoBox* parent)
    : IsoBox(source, type, size, headerSize, parent) {
  BufferCursor c = payloadCursor();
  c.readU8(configurationVersion, 1);
  c.readU8(profileIndication, 1);
  c.readU8(profileCompatibility, 1);
  c.readU8(levelIndication, 1);
  uint8_t b = 0;
  c.readU8(b, 1);
  lengthSizeMinusOne = b & 3;
  uint8_t count = 0;
  c.readU8(count, 1);
  if (!readSets(c, count & 0x1F, true)) return;
  count = 0;
  c.readU8(count, 1);
  readSets(c, count, false);
}

bool AvcConfigurationBox::readSets(BufferCursor& c, uint32_t count, bool strict) {
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t length = 0;
    c.readBE16(length, 2);
    const uint64_t left = c.remaining();
    if (strict ? length >= left : length > left) {
      status_ = BoxParseStatus::kBadContent;
      return false;
    }
    ParameterSetEntry entry;
    c.readU8(entry.nalHeader, 1);
    if (length > 1) entry.data.appendFrom(c, length - 1u);
    entry.data.recomputeSize();
    c.advance(length > 0 ? length - 1 : 0);
    parameterSets.push_back(std::move(entry));
  }
  return true;
}

HevcConfigurationBox::HevcConfigurationBox(const BufferCursor& source, std::string_view type,
                                           uint64_t size, uint32_t headerSize, IsoBox* parent)
    : IsoBox(source, type, size, headerSize, parent) {
  BufferCursor c = payloadCursor();
  const BufferCursor start = c;
  c.readU8(configurationVersion, 1);
  uint8_t b = 0;
  c.readU8(b, 1);
  profileSpace = b >> 6;
  tierFlag = (b >> 5) & 1;
  profileIdc = b & 0x1F;
  c.readBE32(profileCompatibilityFlags, 4);
  uint32_t high = 0;
  uint16_t low = 0;
  c.readBE32(high, 4);
  c.readBE16(low, 2);
  constraintIndicatorFlags = uint64_t{high} << 16 | low;
  c.readU8(levelIdc, 1);
  uint16_t segmentation = 0;
  c.readBE16(segmentation, 2);
  uint8_t p = 0, ch = 0, l = 0, d = 0;
  c.readU8(p, 1), c.readU8(ch, 1), c.readU8(l, 1), c.readU8(d, 1);
  const uint32_t reserved =
      (p & 0xFCu) + (ch & 0xFCu) + (l & 0xF8u) + (d & 0xF8u) + (segmentation & 0xF000u);
  if (reserved != 0xF3E8) {
    // The older layout (16-bit constraint flags) has its reserved bits at bytes 10 to 13.
    std::array<uint8_t, 14> head{};
    BufferCursor h = start;
    for (uint8_t& x : head) h.readU8(x, 1);
    if ((head[10] & 0xFCu) + (head[11] & 0xFCu) + (head[12] & 0xF8u) + (head[13] & 0xF8u) == 1000) {
      olderLayout = true;
      constraintIndicatorFlags = uint32_t{head[6]} << 8 | head[7];
      levelIdc = head[8];
      segmentation = head[9];
      p = head[10], ch = head[11], l = head[12], d = head[13];
      c = start;
      c.advance(14);
    }
  }
  parallelismType = p & 3;
  chromaFormat = ch & 3;
  minSpatialSegmentationIdc = segmentation & 0xFFF;
  bitDepthLumaMinus8 = l & 7;
  bitDepthChromaMinus8 = d & 7;
  c.readBE16(avgFrameRate, 2);
  b = 0;
  c.readU8(b, 1);
  constantFrameRate = b >> 7;
  numTemporalLayers = (b >> 3) & 7;
  temporalIdNested = (b >> 2) & 1;
  lengthSizeMinusOne = olderLayout ? 3 : b & 3;
  uint8_t arrays = 0;
  c.readU8(arrays, 1);
  for (uint32_t i = 0; i < arrays && c.remaining() > 0; ++i) {
    NalArrayEntry array;
    b = 0;
    c.readU8(b, 1);
    array.arrayCompleteness = b >> 7;
    array.nalUnitType = b & 0x3F;
    uint16_t units = 0;
    c.readBE16(units, 2);
    for (uint32_t u = 0; u < units; ++u) {
      uint16_t length = 0;
      c.readBE16(length, 2);
      if (length > c.remaining()) {
        c.advance(static_cast<int64_t>(c.remaining()));  // the rest of this array is skipped
        break;
      }
      array.data.appendFrom(c, length);
      array.unitLengths.push_back(length);
      c.advance(length);
    }
    array.data.recomputeSize();
    nalArrays.push_back(std::move(array));
  }
}

EsDescriptorBox::EsDescriptorBox(const BufferCursor& source, std::string_view type, uint64_t size,
                                 uint32_t headerSize, IsoBox* parent)
    : IsoBox(source, type, size, headerSize, parent) {
  BufferCursor c = payloadCursor();
  readFullBoxWord(c);
  while (c.remaining() > 0) {
    uint8_t tag = 0;
    c.readU8(tag, 1);
    uint8_t next = 0;
    c.readU8(next, 0);
    if (next == 0x80 || next == 0x81 || next == 0xFE) c.advance(3);
    bool ok = true;
    switch (tag) {
      case 3: ok = readEsDescriptor(c); break;
      case 4: ok = readDecoderConfigDescriptor(c, decoderConfig); break;
      case 6: ok = readSlConfigDescriptor(c); break;
      case 5:
        if (c.remaining() >= 3) {
          uint8_t length = 0;
          c.readU8(length, 1);
          c.advance(length);
        } else {
          ok = false;
        }
        break;
      default: break;  // passed over alone
    }
    if (!ok) {
      status_ = BoxParseStatus::kBadContent;
      return;
    }
  }
}

Ac3SpecificBox::Ac3SpecificBox(const BufferCursor& source, std::string_view type, uint64_t size,
                               uint32_t headerSize, IsoBox* parent)
    : IsoBox(source, type, size, headerSize, parent) {
  SmallCopy<3> copy(payloadCursor());
  auto& r = copy.reader;
  fscod = uint8_t(r.read(2));
  bsid = uint8_t(r.read(5));
  bsmod = uint8_t(r.read(3));
  acmod = uint8_t(r.read(3));
  lfeon = r.read(1) != 0;
  bitRateCode = uint8_t(r.read(5));
}

Ec3SpecificBox::Ec3SpecificBox(const BufferCursor& source, std::string_view type, uint64_t size,
                               uint32_t headerSize, IsoBox* parent)
    : IsoBox(source, type, size, headerSize, parent) {
  // 2 bytes, then at most 8 substreams of at most 4 bytes.
  SmallCopy<34> copy(payloadCursor());
  auto& r = copy.reader;
  dataRate = uint16_t(r.read(13));
  const uint32_t substreams = r.read(3) + 1;
  for (uint32_t i = 0; i < substreams; ++i) {
    fscod = uint8_t(r.read(2));
    bsid = uint8_t(r.read(5));
    r.skip(1);
    asvc = r.read(1) != 0;
    bsmod = uint8_t(r.read(3));
    acmod = uint8_t(r.read(3));
    lfeon = r.read(1) != 0;
    r.skip(3);
    numDepSub = uint8_t(r.read(4));
    if (numDepSub != 0) {
      chanLoc = uint16_t(r.read(9));
    } else {
      chanLoc = 0;
      r.skip(1);
    }
  }
}

OriginalFormatBox::OriginalFormatBox(const BufferCursor& source, std::string_view type,
                                     uint64_t size, uint32_t headerSize, IsoBox* parent)
    : IsoBox(source, type, size, headerSize, parent) {
  BufferCursor c;
  if (!openPayload(c)) return;
  c.readBE32(originalFormat, 4);
}

SchemeTypeBox::SchemeTypeBox(const BufferCursor& source, std::string_view type, uint64_t size,
                             uint32_t headerSize, IsoBox* parent)
    : IsoBox(source, type, size, headerSize, parent) {
  BufferCursor c;
  if (!openFullBox(c)) return;
  c.readBE32(schemeType, 4);
  c.readBE32(schemeVersion, 4);
  document_->setSchmBox(this);
}

uint32_t ac3ChannelCount(uint8_t acmod, bool lfeon) {
  static constexpr uint8_t kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  return kChannels[acmod & 7] + (lfeon ? 1u : 0u);
}

}  // namespace orbel::abr
