#include "parsers/hls/M3u8LineReader.h"

namespace orbel::abr {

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
