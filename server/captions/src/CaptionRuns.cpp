#include "server/captions/CaptionRuns.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace captions {

void writeCharacters(CaptionWindow& window, int32_t row, int32_t column, std::u16string_view text,
                     const PenAttributes& pen) {
  std::lock_guard hold(window.lock);
  if (!window.cells || window.rows <= 0 || window.columns <= 0) return;
  const int64_t count = int64_t(window.rows) * window.columns;
  const int64_t start = int64_t(row) * window.columns + column;
  if (row < 0 || column < 0) return;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int64_t at = start + int64_t(i);
    if (at >= count) break;
    auto& cell = window.cells[at];
    cell.character = text[i];
    cell.pen = pen;
    cell.valid = true;
  }
}

std::vector<TextRun> toTextRuns(CaptionWindow& window, bool perCharacter) {
  std::lock_guard hold(window.lock);
  std::vector<TextRun> runs;
  const int64_t count = int64_t(window.rows) * window.columns;
  if (!window.cells || window.rows <= 0 || window.columns <= 0 || count > kCaptionCellsPerBlock)
    return runs;
  for (int32_t r = 0; r < window.rows; ++r) {
    bool open = false;
    for (int32_t c = 0; c < window.columns; ++c) {
      const auto& cell = window.cells[int64_t(r) * window.columns + c];
      if (open && !perCharacter && cell.pen == runs.back().pen) {
        runs.back().text.push_back(char16_t(cell.character));
        continue;
      }
      TextRun run;
      run.row = r;
      run.firstColumn = c;
      run.text.push_back(char16_t(cell.character));
      run.pen = cell.pen;
      runs.push_back(std::move(run));
      open = true;
    }
  }
  return runs;
}

CaptionPosition computePosition(const CaptionWindow& window, int32_t videoWidth,
                                int32_t videoHeight) {
  const bool relative = window.relativePositioning;
  const float ratio = videoHeight != 0 ? float(videoWidth) / float(videoHeight) : 0.0f;
  const float horizontal = relative ? 100.0f : ratio > 1.37f ? 210.0f : 160.0f;
  const float vertical = relative ? 100.0f : 75.0f;
  CaptionPosition p;
  p.x = int32_t(float(videoWidth) / horizontal * float(uint32_t(window.anchorHorizontal)));
  p.y = int32_t(float(videoHeight) / vertical * float(uint32_t(window.anchorVertical)));
  const int32_t w = window.pixelWidth, h = window.pixelHeight;
  switch (window.anchorPoint % 3) {
    case 1: p.x = std::max(0, p.x - w / 2); break;
    case 2: p.x = std::max(0, p.x - w); break;
  }
  switch (window.anchorPoint / 3) {
    case 1: p.y = std::max(0, p.y - h / 2); break;
    case 2: p.y = std::max(0, p.y - h); break;
  }
  return p;
}

std::string formatHexColor(int32_t r, int32_t g, int32_t b) {
  if (r == kUnset || g == kUnset || b == kUnset) return {};
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", unsigned(r) & 255, unsigned(g) & 255,
                unsigned(b) & 255);
  return text;
}

bool isValidHexColor(std::string_view text) {
  if (text.empty()) return true;
  if (text.size() != 7 || text[0] != '#') return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

CaptionColor parseHexColor(std::string_view text) {
  if (text.empty()) return {kUnset, kUnset, kUnset, 0};
  std::string digits(text.substr(text[0] == '#' ? 1 : 0));
  const unsigned long v = std::strtoul(digits.c_str(), nullptr, 16);
  return {int32_t((v >> 16) & 255), int32_t((v >> 8) & 255), int32_t(v & 255), 0};
}

float opacityToFloat(int32_t alpha) { return alpha == kUnset ? -1.0f : float(alpha) / 255.0f; }

bool isValidOpacityFloat(float value) {
  return value == -1.0f || (value >= 0.0f && value <= 1.0f);
}

int32_t floatToOpacity(float value) {
  return value == -1.0f ? kUnset : int32_t(value * 255.0f + 0.5f);
}

bool isValidEdgeSetting(int32_t value) { return value >= 0 && value <= 5; }

CaptionColor mergeColorOverride(const CaptionColor& user, const CaptionColor& window) {
  CaptionColor out;
  const bool userUnset = user.red == kUnset || user.green == kUnset || user.blue == kUnset;
  const CaptionColor& rgb = userUnset ? window : user;
  out.red = rgb.red;
  out.green = rgb.green;
  out.blue = rgb.blue;
  out.alpha = user.alpha == kUnset ? window.alpha : user.alpha;
  return out;
}

int32_t effectiveEdgeType(int32_t userSetting, int32_t penEdgeType) {
  if (userSetting != 0) return userSetting;
  return std::min(penEdgeType + 1, 5);
}

CaptionColor contrastEdgeColor(const CaptionColor& color) {
  const double luma = 0.299 * color.red + 0.587 * color.green + 0.114 * color.blue;
  if (luma > 29) return {1, 1, 1, color.alpha};
  return {210, 210, 210, color.alpha};
}

}  // namespace captions
