#include "server/captions/SubtitleWindow.h"

#include <algorithm>
#include <climits>

namespace sp = sentrava::platform;
namespace text = sentrava::platform::text;

namespace captions {

namespace {

constexpr std::size_t kFontCacheSize = 10;
constexpr int kGridColumns = 32;
constexpr int kGridRows = 15;
constexpr int kMeasurePoints = 10;

// MulDiv as the system rounds it: a * b / c to the nearest, halves away from zero.
int32_t mulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  const int64_t p = int64_t(a) * b;
  const int64_t q = (p >= 0 ? p + c / 2 : p - c / 2) / c;
  return int32_t(q);
}

text::TextColor colorOf(const CaptionColor& c) { return {c.red, c.green, c.blue}; }

// A drawn pixel must not be 0, which the alpha step reads as untouched.
CaptionColor visibleBlack(CaptionColor c) {
  if (c.red == 0 && c.green == 0 && c.blue == 0) c.red = c.green = c.blue = 1;
  return c;
}

// Clears the alpha byte of the rectangle's pixels: the text is measured against its own
// colour only, as if drawn over black.
void clearAlpha(LayeredSurface& surface, const Rect& r) {
  uint32_t* pixels = surface.pixels();
  if (!pixels) return;
  const int x0 = std::max(0, r.left), y0 = std::max(0, r.top);
  const int width = surface.width();
  const int x1 = std::min(width, r.right), y1 = std::min(surface.height(), r.bottom);
  for (int y = y0; y < y1; ++y) {
    uint32_t* row = pixels + size_t(y) * width;
    for (int x = x0; x < x1; ++x) row[x] &= 0x00FFFFFFu;
  }
}

// What the finished pictures of all runs may hold together.
constexpr std::size_t kCellPictureBytes = 16u << 20;

bool liesInside(const LayeredSurface& surface, const Rect& r) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
         r.right <= surface.width() && r.bottom <= surface.height();
}

// Whether nothing was drawn in the rectangle yet (it lies inside the surface).
bool untouched(const LayeredSurface& surface, const Rect& r) {
  const uint32_t* pixels = surface.pixels();
  const size_t stride = size_t(surface.width());
  const int width = r.right - r.left;
  for (int y = r.top; y < r.bottom; ++y) {
    const uint32_t* row = pixels + size_t(y) * stride + r.left;
    uint32_t any = 0;
    for (int x = 0; x < width; ++x) any |= row[x];
    if (any != 0) return false;
  }
  return true;
}

// The box of the rectangle's non-zero pixels, within the rectangle (empty when there are
// none); the rectangle lies inside the surface.
Rect inkBox(const LayeredSurface& surface, const Rect& r) {
  const uint32_t* pixels = surface.pixels();
  const size_t stride = size_t(surface.width());
  int left = r.right, right = r.left, top = r.bottom, bottom = r.top;
  for (int y = r.top; y < r.bottom; ++y) {
    const uint32_t* row = pixels + size_t(y) * stride;
    int x = r.left;
    while (x < r.right && row[x] == 0) ++x;
    if (x == r.right) continue;
    int last = r.right - 1;
    while (row[last] == 0) --last;
    left = std::min(left, x), right = std::max(right, last + 1);
    top = std::min(top, y), bottom = y + 1;
  }
  if (left >= right) return Rect();
  return Rect(left - r.left, top - r.top, right - r.left, bottom - r.top);
}

// Copies the rectangle's pixels out of the surface (`out` made anew) or back in.
void copyRect(LayeredSurface& surface, const Rect& r, std::vector<uint32_t>& out, bool in) {
  uint32_t* pixels = surface.pixels();
  const size_t stride = size_t(surface.width());
  const int width = r.right - r.left;
  if (!in) {
    out.clear();
    out.reserve(size_t(width) * (r.bottom - r.top));
  }
  for (int y = r.top; y < r.bottom; ++y) {
    uint32_t* row = pixels + size_t(y) * stride + r.left;
    if (in) std::copy_n(out.data() + size_t(y - r.top) * width, width, row);
    else out.insert(out.end(), row, row + width);
  }
}

Rect shifted(const Rect& r, int dx, int dy) {
  return Rect(r.left + dx, r.top + dy, r.right + dx, r.bottom + dy);
}

