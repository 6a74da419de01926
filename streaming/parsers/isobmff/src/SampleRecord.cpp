#include "parsers/isobmff/SampleRecord.h"

#include "parsers/samples/SubsampleMap.h"

namespace orbel::abr {

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// An n-byte big-endian length at the cursor (n 1 to 4); the cursor moves past it.
uint32_t readLength(BufferCursor& c, uint32_t n) {
  uint32_t v = 0;
  switch (n) {
    case 1: {
      uint8_t b = 0;
      c.readU8(b, 1);
      return b;
    }
    case 2: {
      uint16_t w = 0;
      c.readBE16(w, 2);
      return w;
    }
    case 3: c.readBE32(v, 3); return v >> 8;
    default: c.readBE32(v, 4); return v;
  }
}

void appendAll(BufferCursor& out, const BufferCursor& from, uint64_t count) {
  out.appendFrom(from, count);
}

}  // namespace

SampleRecord::SampleRecord(std::shared_ptr<const FormatDescription> description,
                           const BufferCursor& bytes)
    : data(bytes), formatDescription(std::move(description)) {
  if (bytes.remaining() != 0) size.offer(static_cast<uint32_t>(bytes.remaining()));
}

void SampleRecord::mergeFrom(const SampleRecord& other) {
  completeFrom(other);
  data = other.data;
  timescale = other.timescale;
  formatDescription = other.formatDescription;
  conversion = other.conversion;
  unitCursor = other.unitCursor;
  encryptionInfo = other.encryptionInfo;
}

const FormatDescription& SampleRecord::description() const {
  return formatDescription ? *formatDescription : genericFormatDescription();
}

uint64_t SampleRecord::durationMicroseconds() const {
  return timescale == 0 ? 0 : uint64_t{duration.value} * 1000000 / timescale;
}

bool SampleRecord::findUnit(const BufferCursor& at, UnitKind kind, uint64_t& offset,
                            uint64_t& extent) const {
  const FormatDescription& d = description();
  const uint32_t n = d.lengthSize;
  BufferCursor c = at;
  offset = 0;
  extent = c.remaining();
  if (n == 0 || c.remaining() == 0) return c.remaining() > 0;
  while (true) {
    const uint32_t length = readLength(c, n);
    const UnitKind found = d.classifyUnit(c);
    if (length == 0 || length > c.remaining() || uint32_t(found) > uint32_t(UnitKind::kOther)) {
      return false;
    }
    c.advance(length);
    if (found == kind || kind == UnitKind::kOther) {
      extent = offset + n + length;
      return true;
    }
    offset += n + length;
    if (c.remaining() == 0) return false;
  }
}

BufferCursor SampleRecord::getBytes(uint32_t requests) {
  const FormatDescription& d = description();
  BufferCursor bytes = BufferCursor::window(data, size.set ? size.value : 0);

  if ((requests & kRequestParameterSets) && !d.parameterSets->empty()) {
    BufferCursor out;
    uint64_t sum = 0;
    uint64_t offset = 0, extent = 0;
    // An access unit delimiter stays first.
    const bool delimiter = findUnit(bytes, UnitKind::kAccessUnitDelimiter, offset, extent);
    if (delimiter) {
      appendAll(out, bytes, extent);
      sum = extent;
    }
    for (const auto& unit : *d.parameterSets) {
      appendAll(out, unit->bytes, unit->bytes.size());
      if (encryptionInfo != nullptr) {
        SubsampleRange pattern;
        pattern.firstByte = unit->unitType;
        encryptionInfo->insertClear(sum, unit->bytes.size(), pattern);
      }
      sum += unit->bytes.size();
    }
    BufferCursor rest = bytes;
    if (delimiter) rest.advance(static_cast<int64_t>(extent));
    appendAll(out, rest, rest.remaining());
    out.recomputeSize();
    bytes = out;
  }

  if (requests & kRequestStartCodes) {
    const uint32_t n = d.lengthSize;
    if (n != 0) {
      BufferCursor out;
      BufferCursor c = bytes;
      uint64_t sum = 0;
      bool passThrough = false;
      while (c.remaining() > n) {
        const uint32_t length = readLength(c, n);
        // A length of 1 is what a sample already in start-code form shows first (00 00 00 01):
        // at the start such a sample is passed on as it is; later the conversion ends there.
        if (length == 1) {
          passThrough = sum == 0 && n == 4;
          break;
        }
        if (encryptionInfo != nullptr) encryptionInfo->removeBytes(sum, n);
        if (length == 0 || length > c.remaining()) break;
        out.appendData(kStartCode + 4 - n, n);
        if (encryptionInfo != nullptr) encryptionInfo->insertClear(sum, n, SubsampleRange{});
        appendAll(out, c, length);
        if (encryptionInfo != nullptr) encryptionInfo->splitAt(sum + n, length);
        c.advance(length);
        sum += n + length;
      }
      if (!passThrough) {
        out.recomputeSize();
        bytes = out;
      }
    }
  } else if (requests & kRequestFrameHeader) {
    const ByteSpan header = d.buildFrameHeader(bytes);
    if (header.length != 0) {
      BufferCursor out;
      out.appendData(header.data, header.length);
      appendAll(out, bytes, bytes.remaining());
      out.recomputeSize();
      if (encryptionInfo != nullptr) encryptionInfo->insertClearFront(header.length, {});
      bytes = out;
    }
  }
  return bytes;
}

bool SampleRecord::nextUnit(BufferCursor& unit) {
  if (!(conversion & kUnitCursorReady)) {
    unitCursor = getBytes(conversion & ~kRequestStartCodes);
    conversion |= kUnitCursorReady;
  }
  uint64_t offset = 0, extent = 0;
  if (!findUnit(unitCursor, UnitKind::kOther, offset, extent)) return false;
  const uint32_t n = description().lengthSize;
  BufferCursor start = unitCursor;
  start.advance(static_cast<int64_t>(offset + n));
  unit = BufferCursor::window(start, extent - offset - n);
  unitCursor.advance(static_cast<int64_t>(extent));
  return true;
}

}  // namespace orbel::abr
