#include "parsers/webvtt/VttText.h"

#include <cstring>
#include <limits>

namespace orbel::abr {

namespace {

bool isBlank(uint8_t b) { return b == ' ' || b == '\t'; }

bool sameCursor(const BufferCursor& a, const BufferCursor& b) {
  if (a.remaining() != b.remaining()) return false;
  if (a.remaining() == 0) return true;
  return a.segmentIndex() == b.segmentIndex() && a.offset() == b.offset();
}

}  // namespace

BufferCursor skipBytes(const BufferCursor& cursor, uint64_t n) {
  BufferCursor c = cursor;
  if (n > c.remaining()) n = c.remaining();
  c.advance(static_cast<int64_t>(n));
  return c;
}

BufferCursor subCursor(const BufferCursor& cursor, uint64_t offset, uint64_t length) {
  return BufferCursor::window(skipBytes(cursor, offset), length);
}

uint8_t byteAt(const BufferCursor& cursor, uint64_t offset) {
  if (offset >= cursor.remaining()) return 0;
  BufferCursor c = skipBytes(cursor, offset);
  uint8_t b = 0;
  c.readU8(b, 0);
  return b;
}

int64_t findByte(const BufferCursor& cursor, uint8_t byte) {
  BufferCursor at = cursor;
  uint64_t offset = 0;
  for (BufferSegment s = at.peekSpan(); s.data != nullptr; s = at.peekSpan()) {
    if (const void* hit = std::memchr(s.data, byte, s.length)) {
      return static_cast<int64_t>(offset + uint64_t(static_cast<const uint8_t*>(hit) - s.data));
    }
    offset += s.length;
    at.advance(static_cast<int64_t>(s.length));
  }
  return -1;
}

bool startsWithText(const BufferCursor& cursor, const char* text) {
  const size_t n = std::strlen(text);
  if (n > cursor.remaining()) return false;
  BufferCursor at = cursor;
  size_t matched = 0;
  for (BufferSegment s = at.peekSpan(n - matched); matched < n && s.data != nullptr;
       s = at.peekSpan(n - matched)) {
    if (std::memcmp(s.data, text + matched, s.length) != 0) return false;
    matched += s.length;
    at.advance(static_cast<int64_t>(s.length));
  }
  return matched == n;
}

int64_t findText(const BufferCursor& cursor, const char* text) {
  if (text[0] == '\0') return -1;
  BufferCursor at = cursor;
  uint64_t base = 0;
  for (;;) {
    const int64_t hit = findByte(at, uint8_t(text[0]));
    if (hit < 0) return -1;
    at = skipBytes(at, uint64_t(hit));
    base += uint64_t(hit);
    if (startsWithText(at, text)) return static_cast<int64_t>(base);
    at = skipBytes(at, 1);  // the next candidate starts one byte on: overlaps are found
    base += 1;
  }
}

ByteSplit splitAtByte(const BufferCursor& cursor, uint8_t byte) {
  const int64_t at = findByte(cursor, byte);
  if (at < 0) return {BufferCursor::window(cursor, cursor.remaining()), {}, false};
  return {BufferCursor::window(cursor, uint64_t(at)), subCursor(cursor, uint64_t(at) + 1, ~0ull),
          true};
}

BufferCursor afterText(const BufferCursor& cursor, const char* text) {
  const int64_t at = findText(cursor, text);
  if (at < 0) return {};
  return subCursor(cursor, uint64_t(at) + std::strlen(text), ~0ull);
}

BufferCursor afterByte(const BufferCursor& cursor, uint8_t byte) {
  const int64_t at = findByte(cursor, byte);
  if (at < 0) return {};
  return subCursor(cursor, uint64_t(at) + 1, ~0ull);
}

BufferCursor trimBlanks(const BufferCursor& cursor) {
  uint64_t first = 0;
  const uint64_t n = cursor.remaining();
  while (first < n && isBlank(byteAt(cursor, first))) ++first;
  uint64_t last = n;
  while (last > first && isBlank(byteAt(cursor, last - 1))) --last;
  return subCursor(cursor, first, last - first);
}

bool parseDecimal(const BufferCursor& cursor, int32_t& value) {
  const uint64_t n = cursor.remaining();
  if (n == 0) return false;
  BufferCursor at = cursor;
  bool negative = false;
  bool digits = false;
  int64_t magnitude = 0;
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  uint64_t index = 0;
  for (BufferSegment s = at.peekSpan(); s.data != nullptr; s = at.peekSpan()) {
    for (uint64_t i = 0; i < s.length; ++i, ++index) {
      const uint8_t b = s.data[i];
      if (index == 0 && b == '-') {
        negative = true;
        continue;
      }
      if (b < '0' || b > '9') return false;
      magnitude = magnitude * 10 + (b - '0');
      if (magnitude > kLimit) return false;
      digits = true;
    }
    at.advance(static_cast<int64_t>(s.length));
  }
  if (!digits || (!negative && magnitude == kLimit)) return false;
  value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

bool appendBytesToString(const BufferCursor& cursor, uint64_t n, std::string& out) {
  BufferCursor at = cursor;
  uint64_t left = n;
  for (BufferSegment s = at.peekSpan(left); left > 0 && s.data != nullptr; s = at.peekSpan(left)) {
    out.append(reinterpret_cast<const char*>(s.data), s.length);
    left -= s.length;
    at.advance(static_cast<int64_t>(s.length));
  }
  return left == 0;
}

std::string cursorToString(const BufferCursor& cursor, uint64_t n) {
  std::string s;
  appendBytesToString(cursor, n < cursor.remaining() ? n : cursor.remaining(), s);
  return s;
}

std::string cursorToString(const BufferCursor& cursor) {
  return cursorToString(cursor, cursor.remaining());
}

BufferCursor skipUtf8Bom(const BufferCursor& cursor) {
  return startsWithText(cursor, "\xEF\xBB\xBF") ? skipBytes(cursor, 3) : cursor;
}

BufferCursor readLine(BufferCursor& cursor) {
  const int64_t lf = findByte(cursor, '\n');
  const uint64_t taken = lf < 0 ? cursor.remaining() : uint64_t(lf) + 1;
  const BufferCursor bytes = BufferCursor::window(cursor, lf < 0 ? taken : uint64_t(lf));
  const int64_t cr = findByte(bytes, '\r');
  const BufferCursor line = BufferCursor::window(bytes, cr < 0 ? bytes.remaining() : uint64_t(cr));
  cursor = skipBytes(cursor, taken);
  return line;
}

LineRange LineRange::from(const BufferCursor& cursor) {
  LineRange range;
  range.rest = cursor;
  range.line = readLine(range.rest);
  return range;
}

void LineRange::next() {
  if (rest.remaining() != 0) {
    line = readLine(rest);
  } else {
    *this = end();
  }
}

bool LineRange::operator==(const LineRange& other) const {
  return sameCursor(line, other.line) && sameCursor(rest, other.rest);
}

uint64_t parseDecimalU64(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return 0;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + uint64_t(text[i] - '0');
  }
  return negative ? 0 - value : value;
}

}  // namespace orbel::abr
