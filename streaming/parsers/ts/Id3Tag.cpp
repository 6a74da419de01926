#include "parsers/ts/Id3Tag.h"

#include <cstring>

#include "parsers/ts/BitReader.h"

namespace orbel::abr {

namespace {

constexpr uint32_t kId3 = uint32_t('I') << 16 | uint32_t('D') << 8 | '3';
constexpr uint32_t kPriv = fourCc('P', 'R', 'I', 'V');
constexpr int kHeaderBytes = 10;

BitReader primedReader(const BufferCursor& cursor, uint64_t size) {
  BitReader reader(BufferCursor::window(cursor, size));
  reader.loadNextByte();
  return reader;
}

}  // namespace

uint32_t readSyncsafe32(BitReader& reader, bool& valid) {
  uint32_t value = 0;
  bool highBits = false;
  for (int i = 0; i < 4; ++i) {
    highBits |= reader.readFlag();
    value = value << 7 | reader.readBits8(7);
  }
  if (highBits) valid = false;
  return value;
}

bool Id3TagHeader::read(const BufferCursor& cursor) {
  BitReader r = primedReader(cursor, kHeaderBytes);
  identifier = r.readBits32(24);
  majorVersion = r.readBits8(8);
  revision = r.readBits8(8);
  unsynchronisation = r.readFlag();
  extendedHeader = r.readFlag();
  experimental = r.readFlag();
  footerPresent = r.readFlag();
  const uint8_t lowFlags = r.readBits8(4);
  valid = true;
  size = readSyncsafe32(r, valid);
  valid = valid && lowFlags == 0;
  return cursor.remaining() >= kHeaderBytes;
}

bool Id3FrameHeader::read(const BufferCursor& cursor) {
  BitReader r = primedReader(cursor, kHeaderBytes);
  frameId = r.readBits32(32);
  valid = true;
  size = readSyncsafe32(r, valid);
  statusFlags = r.readBits8(8);
  const bool bit7 = r.readFlag();
  groupingIdentity = r.readFlag();
  const uint8_t bits54 = r.readBits8(2);
  compression = r.readFlag();
  encryption = r.readFlag();
  unsynchronisation = r.readFlag();
  dataLengthIndicator = r.readFlag();
  valid = valid && !bit7 && bits54 == 0;
  return cursor.remaining() >= kHeaderBytes;
}

bool readExtendedHeaderSize(const BufferCursor& cursor, uint32_t& size, bool& valid) {
  BitReader r = primedReader(cursor, 4);
  valid = true;
  size = readSyncsafe32(r, valid);
  return cursor.remaining() >= 4;
}

std::vector<uint8_t> readId3FrameBody(const Id3FrameHeader& header, const BufferCursor& cursor) {
  std::vector<uint8_t> content;
  if (header.compression || header.encryption) return content;
  BufferCursor body = cursor;
  body.advance(kHeaderBytes);
  body = BufferCursor::window(body, header.size);
  content.reserve(body.remaining());
  bool afterFf = false;
  for (BufferSegment span = body.peekSpan(); span.data != nullptr; span = body.peekSpan()) {
    for (uint64_t i = 0; i < span.length; ++i) {
      const uint8_t b = span.data[i];
      if (!(header.unsynchronisation && afterFf && b == 0x00)) content.push_back(b);
      afterFf = b == 0xFF;
    }
    body.advance(static_cast<int64_t>(span.length));
  }
  size_t prefix = 0;
  if (header.dataLengthIndicator) prefix += 4;
  if (header.groupingIdentity) prefix += 1;
  if (content.size() <= prefix) {
    content.clear();
  } else {
    content.erase(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(prefix));
  }
  return content;
}

bool Id3PrivFrame::read(const Id3FrameHeader& header, const BufferCursor& cursor) {
  if (cursor.remaining() < uint64_t(kHeaderBytes) + header.size) return false;
  std::vector<uint8_t> content = readId3FrameBody(header, cursor);
  size_t zero = 0;
  while (zero < content.size() && content[zero] != 0) ++zero;
  owner.assign(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(zero));
  if (zero < content.size()) {
    data.assign(content.begin() + static_cast<std::ptrdiff_t>(zero) + 1, content.end());
  } else {
    data.clear();
  }
  return true;
}

bool readTransportStreamTimestamp(const std::string& owner, const std::vector<uint8_t>& data,
                                  uint64_t& value) {
  if (owner.size() != sizeof kTransportStreamTimestampOwner - 1 ||
      std::memcmp(owner.data(), kTransportStreamTimestampOwner, owner.size()) != 0) {
    return false;
  }
  BitReader r(BufferCursor::fromSpans({data.data(), uint32_t(data.size() < 8 ? data.size() : 8)}));
  r.loadNextByte();
  r.skipBits(31);
  value = r.readBits64(33);
  return data.size() >= 8;
}

bool readId3Timestamp(Id3Timestamp& result, const BufferCursor& cursor) {
  Id3TagHeader tag;
  if (!tag.read(cursor) || tag.identifier != kId3 || tag.majorVersion != 4 || !tag.valid) {
    return false;
  }
  result.tagLength = int32_t(tag.size) + (tag.footerPresent ? 20 : 10);
  int64_t remaining = tag.size;
  BufferCursor at = cursor;
  at.advance(kHeaderBytes);
  if (tag.extendedHeader) {
    uint32_t size = 0;
    bool valid = false;
    if (!readExtendedHeaderSize(at, size, valid) || !valid) return false;
    at.advance(size);
    remaining -= size;
  }
  while (remaining != 0) {
    uint8_t first = 0xFF;
    BufferCursor(at).readU8(first, 0);
    if (remaining > 0 && at.remaining() > 0 && first == 0x00) {
      return true;  // padding: the frames end here, inside the tag
    }
    Id3FrameHeader frame;
    if (!frame.read(at) || !frame.valid) return false;
    if (frame.frameId == kPriv) {
      Id3PrivFrame priv;
      uint64_t value = 0;
      if (priv.read(frame, at) && readTransportStreamTimestamp(priv.owner, priv.data, value)) {
        result.timestamp = ptsToClockTime(value);
      }
    }
    at.advance(int64_t(frame.size) + kHeaderBytes);
    remaining -= int64_t(frame.size) + kHeaderBytes;
  }
  return true;
}

bool startsWithId3(const BufferCursor& cursor) {
  BitReader r = primedReader(cursor, 3);
  return r.readBits8(8) == 'I' && r.readBits8(8) == 'D' && r.readBits8(8) == '3';
}

}  // namespace orbel::abr
