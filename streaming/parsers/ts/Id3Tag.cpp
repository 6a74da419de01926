#include "parsers/ts/Id3Tag.h"

#include <cstring>

#include "parsers/ts/BitReader.h"
#include "parsers/ts/CursorBytes.h"
#include "tsp/Id3Header.h"

namespace orbel::abr {

namespace {

constexpr size_t kHeaderBytes = 10;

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
  return owner.size() == sizeof kTransportStreamTimestampOwner - 1 &&
         std::memcmp(owner.data(), kTransportStreamTimestampOwner, owner.size()) == 0 &&
         tsp::readTransportStreamTimestamp(data.data(), data.size(), &value);
}

bool readId3Timestamp(Id3Timestamp& result, const BufferCursor& cursor) {
  uint8_t head[kHeaderBytes];
  if (copyFrontBytes(cursor, head, kHeaderBytes) < kHeaderBytes) return false;
  const uint32_t tagBytes = tsp::id3TagBytes(head, kHeaderBytes);
  if (tagBytes == 0) return false;
  constexpr uint8_t kFooterPresent = 0x10;
  result.tagLength = int32_t(tagBytes) + ((head[5] & kFooterPresent) ? int32_t(kHeaderBytes) : 0);
  // The tag in one place: read where it lies when one buffer holds it, else gathered.
  std::vector<uint8_t> gathered;
  const uint8_t* tag = nullptr;
  const BufferSegment first = cursor.peekSpan(tagBytes);
  if (first.length == tagBytes) {
    tag = first.data;
  } else {
    gathered.resize(tagBytes);
    if (copyFrontBytes(cursor, gathered.data(), tagBytes) < tagBytes) return false;
    tag = gathered.data();
  }
  tsp::Id3TagInfo info;
  if (tsp::parseId3Header(&tag, tagBytes, &info) != tsp::kId3Parsed) return false;
  if (info.hasTimestamp) result.timestamp = ptsToClockTime(info.timestamp);
  return true;
}

bool startsWithId3(const BufferCursor& cursor) {
  BitReader r = primedReader(cursor, 3);
  return r.readBits8(8) == 'I' && r.readBits8(8) == 'D' && r.readBits8(8) == '3';
}

}  // namespace orbel::abr
