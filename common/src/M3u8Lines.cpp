#include "common/M3u8Lines.h"

namespace sentrava::m3u8 {

LineSplitter::LineSplitter(std::string_view text, LineRules rules)
    : text_(rules.nulEndsText ? text.substr(0, text.find('\0')) : text),
      skipByteOrderMark_(rules.skipByteOrderMark) {}

std::string_view LineSplitter::next() {
  const size_t size = text_.size();
  if (count_ == 0 && skipByteOrderMark_ && text_.substr(position_, 3) == "\xEF\xBB\xBF")
    position_ += 3;
  const size_t start = position_;
  while (position_ < size) {
    const char c = text_[position_];
    if (c == '\0' || c == '\n' || c == '\r') break;
    ++position_;
  }
  const std::string_view line = text_.substr(start, position_ - start);
  bool crSeen = false;
  bool lfSeen = false;
  while (position_ < size) {
    const char c = text_[position_];
    if (c == '\r' && !crSeen && !lfSeen) {
      crSeen = true;
    } else if (c == '\n' && !lfSeen) {
      lfSeen = true;
    } else if (c != '\0') {
      break;
    }
    ++position_;
  }
  ++count_;
  return line;
}

}  // namespace sentrava::m3u8
