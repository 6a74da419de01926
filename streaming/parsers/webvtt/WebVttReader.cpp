#include "parsers/webvtt/WebVttReader.h"

#include <limits>

namespace orbel::abr {

namespace {

// Seconds and milliseconds of "ss.ttt" (exactly two second digits with `twoDigits`); the
// fraction is cut at its first space and must have three digits.
bool readSecondsAndMilliseconds(const BufferCursor& text, bool twoDigits, int32_t& seconds,
                                int32_t& ms) {
  const ByteSplit s = splitAtByte(text, '.');
  ms = 0;
  if (s.found) {
    const BufferCursor fraction = splitAtByte(s.after, ' ').before;
    if (fraction.remaining() != 3 || !parseDecimal(fraction, ms)) return false;
  }
  if (s.before.remaining() == 0) return false;
  if (twoDigits && s.before.remaining() != 2) return false;
  return parseDecimal(s.before, seconds);
}

bool fitsMilliseconds(int64_t value) {
  return value >= std::numeric_limits<int32_t>::min() &&
         value <= std::numeric_limits<int32_t>::max();
}

}  // namespace

bool parseVttTimestamp(const BufferCursor& text, int32_t& ms) {
  ms = 0;
  if (findByte(text, '.') < 0) return false;
  const ByteSplit ab = splitAtByte(text, ':');
  const ByteSplit cd = splitAtByte(ab.after, ':');
  int32_t hours = 0;
  int32_t minutes = 0;
  int32_t seconds = 0;
  int32_t millis = 0;
  int64_t total = 0;
  if (!ab.found) {
    if (!readSecondsAndMilliseconds(text, false, seconds, millis)) return false;
    total = int64_t{seconds} * 1000 + millis;
  } else if (cd.after.remaining() != 0) {
    if (cd.before.remaining() != 2 || !parseDecimal(ab.before, hours) ||
        !parseDecimal(cd.before, minutes) ||
        !readSecondsAndMilliseconds(cd.after, true, seconds, millis) || uint32_t(minutes) > 59 ||
        uint32_t(seconds) > 59) {
      return false;
    }
    total = int64_t{hours} * 3600000 + int64_t{minutes} * 60000 + int64_t{seconds} * 1000 + millis;
  } else if (cd.before.remaining() != 0) {
    if (!parseDecimal(ab.before, minutes) ||
        !readSecondsAndMilliseconds(cd.before, true, seconds, millis) || uint32_t(minutes) > 59 ||
        uint32_t(seconds) > 59) {
      return false;
    }
    total = int64_t{minutes} * 60000 + int64_t{seconds} * 1000 + millis;
  } else {
    return false;
  }
  if (!fitsMilliseconds(total)) return false;
  ms = static_cast<int32_t>(total);
  return true;
}

bool WebVttReader::isWebVttHeader() const {
  if (text_.remaining() == 0) return false;
  BufferCursor rest = text_;
  const BufferCursor line = skipUtf8Bom(readLine(rest));
  if (!startsWithText(line, "WEBVTT")) return false;
  if (line.remaining() > 6) {
    const uint8_t seventh = byteAt(line, 6);
    return seventh == ' ' || seventh == '\t';
  }
  return true;
}

bool WebVttReader::startsWithAngleBracket() const {
  BufferCursor rest = text_;
  const BufferCursor line = skipUtf8Bom(readLine(rest));
  return line.remaining() != 0 && byteAt(line, 0) == '<';
}

bool WebVttReader::readTimestampMap(ClockTime& mpegts, int32_t& localMs) {
  for (LineRange range = LineRange::from(text_); !range.isEnd(); range.next()) {
    if (findText(range.line, "X-TIMESTAMP-MAP") < 0) continue;
    current_ = range;
    const BufferCursor value = afterByte(afterText(range.line, "X-TIMESTAMP-MAP"), '=');
    if (value.remaining() == 0) return false;
    const ByteSplit parts = splitAtByte(value, ',');
    BufferCursor m = afterText(parts.before, "MPEGTS");
    if (m.remaining() == 0) m = afterText(parts.after, "MPEGTS");
    if (m.remaining() != 0) {
      const std::string number = cursorToString(trimBlanks(afterByte(m, ':')));
      mpegts = ClockTime::fromPcr(parseDecimalU64(number), 0);
    }
    BufferCursor local = afterText(parts.before, "LOCAL");
    if (local.remaining() == 0) local = afterText(parts.after, "LOCAL");
    if (local.remaining() == 0) return false;
    return parseVttTimestamp(trimBlanks(afterByte(local, ':')), localMs);
  }
  return false;
}

bool WebVttReader::findFirstCueStart(int32_t& ms) const {
  bool inHeader = true;
  for (LineRange range = current_; !range.isEnd(); range.next()) {
    if (inHeader) {
      if (range.line.remaining() == 0) inHeader = false;
      continue;
    }
    const int64_t arrow = findText(range.line, "-->");
    if (arrow < 0) continue;
    const BufferCursor front = BufferCursor::window(range.line, uint64_t(arrow));
    if (findText(front, "NOTE") >= 0) continue;
    if (parseVttTimestamp(front, ms)) return true;
  }
  return false;
}

}  // namespace orbel::abr