bool overlaps(const Rect& a, const Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

template <class T>
void appendBytes(std::string& key, const T& value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

text::TextRect moved(const Rect& r, int dx, int dy) {
  return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

}  // namespace

CaptionWindowPicture& pictureOf(CaptionWindow& window) {
  if (!window.surface) window.surface = std::make_shared<CaptionWindowPicture>();
  return *static_cast<CaptionWindowPicture*>(window.surface.get());
}

namespace {
// The picture record when the window has one (no new one is made).
CaptionWindowPicture* existingPicture(CaptionWindow& window) {
  return static_cast<CaptionWindowPicture*>(window.surface.get());
}
}  // namespace

SubtitleWindow::SubtitleWindow(const SubtitleWindowOptions& options)
    : options_(options), set_(std::make_shared<CaptionWindowSet>()) {
  set_->resetAll();
  setMargins(0, 0);
}

SubtitleWindow::~SubtitleWindow() {
  std::lock_guard hold(lock_);
  fontCache_.clear();
  popup_.reset();
}

std::shared_ptr<SubtitleWindow> createSubtitleWindow(const SubtitleWindowOptions& options) {
  return std::make_shared<SubtitleWindow>(options);
}

sp::WindowHandle SubtitleWindow::createWindow() {
  std::lock_guard hold(lock_);
  if (!popup_) {
    sp::OwnWindowOptions o;
    o.className = "SentravaCaptionWindow";
    o.title = "Subtitle window";
    o.clickThrough = true;
    o.inMemory = options_.inMemory;
    popup_ = sp::OwnWindow::create(o, [](sp::OwnWindow&, const sp::WindowEvent&) -> int64_t {
      return 0;
    });
  }
  return popup_ ? popup_->handle() : sp::kNoWindow;
}

void SubtitleWindow::push(const sp::Point* position) {
  if (!popup_) return;
  popup_->processPending();  // the popup takes no input: its events are only drained
  surfaceA_.updateLayeredWindow(popup_.get(), position);
}

void SubtitleWindow::show() {
  std::lock_guard hold(lock_);
  if (!popup_) return;
  popup_->show(false);
  push(nullptr);
}

void SubtitleWindow::hide() {
  std::lock_guard hold(lock_);
  if (popup_) popup_->hide();
}

// --- settings ------------------------------------------------------------------------------

void SubtitleWindow::setGridMode(bool on) {
  std::lock_guard hold(lock_);
  gridMode_ = on;
}
void SubtitleWindow::setMargins(int32_t horizontal, int32_t vertical) {
  std::lock_guard hold(lock_);
  marginH_ = horizontal;
  marginV_ = vertical;
}
void SubtitleWindow::setPlainMode(bool on) {
  std::lock_guard hold(lock_);
  plainMode_ = on;
}
int32_t SubtitleWindow::verticalLayout() {
  std::lock_guard hold(lock_);
  return verticalLayout_;
}
void SubtitleWindow::setVerticalLayout(int32_t mode) {
  std::lock_guard hold(lock_);
  if (uint32_t(mode) <= 2) verticalLayout_ = mode;
}
int32_t SubtitleWindow::verticalOffset() {
  std::lock_guard hold(lock_);
  return verticalOffset_;
}
void SubtitleWindow::setVerticalOffset(int32_t percent) {
  std::lock_guard hold(lock_);
  if (uint32_t(percent) <= 100) verticalOffset_ = percent;
}

void SubtitleWindow::setColorText(CaptionColor& color, const std::string& text) {
  const CaptionColor parsed = parseHexColor(text);
  color.red = parsed.red;
  color.green = parsed.green;
  color.blue = parsed.blue;
}

std::string SubtitleWindow::textColor() {
  std::lock_guard hold(lock_);
  return formatHexColor(userText_.red, userText_.green, userText_.blue);
}
void SubtitleWindow::setTextColor(std::string text) {
  std::lock_guard hold(lock_);
  if (!isValidHexColor(text)) return;
  if (text == "#000000") text = "#010101";  // black text must stay visible after the alpha step
  setColorText(userText_, text);
}
float SubtitleWindow::textOpacity() {
  std::lock_guard hold(lock_);
  return opacityToFloat(userText_.alpha);
}
void SubtitleWindow::setTextOpacity(float value) {
  std::lock_guard hold(lock_);
  if (isValidOpacityFloat(value)) userText_.alpha = floatToOpacity(value);
}
std::string SubtitleWindow::backgroundColor() {
  std::lock_guard hold(lock_);
  return formatHexColor(userBackground_.red, userBackground_.green, userBackground_.blue);
}
void SubtitleWindow::setBackgroundColor(std::string text) {
  std::lock_guard hold(lock_);
  if (isValidHexColor(text)) setColorText(userBackground_, text);
}
float SubtitleWindow::backgroundOpacity() {
  std::lock_guard hold(lock_);
  return opacityToFloat(userBackground_.alpha);
}
void SubtitleWindow::setBackgroundOpacity(float value) {
  std::lock_guard hold(lock_);
  if (isValidOpacityFloat(value)) userBackground_.alpha = floatToOpacity(value);
}
std::string SubtitleWindow::windowColor() {
  std::lock_guard hold(lock_);
  return formatHexColor(userWindow_.red, userWindow_.green, userWindow_.blue);
}
void SubtitleWindow::setWindowColor(std::string text) {
  std::lock_guard hold(lock_);
  if (isValidHexColor(text)) setColorText(userWindow_, text);
}
float SubtitleWindow::windowOpacity() {
  std::lock_guard hold(lock_);
  return opacityToFloat(userWindow_.alpha);
}
void SubtitleWindow::setWindowOpacity(float value) {
  std::lock_guard hold(lock_);
  if (isValidOpacityFloat(value)) userWindow_.alpha = floatToOpacity(value);
}
int32_t SubtitleWindow::edge() {
  std::lock_guard hold(lock_);
  return userEdge_;
}
void SubtitleWindow::setEdge(int32_t value) {
  std::lock_guard hold(lock_);
  if (isValidEdgeSetting(value)) userEdge_ = value;
}

std::vector<std::string> SubtitleWindow::fontList() {
  std::lock_guard hold(lock_);
  fontList_ = text::scalableFamilies();
  return fontList_;
}

bool SubtitleWindow::knownFamily(const std::string& name) {
  if (fontList_.empty()) fontList();
  return std::find(fontList_.begin(), fontList_.end(), name) != fontList_.end();
}

std::string SubtitleWindow::fontName() {
  std::lock_guard hold(lock_);
  return userFont_;
}
void SubtitleWindow::setFontName(std::string name) {
  std::lock_guard hold(lock_);
  if (name.empty()) {
    userFont_.clear();
    return;
  }
  userFont_ = knownFamily(name) ? name : kDefaultFaces[0];
}
std::string SubtitleWindow::styleFontName(uint32_t index) {
  std::lock_guard hold(lock_);
  if (index > 7) return {};
  return styleFonts_[index].empty() ? kDefaultFaces[index] : styleFonts_[index];
}
void SubtitleWindow::setStyleFontName(uint32_t index, std::string name) {
  std::lock_guard hold(lock_);
  if (index > 7) return;
  if (name.empty()) {
    styleFonts_[index].clear();
    return;
  }
  styleFonts_[index] = knownFamily(name) ? name : kDefaultFaces[index];
}
int32_t SubtitleWindow::fontSize() {
  std::lock_guard hold(lock_);
  return fontSize_;
}
void SubtitleWindow::setFontSize(int32_t value) {
  std::lock_guard hold(lock_);
  if (value > 0 || value == -1) fontSize_ = value;
}

// --- fonts ---------------------------------------------------------------------------------

std::string SubtitleWindow::faceFor(int32_t fontStyle) {
  std::lock_guard hold(lock_);
  const std::size_t index = std::size_t(std::clamp(fontStyle, 0, 7));
  if (!userFont_.empty()) return userFont_;
  if (!styleFonts_[index].empty()) return styleFonts_[index];
  if (gridMode_) return kDefaultFaces[1];
  return kDefaultFaces[index];
}

const std::array<text::TextExtent, 4>& SubtitleWindow::measureFace(const std::string& face) {
  std::lock_guard hold(lock_);
  auto found = glyphMetrics_.find(face);
  if (found != glyphMetrics_.end()) return found->second;
  std::array<text::TextExtent, 4> extents{};
  const int pixels = mulDiv(kMeasurePoints, kScreenDpi, 72);
  const std::string family = face.substr(0, 31);
  for (int v = 0; v < 4; ++v) {
    auto font = text::Font::create({family, pixels, v >= 2, v % 2 == 1});
    if (font) extents[v] = text::measureText(*font, u"W");
  }
  return glyphMetrics_.emplace(face, extents).first->second;
}

int32_t SubtitleWindow::pointSizeFor(const std::string& face, int32_t penSize, int32_t width,
                                     int32_t height, bool bold, bool italic, int32_t& cellWidth,
                                     int32_t& cellHeight) {
  std::lock_guard hold(lock_);
  const text::TextExtent e = measureFace(face)[(bold ? 2 : 0) + (italic ? 1 : 0)];
  if (e.width <= 0 || e.height <= 0) {  // a face that measured nothing
    cellWidth = cellHeight = 0;
    return 0;
  }
  const int32_t byWidth = (width - 2 * marginH_) * 10 / (e.width * kGridColumns);
  const int32_t byHeight = (height - 2 * marginV_) * 10 / (e.height * kGridRows);
  int32_t points = std::min(byWidth, byHeight);
  cellWidth = points * e.width / 10;
  cellHeight = e.height * points / 10;
  if (fontSize_ >= 1) {
    points = points * fontSize_ / 100;
  } else if (fontSize_ == -1) {
    if (penSize == 0) points = int32_t(points * 0.75);
    if (penSize == 2) points = int32_t(points * 1.25);
  }
  return points;
}

std::shared_ptr<text::Font> SubtitleWindow::fontFor(const std::string& face, int32_t points,
                                                    bool bold, bool italic) {
  std::lock_guard hold(lock_);
  const text::FontRequest request{face.substr(0, 31), mulDiv(points, kScreenDpi, 72), bold,
                                  italic};
  for (auto it = fontCache_.begin(); it != fontCache_.end(); ++it)
    if (*it && (*it)->request() == request) {
      fontCache_.splice(fontCache_.end(), fontCache_, it);
      return fontCache_.back();
    }
  if (fontCache_.size() >= kFontCacheSize) fontCache_.pop_front();
  fontCache_.push_back(text::Font::create(request));
  return fontCache_.back();
}

std::shared_ptr<text::Font> SubtitleWindow::fontForPen(const PenAttributes& pen, int32_t width,
                                                       int32_t height) {
  std::lock_guard hold(lock_);
  const std::string face = faceFor(pen.fontStyle);
  int32_t cw = 0, ch = 0;
  const int32_t points = pointSizeFor(face, pen.penSize, width, height, pen.bold, pen.italics, cw, ch);
  return fontFor(face, points, pen.bold, pen.italics);
}

// --- rendering -----------------------------------------------------------------------------

void SubtitleWindow::renderWindow(CaptionWindow& window, int32_t left, int32_t top,
                                  int32_t right, int32_t bottom) {
  std::lock_guard hold(lock_);
  renders_.fetch_add(1, std::memory_order_relaxed);
  if (!window.defined) {
    if (CaptionWindowPicture* picture = existingPicture(window)) picture->surface.release();
    return;
  }
  const int32_t W = right - left, H = bottom - top;
  const bool perCharacter = gridMode_ || window.printDirection == 2 || window.printDirection == 3;
  const bool vertical = window.printDirection == 2 || window.printDirection == 3;
  std::vector<TextRun> runs = toTextRuns(window, perCharacter);

  int32_t cellWidth = 0, cellHeight = 0;
  if (perCharacter)
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const TextRun& run = runs[i];
      int32_t cw = 0, ch = 0;
      if (i > 0 && run.pen == runs[i - 1].pen) continue;  // the same pen gives the same cell
      pointSizeFor(faceFor(run.pen.fontStyle), run.pen.penSize, W, H, run.pen.bold,
                   run.pen.italics, cw, ch);
      const bool keepWidth = vertical && cellWidth > 0 && !run.text.empty() && run.text[0] == 0;
      if (!keepWidth) cellWidth = std::max(cellWidth, cw);
      cellHeight = std::max(cellHeight, ch);
    }

  // Within the pass each pen's font is found once and each text measured once per font.
  std::vector<std::pair<PenAttributes, std::shared_ptr<text::Font>>> penFonts;
  auto penFont = [&](const PenAttributes& pen) {
    for (const auto& [known, font] : penFonts)
      if (known == pen) return font;
    penFonts.emplace_back(pen, fontForPen(pen, W, H));
    return penFonts.back().second;
  };
  // The distinct texts of each font are laid out together, once (a batch, each text shaped on
  // its own); a font whose texts cannot be batched measures and draws each text alone.
  struct FontTexts {
    const text::Font* font;
    std::map<std::u16string, std::size_t> index;
    std::unique_ptr<text::TextBatch> batch;
  };
  std::vector<FontTexts> fontTexts;
  // Per run: its font's entry (-1 without a font) and the number of its text there.
  std::vector<std::pair<int, std::size_t>> runTexts(runs.size(), {-1, 0});
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto font = penFont(runs[i].pen);
    if (!font) continue;
    auto known = std::find_if(fontTexts.begin(), fontTexts.end(),
                              [&](const FontTexts& f) { return f.font == font.get(); });
    if (known == fontTexts.end()) known = fontTexts.insert(fontTexts.end(), {font.get(), {}, {}});
    runTexts[i] = {int(known - fontTexts.begin()),
                   known->index.try_emplace(runs[i].text, known->index.size()).first->second};
  }
  for (FontTexts& f : fontTexts) {
    std::vector<std::u16string_view> texts(f.index.size());
    for (const auto& [t, i] : f.index) texts[i] = t;
    f.batch = text::TextBatch::create(*f.font, texts);
  }
  // The batch that holds the run's text, or null.
  auto batchOf = [&](std::size_t run) -> const text::TextBatch* {
    const int f = runTexts[run].first;
    return f >= 0 ? fontTexts[std::size_t(f)].batch.get() : nullptr;
  };
  std::map<std::pair<const text::Font*, std::u16string>, text::TextExtent> extents;
  auto extentOf = [&](std::size_t run, const std::shared_ptr<text::Font>& font) {
    if (!font) return text::TextExtent{};
    if (const text::TextBatch* batch = batchOf(run)) return batch->extent(runTexts[run].second);
    auto [it, fresh] = extents.try_emplace({font.get(), runs[run].text});
    if (fresh) it->second = text::measureText(*font, runs[run].text);
    return it->second;
  };

  const int32_t rows = std::max(0, window.rows), columns = std::max(0, window.columns);
  std::vector<int32_t> columnTop(std::size_t(columns), -1), columnBottom(std::size_t(columns), -1);
  int32_t contentWidth = 0, rowTop = 0;
  std::size_t next = 0;
  for (int32_t r = 0; r < rows; ++r) {
    int32_t x = 0, rowHeight = 0;
    for (; next < runs.size() && runs[next].row == r; ++next) {
      TextRun& run = runs[next];
      const text::TextExtent e = extentOf(next, penFont(run.pen));
      const int32_t advance = perCharacter ? cellWidth : e.width;
      if (!run.text.empty() && run.text[0] == 0) {
        run.rect = Rect();
      } else {
        run.rect = Rect(x, rowTop, x + advance, rowTop + e.height);
        const std::size_t c = std::size_t(run.firstColumn);
        if (c < columnTop.size()) {
          columnTop[c] = columnTop[c] < 0 ? run.rect.top : std::min(columnTop[c], run.rect.top);
          columnBottom[c] = std::max(columnBottom[c], run.rect.bottom);
        }
      }
      x += advance;
      rowHeight = std::max(rowHeight, e.height);
    }
    contentWidth = std::max(contentWidth, x);
    rowTop += rowHeight;
  }
  int32_t contentHeight = rowTop;
  if (perCharacter) {
    contentWidth = columns * cellWidth;
    contentHeight = rows * cellHeight;
  }
  window.pixelWidth = contentWidth + 2 * marginH_;
  window.pixelHeight = contentHeight + 2 * marginV_;
  CaptionWindowPicture& picture = pictureOf(window);
  LayeredSurface& surface = picture.surface;
  const CaptionColor fill = mergeColorOverride(userWindow_, window.fillColor);
  // When nothing is drawn under the text (no fill, border or background), the picture is the
  // text's own: the scratch picture becomes the window's (composing it over a transparent
  // picture gives the same words).
  bool drawsUnder = fill.alpha != 0 || window.borderType != 0;
  for (const TextRun& run : runs)
    drawsUnder = drawsUnder || mergeColorOverride(userBackground_, run.pen.background).alpha != 0;
  if (drawsUnder) surface.create(nullptr, window.pixelWidth, window.pixelHeight);
  LayeredSurface& scratch = scratch_;  // kept from render to render, made transparent
  scratch.create(nullptr, window.pixelWidth, window.pixelHeight);

  CaptionPosition p;
  if (gridMode_) {
    p = computePosition(window, kGridColumns * cellWidth, kGridRows * cellHeight);
    p.x += (W - kGridColumns * cellWidth) / 2;
    p.y += (H - kGridRows * cellHeight) / 2;
  } else {
    p = computePosition(window, W, H);
  }
  picture.x = p.x;
  picture.y = p.y;
  picture.laidOutY = p.y;

  if (fill.alpha != 0) surface.fill(fill.red, fill.green, fill.blue, fill.alpha);
  if (window.borderType != 0)
    surface.fillBorder(window.borderColor.red, window.borderColor.green, window.borderColor.blue,
                       window.borderColor.alpha, 1);

  if (scratch.isCreated()) {
    text::TextPainter painter(scratch.pixels(), scratch.width(), scratch.height(), scratch.width());
    const int32_t width = window.pixelWidth, height = window.pixelHeight;
    // What the runs drew into the scratch picture so far (transparent before the first): a
    // rectangle none of them met is untouched without reading its pixels.
    std::vector<Rect> drawn;
    drawn.reserve(runs.size());
    auto untouchedSoFar = [&](const Rect& r) {
      for (const Rect& d : drawn)
        if (overlaps(d, r)) return untouched(scratch, r);
      return true;
    };
    for (std::size_t runIndex = 0; runIndex < runs.size(); ++runIndex) {
      TextRun& run = runs[runIndex];
      const std::size_t col = std::size_t(std::max(0, run.firstColumn));
      const int32_t top = col < columnTop.size() && columnTop[col] >= 0 ? columnTop[col] : 0;
      const int32_t bottomOf =
          col < columnBottom.size() && columnBottom[col] >= 0 ? columnBottom[col] : 0;
      int32_t dx = 0, dy = 0;
      const int32_t dir = window.printDirection;
      switch (window.justify) {
        case 0:
        case 3:
          dx = dir == 1 ? width - run.rect.right : 0;
          dy = dir == 3 ? height - bottomOf : 0;
          break;
        case 1:
          dx = dir == 0 ? width - run.rect.right : dir == 1 ? -run.rect.left : 0;
          dy = dir == 2 ? height - bottomOf : dir == 3 ? -top : 0;
          break;
        case 2:
          dx = dir == 0   ? (width - run.rect.right) / 2
               : dir == 1 ? (width - run.rect.right + run.rect.left) / 2 - run.rect.left
                          : 0;
          dy = dir == 2 ? (height - bottomOf) / 2 : dir == 3 ? -(top / 2) : 0;
          break;
        default: break;
      }
      Rect rect = run.rect;
      rect += Rect(marginH_ + dx, marginV_ + dy, marginH_ + dx, marginV_ + dy);

      CaptionColor background = mergeColorOverride(userBackground_, run.pen.background);
      if (background.alpha != 0) {
        if (plainMode_) background = {0, 0, 0, 255};
        surface.fillRect(rect.left, rect.top, rect.right, rect.bottom, background.red,
                         background.green, background.blue, background.alpha, true);
      }
      CaptionColor textColor = mergeColorOverride(userText_, run.pen.foreground);
      if (textColor.alpha == 0) continue;
      if (plainMode_) textColor = {255, 255, 255, 255};
      auto font = penFont(run.pen);
      if (!font) continue;
      textColor = visibleBlack(textColor);
      const int32_t edgeType = effectiveEdgeType(userEdge_, run.pen.edgeType);
      CaptionColor edgeColor;
      if (userEdge_ == 0) {
        edgeColor = visibleBlack(run.pen.edge);
      } else if (edgeType != 1) {
        edgeColor = contrastEdgeColor(textColor);
        edgeColor.alpha = textColor.alpha;
      }
      const bool centre = gridMode_;
      Rect at = rect;
      // A drawing that stays inside its rectangle (no shadow, raised or depressed edge, no
      // underline) into a rectangle nothing was drawn in yet comes out the same wherever it
      // is: its finished picture is kept and copied in when the same run comes again.
      const bool keepable = edgeType != 2 && edgeType != 3 && edgeType != 5 &&
                            !run.pen.underline && liesInside(scratch, at) && untouchedSoFar(at);
      std::string key;
      if (keepable) {
        const text::FontRequest& request = font->request();
        key.reserve(64 + request.family.size() + run.text.size() * 2);
        for (int32_t v : {request.pixelHeight, int32_t(request.bold), int32_t(request.italic),
                          edgeType, at.right - at.left, at.bottom - at.top, int32_t(centre)})
          appendBytes(key, v);
        for (const CaptionColor& c : {textColor, edgeColor})
          for (int32_t v : {c.red, c.green, c.blue, c.alpha}) appendBytes(key, v);
        appendBytes(key, request.family.size());
        key += request.family;
        key.append(reinterpret_cast<const char*>(run.text.data()), run.text.size() * 2);
        auto found = cellPictures_.find(key);
        if (found != cellPictures_.end()) {
          KeptPicture& kept = found->second;  // the rest of the rectangle is transparent
          if (kept.ink.left < kept.ink.right)
            copyRect(scratch, shifted(kept.ink, at.left, at.top), kept.pixels, true);
          drawn.push_back(at);
          continue;
        }
      }
      const text::TextBatch* batch = batchOf(runIndex);
      const std::size_t textIndex = runTexts[runIndex].second;
      auto drawRun = [&](const text::TextRect& r, const CaptionColor& c) {
        if (batch) painter.drawText(*batch, textIndex, r, colorOf(c), centre);
        else painter.drawText(*font, run.text, r, colorOf(c), centre);
      };
      switch (edgeType) {
        case 5:
          drawRun(moved(at, 3, 2), edgeColor);
          break;
        case 3:
          for (int ex = 3; ex >= 1; --ex)
            for (int ey = 2; ey >= 1; --ey)
              drawRun(moved(at, ex, ey), edgeColor);
          break;
        case 2:
          at += Rect(3, 2, 3, 2);
          for (int ex = 3; ex >= 1; --ex)
            for (int ey = 2; ey >= 1; --ey)
              drawRun(moved(at, -ex, -ey), edgeColor);
          break;
        default: break;
      }
      const text::TextRect main = moved(at, 0, 0);
      if (edgeType == 4 && batch)
        painter.drawOutlinedText(*batch, textIndex, main, colorOf(textColor), colorOf(edgeColor),
                                 centre);
      else if (edgeType == 4)
        painter.drawOutlinedText(*font, run.text, main, colorOf(textColor), colorOf(edgeColor),
                                 centre);
      else
        drawRun(main, textColor);
      laidOutText_ = painter.lastLayoutText();
      if (run.pen.underline) {
        const int h = font->height(), y = at.top + font->ascent() + h / 9;
        painter.drawLine(at.left, at.right, y, h / 18, colorOf(textColor));
        drawn.push_back(Rect(at.left, y, at.right, y + std::max(1, h / 18)));
      }
      Rect keyed = at;
      if (edgeType == 2) keyed = Rect(at.left - 3, at.top - 2, at.right, at.bottom);
      if (edgeType == 3 || edgeType == 5) keyed = Rect(at.left, at.top, at.right + 3, at.bottom + 2);
      drawn.push_back(keyed);  // the text, its edges and shadows lie inside
      clearAlpha(scratch, keyed);
      if (edgeType == 1)
        scratch.applyColorKeyAlpha(keyed.left, keyed.top, keyed.right, keyed.bottom,
                                   textColor.red, textColor.green, textColor.blue,
                                   textColor.alpha);
      else
        scratch.applyTwoColorKeyAlpha(keyed.left, keyed.top, keyed.right, keyed.bottom,
                                      textColor.red, textColor.green, textColor.blue,
                                      textColor.alpha, edgeColor.red, edgeColor.green,
                                      edgeColor.blue, edgeColor.alpha);
      if (keepable) {
        KeptPicture finished;
        finished.ink = inkBox(scratch, at);
        if (finished.ink.left < finished.ink.right)
          copyRect(scratch, shifted(finished.ink, at.left, at.top), finished.pixels, false);
        const std::size_t bytes = finished.pixels.size() * 4 + sizeof finished + key.size();
        if (cellPictureBytes_ + bytes > kCellPictureBytes) {
          cellPictures_.clear();
          cellPictureBytes_ = 0;
        }
        cellPictureBytes_ += bytes;
        cellPictures_.emplace(std::move(key), std::move(finished));
      }
    }
  }
  if (drawsUnder) {
    surface.drawSurface(0, 0, scratch);
  } else if (scratch.isCreated()) {
    surface.swap(scratch);  // the scratch is made transparent at the next render
  } else {
    surface.release();  // a size that cannot be made, as when the picture is made for it
  }
  window.changed = false;
}

