// Playlist bytes from outside cut into lines under both readers' rules: every line is a view
// into the text free of CR, LF and NUL, and what lies between two lines is one terminator (CR,
// LF and NUL bytes with at most one CR, at most one LF and no CR after the LF, which the next
// byte could not extend), so the lines and their terminators make up the whole text.
#include "common/M3u8Lines.h"

#include <cstdlib>
#include <string_view>

namespace {

using sentrava::m3u8::LineRules;
using sentrava::m3u8::LineSplitter;

// The bytes from `from` to `to` are one whole terminator: CR, LF and NUL only, at most one CR
// and one LF, the CR before the LF, and the byte at `to` could not have been taken into it.
bool isWholeTerminator(std::string_view text, size_t from, size_t to) {
  const std::string_view gap = text.substr(from, to - from);
  if (gap.find_first_not_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
  const size_t cr = gap.find('\r'), lf = gap.find('\n');
  if (cr != gap.rfind('\r') || lf != gap.rfind('\n')) return false;
  if (cr != std::string_view::npos && lf != std::string_view::npos && cr > lf) return false;
  if (to == text.size()) return true;
  const bool hasCr = cr != std::string_view::npos, hasLf = lf != std::string_view::npos;
  const char next = text[to];
  return next != '\0' && !(next == '\n' && !hasLf) && !(next == '\r' && !hasCr && !hasLf);
}

void check(std::string_view text, LineRules rules) {
  if (rules.nulEndsText) text = text.substr(0, text.find('\0'));
  LineSplitter splitter(text, rules);
  const size_t start = rules.skipByteOrderMark && text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  uint32_t lines = 0;
  size_t lineEnd = 0;
  while (!splitter.atEnd()) {
    const std::string_view line = splitter.next();
    if (++lines != splitter.count()) std::abort();
    const size_t at = static_cast<size_t>(line.data() - text.data());
    if (lines == 1 ? at != start : !isWholeTerminator(text, lineEnd, at)) std::abort();
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) std::abort();
    lineEnd = at + line.size();
  }
  if (lines > 0 && !isWholeTerminator(text, lineEnd, text.size())) std::abort();
  if (lines == 0 && !text.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text, {.skipByteOrderMark = true, .nulEndsText = false});
  check(text, {.skipByteOrderMark = false, .nulEndsText = true});
  return 0;
}
