#pragma once
// The one line splitter of M3U8 playlists: the local server's playlist reader (csm/hls/) and
// the streaming engine's parser (streaming/parsers/hls/) both cut their bytes with it. A line
// ends at LF, CR or NUL; its terminator is then at most one CR (as its first byte), at most one
// LF and any NULs, so CR LF is one terminator and LF CR starts an empty line. Empty lines are
// returned; a reader that has no use for them skips them.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sentrava::m3u8 {

// The two readers differ on purpose in these; each is one choice.
struct LineRules {
  // A UTF-8 byte-order mark before the first line is skipped (the engine). Without it the mark
  // stays in the first line (the local server, whose first line must then begin "#EXTM3U").
  bool skipByteOrderMark = false;
  // The text ends at its first NUL byte (the local server reads its copy as a C string).
  // Without it a NUL ends a line as LF does.
  bool nulEndsText = false;
};

class LineSplitter {
 public:
  LineSplitter(std::string_view text, LineRules rules);

  bool atEnd() const { return position_ >= text_.size(); }
  // The next line without its terminator, a view into the text; an empty view at the end.
  std::string_view next();
  // The lines returned so far.
  uint32_t count() const { return count_; }

 private:
  std::string_view text_;
  bool skipByteOrderMark_;
  size_t position_ = 0;
  uint32_t count_ = 0;
};

}  // namespace sentrava::m3u8
