#pragma once
// Cuts playlist bytes into lines: a UTF-8 byte-order mark before the first line is skipped;
// a line ends at LF, CR or NUL; then at most one CR (as the first terminator byte), at most
// one LF and any NULs are consumed. So CR LF is one terminator and LF CR starts an empty line.
// Also the classification of a line (blank, comment, tag, URI).

#include <cstddef>
#include <cstdint>

#include "base/TextSpan.h"

namespace orbel::abr {

class M3u8LineReader {
 public:
  M3u8LineReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool atEnd() const { return position_ >= size_; }
  TextSpan nextLine();
  uint32_t lineCount() const { return lineCount_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  uint32_t lineCount_ = 0;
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
