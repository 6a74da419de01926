#pragma once
// Cuts playlist bytes into lines with the one M3U8 line splitter (common/M3u8Lines.h) under
// the engine's rules: a UTF-8 byte-order mark before the first line is skipped; a NUL ends a
// line as LF and CR do. Also the classification of a line (blank, comment, tag, URI).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/TextSpan.h"
#include "common/M3u8Lines.h"

namespace orbel::abr {

class M3u8LineReader {
 public:
  M3u8LineReader(const uint8_t* data, size_t size)
      : lines_(std::string_view(reinterpret_cast<const char*>(data), size),
               {.skipByteOrderMark = true, .nulEndsText = false}) {}

  bool atEnd() const { return lines_.atEnd(); }
  TextSpan nextLine() { return TextSpan(lines_.next()); }
  uint32_t lineCount() const { return lines_.count(); }

 private:
  sentrava::m3u8::LineSplitter lines_;
};

enum class LineKind : int32_t { Blank = 0, Comment = 1, Tag = 2, Uri = 3 };

struct LineClass {
  LineKind kind = LineKind::Blank;
  bool leadingBlank = false;
};

// Spaces and tabs are skipped (and flagged); '#' followed by more than three characters of
// which the first three are "EXT" is a tag, any other '#' a comment; anything else a URI.
LineClass classifyLine(TextSpan line);

}  // namespace orbel::abr