void SubtitleWindow::renderAll(bool force, int32_t width, int32_t height) {
  {
    std::lock_guard setHold(set_->lock);
    for (CaptionWindow& window : set_->windows)
      if (force || (window.defined && window.visible)) renderWindow(window, 0, 0, width, height);
  }
  if (!subtitleText_.empty() && (force || subtitleChanged_)) {
    renderWindow(subtitle_, 0, 0, width, height);
    subtitleChanged_ = false;
  }
  if (verticalLayout_ != 0) applyVerticalLayout(height);
}

void SubtitleWindow::applyVerticalLayout(int32_t height) {
  std::lock_guard setHold(set_->lock);
  CaptionWindow* topWindow = nullptr;
  CaptionWindow* bottomWindow = nullptr;
  for (CaptionWindow& w : set_->windows) {
    if (!w.defined || !w.visible) continue;
    const CaptionWindowPicture& p = pictureOf(w);
    if (!topWindow || p.y < pictureOf(*topWindow).y) topWindow = &w;
    if (!bottomWindow ||
        p.y + w.pixelHeight > pictureOf(*bottomWindow).y + bottomWindow->pixelHeight)
      bottomWindow = &w;
  }
  if (!topWindow) return;
  const int32_t offset = verticalOffset_ * height / 100;
  const int32_t topY = pictureOf(*topWindow).y;
  const int32_t bottomY = pictureOf(*bottomWindow).y, bottomH = bottomWindow->pixelHeight;
  for (CaptionWindow& w : set_->windows) {
    if (!w.defined || !w.visible) continue;
    CaptionWindowPicture& p = pictureOf(w);
    if (verticalLayout_ == 1) p.laidOutY = p.y + height - bottomH - bottomY - offset;
    if (verticalLayout_ == 2) p.laidOutY = p.y + offset - topY;
  }
}

