// Playlist bytes from outside cut into lines under both readers' rules: every line is a view
// into the text free of CR, LF and NUL, and what lies between two lines is one terminator (CR,
// LF and NUL bytes with at most one CR, at most one LF and no CR after the LF), so the lines
// and their terminators make up the whole text.
#include "common/M3u8Lines.h"

#include <cstdlib>
#include <string_view>

namespace {

using sentrava::m3u8::LineRules;
using sentrava::m3u8::LineSplitter;

void check(std::string_view text, LineRules rules) {
  if (rules.nulEndsText) text = text.substr(0, text.find('\0'));
  LineSplitter splitter(text, rules);
  size_t at = rules.skipByteOrderMark && text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  uint32_t lines = 0;
  while (!splitter.atEnd()) {
    const std::string_view line = splitter.next();
    if (++lines != splitter.count()) std::abort();
    if (line.data() != text.data() + at) std::abort();
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) std::abort();
    at += line.size();
    bool cr = false, lf = false;
    for (; at < text.size(); ++at) {
      const char c = text[at];
      if (c == '\r' && !cr && !lf) {
        cr = true;
      } else if (c == '\n' && !lf) {
        lf = true;
      } else if (c != '\0') {
        break;
      }
    }
  }
  if (at != text.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text, {.skipByteOrderMark = true, .nulEndsText = false});
  check(text, {.skipByteOrderMark = false, .nulEndsText = true});
  return 0;
}
