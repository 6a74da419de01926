#pragma once
// Text helpers of the WebVTT reader, all on a BufferCursor over the downloaded bytes: they
// walk across the download pieces in place and copy only when a string is asked for. Offsets
// count from the cursor's position; "empty" means no bytes remain.

#include <cstdint>
#include <string>

#include "base/BufferCursor.h"

namespace orbel::abr {

// The next line, without its terminator: the bytes before the first CR or LF up to the first
// LF (or the end). The cursor moves past the line and its LF.
BufferCursor readLine(BufferCursor& cursor);

// The line at a place of the text and everything after its terminator.
struct LineRange {
  BufferCursor line;
  BufferCursor rest;

  static LineRange from(const BufferCursor& cursor);
  static LineRange end() { return {}; }
  // The following line, or the end range when nothing follows.
  void next();
  bool isEnd() const { return line.remaining() == 0 && rest.remaining() == 0; }
  bool operator==(const LineRange& other) const;
};

struct ByteSplit {
  BufferCursor before;
  BufferCursor after;
  bool found = false;
};

// The offset of the first occurrence, -1 when there is none (and for an empty text).
int64_t findText(const BufferCursor& cursor, const char* text);
int64_t findByte(const BufferCursor& cursor, uint8_t byte);
// {before, after, true} around the first occurrence; {the whole cursor, empty, false} without.
ByteSplit splitAtByte(const BufferCursor& cursor, uint8_t byte);
// Just past the first occurrence; empty when absent.
BufferCursor afterText(const BufferCursor& cursor, const char* text);
BufferCursor afterByte(const BufferCursor& cursor, uint8_t byte);
bool startsWithText(const BufferCursor& cursor, const char* text);
// Without leading and trailing spaces and tabs.
BufferCursor trimBlanks(const BufferCursor& cursor);
// Digits, the first byte optionally '-', at least one digit; false when the value does not
// fit a signed 32-bit number.
bool parseDecimal(const BufferCursor& cursor, int32_t& value);
// 0 beyond the end.
uint8_t byteAt(const BufferCursor& cursor, uint64_t offset);
BufferCursor subCursor(const BufferCursor& cursor, uint64_t offset, uint64_t length);
BufferCursor skipBytes(const BufferCursor& cursor, uint64_t n);
std::string cursorToString(const BufferCursor& cursor);
std::string cursorToString(const BufferCursor& cursor, uint64_t n);
bool appendBytesToString(const BufferCursor& cursor, uint64_t n, std::string& out);
// Past EF BB BF when the cursor starts with them, else unchanged.
BufferCursor skipUtf8Bom(const BufferCursor& cursor);

// The text as an unsigned 64-bit decimal number; a leading '+' or '-' accepted, '-' negating
// modulo 2^64; 0 when the text is not a number.
uint64_t parseDecimalU64(const std::string& text);

}  // namespace orbel::abr
