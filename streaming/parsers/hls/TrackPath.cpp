#include "parsers/hls/TrackPath.h"

#include "parsers/hls/VariantRecord.h"
#include "base/TextSpan.h"

namespace orbel::abr {

namespace {

constexpr std::string_view kBitrate = "Bitrate";
constexpr std::string_view kMedia = "Media";

// Component `index` (from 0) of a path split at "/": after the index-th "/" up to the next
// one or the end. `found` is false when the path has fewer separators.
std::string_view component(std::string_view path, int index, bool& found) {
  size_t from = 0;
  for (int i = 0; i < index; ++i) {
    const size_t slash = path.find('/', from);
    if (slash == std::string_view::npos) {
      found = false;
      return {};
    }
    from = slash + 1;
  }
  found = true;
  const size_t end = path.find('/', from);
  return path.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
}

// An optional sign, then digits, into 32 bits; 0 for anything else or an overflow.
int32_t toInt32(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return 0;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + (text[i] - '0');
    if (value > (negative ? 2147483648LL : 2147483647LL)) return 0;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace

std::string bitratePath(int64_t bandwidth) {
  std::string path(kBitrate);
  path += '/';
  path += std::to_string(bandwidth);
  return path;
}

std::string bitratePathOf(const VariantRecord& record) { return bitratePath(record.bandwidth); }

bool isBitratePath(std::string_view path) { return path.substr(0, kBitrate.size()) == kBitrate; }
bool isMediaPath(std::string_view path) { return path.substr(0, kMedia.size()) == kMedia; }

int64_t trackPathBitrate(std::string_view path) {
  std::string_view number;
  if (isBitratePath(path)) {
    const size_t slash = path.find('/');
    if (slash == std::string_view::npos) return 0;
    number = path.substr(slash + 1);
  } else if (isMediaPath(path)) {
    bool found = false;
    number = component(path, 4, found);
    if (!found) return 0;
  } else {
    return 0;
  }
  return number.empty() ? 0 : toInt32(number);
}

std::string_view trackPathIndexText(std::string_view path) {
  if (!isMediaPath(path)) return {};
  bool found = false;
  const std::string_view text = component(path, 3, found);
  return found ? text : std::string_view();
}

uint16_t trackPathIndex(std::string_view path) {
  const std::string_view text = trackPathIndexText(path);
  return text.empty() ? 0 : static_cast<uint16_t>(toInt32(text));
}

std::string_view trackPathTail(std::string_view path) {
  if (!isMediaPath(path)) return {};
  bool found = false;
  const std::string_view text = component(path, 5, found);
  return found ? text : std::string_view();
}

}  // namespace orbel::abr
