#include "parsers/isobmff/EncryptionBoxes.h"

#include "parsers/isobmff/FourCc.h"
#include "parsers/isobmff/IsoBmffDocument.h"

namespace orbel::abr {

namespace {

// The first word of the PIFF extended types of pssh, senc and tenc.
constexpr uint32_t kPiffPssh = 0xD08A4F18;
constexpr uint32_t kPiffSenc = 0xA2394F52;
constexpr uint32_t kPiffTenc = 0x8974DBCE;

// The full-box word, stepping over the rest of a PIFF extended type first.
uint32_t readFullBoxWordOrPiff(BufferCursor& c, uint32_t piffWord) {
  uint32_t word = 0;
  c.readBE32(word, 4);
  if (word == piffWord) {
    c.advance(12);
    word = 0;
    c.readBE32(word, 4);
  }
  return word;
}

void readKeyId(BufferCursor& c, KeyId& id) {
  for (uint8_t& b : id) c.readU8(b, 1);
}

void readBytes(BufferCursor& c, uint32_t count, std::vector<uint8_t>& out) {
  out.clear();
  c.copyTo(std::min<uint64_t>(count, c.remaining()), out);
}

// Whether `count` entries of at least `entryBytes` each fit in what the cursor still holds.
bool holds(const BufferCursor& c, uint64_t count, uint64_t entryBytes) {
  return count * entryBytes <= c.remaining();  // count < 2^32, entryBytes < 2^32
}

void readAuxInfoType(BufferCursor& c, uint32_t flags, AuxInfoType& aux) {
  if (flags & 1) {
    aux.present = true;
    c.readBE32(aux.type, 4);
    c.readBE32(aux.parameter, 4);
  }
}

}  // namespace

ProtectionSystemHeaderBox::ProtectionSystemHeaderBox(const BufferCursor& source,
                                                     std::string_view type, uint64_t size,
                                                     uint32_t headerSize, IsoBox* parent)
    : IsoBox(source, type, size, headerSize, parent) {
  BufferCursor c;
  if (!openPayload(c)) return;
  const FullBoxHeader h = FullBoxHeader::split(readFullBoxWordOrPiff(c, kPiffPssh));
  version_ = h.version, flags_ = h.flags;
  readKeyId(c, systemId);
  if (version_ != 0) {
    uint32_t count = 0;
    c.readBE32(count, 4);
    if (!holds(c, count, 16)) {
      status_ = BoxParseStatus::kBadContent;
      return;
    }
    keyIds.resize(count);
    for (KeyId& id : keyIds) readKeyId(c, id);
  }
  uint32_t dataSize = 0;
  c.readBE32(dataSize, 4);
  data = BufferCursor::window(c, dataSize);
}

TrackEncryptionBox::TrackEncryptionBox(const BufferCursor& source, std::string_view type,
                                       uint64_t size, uint32_t headerSize, IsoBox* parent)
    : IsoBox(source, type, size, headerSize, parent) {
  BufferCursor c;
  if (!openPayload(c)) return;
  const FullBoxHeader h = FullBoxHeader::split(readFullBoxWordOrPiff(c, kPiffTenc));
  version_ = h.version, flags_ = h.flags;
  c.advance(1);
  uint8_t pattern = 0;
  c.readU8(pattern, 1);
  if (version_ != 0) defaultCryptByteBlock = pattern >> 4, defaultSkipByteBlock = pattern & 15;
  c.readU8(defaultIsProtected, 1);
  c.readU8(defaultPerSampleIvSize, 1);
  readKeyId(c, defaultKid);
  if (defaultPerSampleIvSize == 0) {
    c.readU8(defaultConstantIvSize, 1);
    readBytes(c, defaultConstantIvSize, defaultConstantIv);
  }
  document_->setTencBox(this);
}

SampleEncryptionBox::SampleEncryptionBox(const BufferCursor& source, std::string_view type,
                                         uint64_t size, uint32_t headerSize, IsoBox* parent)
    : IsoBox(source, type, size, headerSize, parent) {
  BufferCursor c;
  if (!openPayload(c)) return;
  const FullBoxHeader h = FullBoxHeader::split(readFullBoxWordOrPiff(c, kPiffSenc));
  version_ = h.version, flags_ = h.flags;
  if (flags_ & 1) {
    uint32_t word = 0;
    c.readBE32(word, 4);
    algorithmId = word >> 8;
    ivSize = uint8_t(word);
    readKeyId(c, kid);
  } else {
    const TrackEncryptionBox* tenc = document_->tencBox();
    ivSize = tenc ? tenc->defaultPerSampleIvSize : 8;
  }
  usesSubsamples = (flags_ & 2) != 0;
  c.readBE32(sampleCount, 4);
  // Each entry holds at least its IV (and a subsample count).
  const uint32_t entryBytes = ivSize + (usesSubsamples ? 2u : 0u);
  if (!holds(c, sampleCount, entryBytes)) {
    status_ = BoxParseStatus::kBadContent;
    return;
  }
  if (entryBytes == 0) return;  // every entry is empty
  entries.resize(sampleCount);
  for (SencEntry& e : entries) {
    readBytes(c, ivSize, e.iv);
    if (!usesSubsamples) continue;
    uint16_t n = 0;
    c.readBE16(n, 2);
    if (!holds(c, n, 6)) {
      entries.clear();
      status_ = BoxParseStatus::kBadContent;
      return;
    }
    e.subsamples.resize(n);
    for (SubsampleEntry& s : e.subsamples) {
      c.readBE16(s.clearBytes, 2);
      c.readBE32(s.protectedBytes, 4);
      e.subsampleTotal += s.clearBytes + s.protectedBytes;
    }
  }
}

AuxInfoSizesBox::AuxInfoSizesBox(const BufferCursor& source, std::string_view type, uint64_t size,
                                 uint32_t headerSize, IsoBox* parent)
    : IsoBox(source, type, size, headerSize, parent) {
  BufferCursor c;
  if (!openFullBox(c)) return;
  readAuxInfoType(c, flags_, auxInfo);
  c.readU8(defaultSampleInfoSize, 1);
  c.readBE32(sampleCount, 4);
  if (defaultSampleInfoSize != 0) return;  // no bytes per sample
  if (!holds(c, sampleCount, 1)) {
    status_ = BoxParseStatus::kBadContent;
    return;
  }
  sampleInfoSizes.resize(sampleCount);
  for (uint8_t& s : sampleInfoSizes) c.readU8(s, 1);
}

AuxInfoOffsetsBox::AuxInfoOffsetsBox(const BufferCursor& source, std::string_view type,
                                     uint64_t size, uint32_t headerSize, IsoBox* parent)
    : IsoBox(source, type, size, headerSize, parent) {
  BufferCursor c;
  if (!openFullBox(c)) return;
  readAuxInfoType(c, flags_, auxInfo);
  uint32_t count = 0;
  c.readBE32(count, 4);
  const uint32_t width = version_ == 0 ? 4 : 8;
  if (!holds(c, count, width)) {
    status_ = BoxParseStatus::kBadContent;
    return;
  }
  offsets.resize(count);
  for (uint64_t& o : offsets) {
    if (width == 4) {
      uint32_t v = 0;
      c.readBE32(v, 4);
      o = v;
    } else {
      c.readBE64(o, 8);
    }
  }
}

SampleToGroupBox::SampleToGroupBox(const BufferCursor& source, std::string_view type, uint64_t size,
                                   uint32_t headerSize, IsoBox* parent)
    : IsoBox(source, type, size, headerSize, parent) {
  BufferCursor c;
  if (!openFullBox(c)) return;
  c.readBE32(groupingType, 4);
  if (version_ == 1) c.readBE32(groupingTypeParameter, 4);
  uint32_t count = 0;
  c.readBE32(count, 4);
  if (!holds(c, count, 8)) {
    status_ = BoxParseStatus::kBadContent;
    return;
  }
  entries.resize(count);
  for (SampleToGroupEntry& e : entries) {
    c.readBE32(e.sampleCount, 4);
    c.readBE32(e.groupDescriptionIndex, 4);
  }
}

SampleGroupDescriptionBox::SampleGroupDescriptionBox(const BufferCursor& source,
                                                     std::string_view type, uint64_t size,
                                                     uint32_t headerSize, IsoBox* parent)
    : IsoBox(source, type, size, headerSize, parent) {
  BufferCursor c;
  if (!openFullBox(c)) return;
  c.readBE32(groupingType, 4);
  if (version_ == 1) c.readBE32(defaultLength, 4);
  uint32_t count = 0;
  c.readBE32(count, 4);
  if (!holds(c, count, defaultLength != 0 ? defaultLength : 4)) {
    status_ = BoxParseStatus::kBadContent;
    return;
  }
  descriptions.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = defaultLength;
    if (length == 0) c.readBE32(length, 4);
    if (length > c.remaining()) {
      descriptions.clear();
      status_ = BoxParseStatus::kBadContent;
      return;
    }
    descriptions.push_back(BufferCursor::window(c, length));
    c.advance(length);
  }
}

CencGroupEntry readCencGroupEntry(const BufferCursor& description) {
  CencGroupEntry e;
  BufferCursor c = description;
  if (c.remaining() == 0) return e;
  c.advance(1);
  uint8_t pattern = 0;
  c.readU8(pattern, 1);
  e.cryptByteBlock = pattern >> 4, e.skipByteBlock = pattern & 15;
  c.readU8(e.isProtected, 1);
  c.readU8(e.perSampleIvSize, 1);
  readKeyId(c, e.kid);
  if (e.perSampleIvSize == 0) {
    c.readU8(e.constantIvSize, 1);
    readBytes(c, e.constantIvSize, e.constantIv);
  }
  return e;
}

}  // namespace orbel::abr
