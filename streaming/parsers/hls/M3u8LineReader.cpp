#include "parsers/hls/M3u8LineReader.h"

namespace orbel::abr {

TextSpan M3u8LineReader::nextLine() {
  if (lineCount_ == 0 && size_ - position_ >= 3 && position_ < size_ && data_[position_] == 0xEF &&
      data_[position_ + 1] == 0xBB && data_[position_ + 2] == 0xBF) {
    position_ += 3;
  }
  const size_t start = position_;
  while (position_ < size_) {
    const uint8_t c = data_[position_];
    if (c == 0 || c == '\n' || c == '\r') break;
    ++position_;
  }
  const auto* text = reinterpret_cast<const char*>(data_) + start;
  const TextSpan line(text, static_cast<uint32_t>(position_ - start));
  bool crSeen = false;
  bool lfSeen = false;
  while (position_ < size_) {
    const uint8_t c = data_[position_];
    if (c == '\r' && !crSeen && !lfSeen) {
      crSeen = true;
    } else if (c == '\n' && !lfSeen) {
      lfSeen = true;
    } else if (c != 0) {
      break;
    }
    ++position_;
  }
  ++lineCount_;
  return line;
}

LineClass classifyLine(TextSpan line) {
  LineClass result;
  for (uint32_t i = 0; i < line.length(); ++i) {
    const char c = line.data()[i];
    if (c == ' ' || c == '\t') {
      result.leadingBlank = true;
      continue;
    }
    if (c == '#') {
      const TextSpan rest = line.sub(line.at(i + 1), nullptr);
      result.kind = rest.length() > 3 && rest.view().substr(0, 3) == "EXT" ? LineKind::Tag
                                                                           : LineKind::Comment;
    } else {
      result.kind = LineKind::Uri;
    }
    return result;
  }
  return result;
}

}  // namespace orbel::abr