void SubtitleWindow::compose(LayeredSurface& target) {
  target.clear();
  {
    std::lock_guard setHold(set_->lock);
    for (int priority = 7; priority >= 0; --priority)
      for (CaptionWindow& w : set_->windows) {
        if (w.priority != priority || !w.defined || !w.visible) continue;
        CaptionWindowPicture* p = existingPicture(w);
        if (!p || !p->surface.isCreated()) continue;
        target.copyFrom(p->x, verticalLayout_ != 0 ? p->laidOutY : p->y, p->surface);
      }
  }
  if (!subtitleText_.empty())
    if (CaptionWindowPicture* p = existingPicture(subtitle_)) target.copyFrom(0, 0, p->surface);
}

void SubtitleWindow::refresh(bool force) {
  std::lock_guard hold(lock_);
  renderAll(force, right_ - left_, bottom_ - top_);
  compose(surfaceA_);
  push(nullptr);
  changed_ = true;
}

void SubtitleWindow::setWindowRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  std::lock_guard hold(lock_);
  const bool sameSize = right - left == right_ - left_ && bottom - top == bottom_ - top_;
  left_ = left, top_ = top, right_ = right, bottom_ = bottom;
  const sp::Point position{left, top};
  if (sameSize) {
    // Only the popup moves; its picture stays.
    if (popup_)
      popup_->setPosition(sp::kInsertTop, left, top, 0, 0,
                          sp::swp::kNoSize | sp::swp::kNoZOrder | sp::swp::kNoActivate);
  } else {
    surfaceB_.release();
    surfaceA_.create(nullptr, right - left, bottom - top);
    renderAll(true, right - left, bottom - top);
    compose(surfaceA_);
    push(&position);
  }
  changed_ = true;
}

