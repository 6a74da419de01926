#pragma once
// Text on premultiplied ARGB32 pixels (platform/Pixels.h): fonts chosen by family, pixel
// height, weight and slant; the extent of a text; drawing it filled, outlined or underlined;
// the installed font families. Over Pango, Cairo and fontconfig.
//
// Texts are plain UTF-16 (never markup): every character is drawn as itself. A family name
// only selects a family: fontconfig picks the installed family that matches it best, so an
// unknown name still gives a font. Calls of the layer are serialised by one lock of its own.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sentrava::platform::text {

struct FontRequest {
  std::string family;
  int pixelHeight = 13;  // the em height in pixels
  bool bold = false;
  bool italic = false;
  bool operator==(const FontRequest&) const = default;
};

class Font {
 public:
  // Null when nothing could be made (no font at all on the system).
  static std::shared_ptr<Font> create(const FontRequest& request);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  const FontRequest& request() const { return request_; }
  // The family fontconfig chose for the requested name.
  const std::string& family() const { return family_; }
  int ascent() const { return ascent_; }
  int height() const { return height_; }  // ascent + descent, pixels
  void* description() const { return description_; }  // the layer's own
  uint64_t id() const { return id_; }  // unique in the process

 private:
  Font() = default;
  FontRequest request_;
  std::string family_;
  void* description_ = nullptr;
  uint64_t id_ = 0;
  int ascent_ = 0;
  int height_ = 0;
};

struct TextExtent {
  int width = 0, height = 0;
  bool operator==(const TextExtent&) const = default;
};

struct TextColor {
  int red = 0, green = 0, blue = 0;
};

struct TextRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The logical extent of the text in the font, in whole pixels.
TextExtent measureText(const Font& font, std::u16string_view text);

// Several texts in one font laid out together, each as a paragraph of its own in one
// layout: each is shaped without its neighbours, so it measures and draws exactly as it
// would alone (measureText, TextPainter::drawText), at the cost of one layout for all.
class TextBatch {
 public:
  // Null when a text cannot stand as a paragraph of its own with nothing around it
  // changing it: it holds a control, format or line-breaking character, a combining mark,
  // or a character of a script whose shaping or direction reads its neighbours (only
  // Latin, Greek, Cyrillic and the common characters qualify). Such texts are drawn one by
  // one.
  static std::unique_ptr<TextBatch> create(const Font& font,
                                           const std::vector<std::u16string_view>& texts);
  ~TextBatch();
  TextBatch(const TextBatch&) = delete;
  TextBatch& operator=(const TextBatch&) = delete;

  std::size_t size() const { return lines_.size(); }
  // What measureText gives for the text alone.
  TextExtent extent(std::size_t index) const { return lines_[index].extent; }

 private:
  friend class TextPainter;
  struct Line {
    void* line = nullptr;  // the layout's own line of the text
    int baseline = 0;  // below the line's top, in Pango units
    TextExtent extent;
    int start = 0, length = 0;  // the text's bytes in the layout's text
  };
  TextBatch() = default;
  void* layout_ = nullptr;
  std::vector<Line> lines_;
};

// Draws into `pixels` (width x height, `stride` pixels a row). Each call clips to its
// rectangle; `centre` centres the text in it horizontally, else it starts at its left edge.
class TextPainter {
 public:
  TextPainter(uint32_t* pixels, int width, int height, int stride);
  ~TextPainter();
  TextPainter(const TextPainter&) = delete;
  TextPainter& operator=(const TextPainter&) = delete;

  void drawText(const Font& font, std::u16string_view text, const TextRect& rect,
                const TextColor& color, bool centre);
  // The glyphs' outlines filled with `fill` and stroked 1 pixel wide with `edge`.
  void drawOutlinedText(const Font& font, std::u16string_view text, const TextRect& rect,
                        const TextColor& fill, const TextColor& edge, bool centre);
  // Text `index` of the batch, drawn as drawText and drawOutlinedText draw it.
  void drawText(const TextBatch& batch, std::size_t index, const TextRect& rect,
                const TextColor& color, bool centre);
  void drawOutlinedText(const TextBatch& batch, std::size_t index, const TextRect& rect,
                        const TextColor& fill, const TextColor& edge, bool centre);
  // A horizontal line from x0 to x1 whose top is y.
  void drawLine(int x0, int x1, int y, int thickness, const TextColor& color);
  // The text the last draw laid out (UTF-8), as the layout holds it.
  const std::string& lastLayoutText() const { return lastLayoutText_; }

 private:
  void draw(const Font& font, std::u16string_view text, const TextRect& rect,
            const TextColor& fill, const TextColor* edge, bool centre);
  void draw(const TextBatch& batch, std::size_t index, const TextRect& rect,
            const TextColor& fill, const TextColor* edge, bool centre);
  // Clips to the rectangle, moves to the text's origin and shows (or outlines) it.
  template <class Show, class Path>
  void drawAt(int logicalWidth, double baseline, const TextRect& rect, const TextColor& fill,
              const TextColor* edge, bool centre, Show&& show, Path&& path);

  struct State;
  std::unique_ptr<State> state_;
  std::string lastLayoutText_;
};

// The families whose faces scale (no bitmap-only family), sorted, without repeats.
std::vector<std::string> scalableFamilies();
// The installed family fontconfig chooses for the name.
std::string resolveFamily(const std::string& name);
// From now on only the fonts of these files are known (a configuration of their own, with
// FcConfigAppFontAddFile): tests pin the fonts they measure. False when a file is refused.
bool pinFontFiles(const std::vector<std::string>& files);

}  // namespace sentrava::platform::text