void SubtitleWindow::paintTo(sp::DrawTarget* target, int32_t left, int32_t top, int32_t right,
                             int32_t bottom) {
  std::lock_guard hold(lock_);
  if (surfaceB_.width() != right - left || surfaceB_.height() != bottom - top) {
    surfaceB_.release();
    surfaceB_.create(target, right - left, bottom - top);
    renderAll(true, right - left, bottom - top);
    compose(surfaceB_);
    changed_ = true;
  }
  if (target) surfaceB_.drawTo(left, top, target);
}

CaptionFrame SubtitleWindow::getFrame(bool primary, bool& changed) {
  std::lock_guard hold(lock_);
  changed = changed_;
  changed_ = false;
  const LayeredSurface& s = primary ? surfaceA_ : surfaceB_;
  return {s.pixels(), s.width() * s.height() * 4, s.width(), s.height(), s.width()};
}

void SubtitleWindow::setSubtitleText(std::string text) {
  std::lock_guard hold(lock_);
  if (text == subtitleText_) return;
  subtitleText_ = text;
  subtitle_.reset();
  if (!text.empty()) {
    subtitle_.rows = 1;
    subtitle_.columns = int32_t(std::min<std::size_t>(text.size(), INT32_MAX));
    subtitle_.cells = takeCaptionCells(int64_t(text.size()));  // none above 2048 characters
    std::u16string characters;
    characters.reserve(text.size());
    for (unsigned char byte : text) characters.push_back(char16_t(byte));  // Latin-1
    writeCharacters(subtitle_, 0, 0, characters, PenAttributes{});
  }
  subtitle_.defined = true;
  subtitleChanged_ = true;
}

}  // namespace captions
