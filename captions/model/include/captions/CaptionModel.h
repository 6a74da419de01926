// The caption model: eight caption windows in a form ready for drawing (colours as 8-bit RGB
// with alpha, a grid of character cells, each with its resolved pen), written by the caption
// element "CC" and read by the player and the server's caption window in the same process.
// A caption buffer of the element points at one CaptionModel; a reader takes the model's lock
// for as long as it reads windows and cells.
//
// The layout of these records is fixed (the element, the player library and the server
// library each compile this header and hand the records to one another): the field order and
// types below are the contract, and the static_asserts at the end hold them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

inline constexpr int kCaptionWindowCount = 8;
// Cell arrays come from blocks of this many cells; a window never needs more than 16 x 64.
inline constexpr int kCaptionCellsPerBlock = 2048;

// CEA-708 opacity (0 solid, 1 flash, 2 translucent, 3 transparent) as an alpha; flash is
// drawn as solid. Other values read as transparent.
constexpr int32_t captionOpacityAlpha(int32_t opacity) {
  return opacity == 0 || opacity == 1 ? 255 : opacity == 2 ? 127 : 0;
}

struct CaptionColor {
  int32_t red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const CaptionColor&) const = default;
};

struct PenAttributes {
  int32_t fontStyle = 0;  // 0..7
  int32_t penSize = 1;    // 0 small, 1 standard, 2 large
  int32_t penWord = 1;    // set by the source, not read by the renderer
  bool underline = false;
  bool italics = false;
  bool bold = false;  // never set by the caption element
  CaptionColor foreground{255, 255, 255, 255};
  int32_t foregroundOpacity = 0;
  CaptionColor background{0, 0, 0, 0};
  int32_t backgroundOpacity = 3;
  int32_t edgeType = 0;  // 0 none, 1 raised, 2 depressed, 3 uniform, 4 left and 5 right shadow
  CaptionColor edge{0, 0, 0, 0};
  int32_t edgeOpacity = 3;
  bool operator==(const PenAttributes&) const = default;
};

namespace textRenderer {

// One cell of a window's grid. Character 0 is an empty cell (valid false); 0xFFFD is a cell a
// backspace erased (valid true).
struct TextRendererCharacter {
  uint16_t character = 0x20;
  PenAttributes pen;
  bool valid = false;
  bool operator==(const TextRendererCharacter&) const = default;
};

}  // namespace textRenderer

using CaptionCells = std::shared_ptr<textRenderer::TextRendererCharacter[]>;

// A cell array of `count` fresh cells (a space, the initial pen, not valid) from the
// process-wide pool of 2048-cell blocks; the block goes back to the pool when the last owner
// of the array lets it go. Null for 0 cells or more than a block holds.
CaptionCells takeCaptionCells(int64_t count);
// Blocks waiting in the pool (for tests).
std::size_t captionCellBlocksPooled();

// One caption window of the model. Polymorphic (a virtual destructor and nothing more), so
// that every side's records begin with the same table pointer.
struct CaptionWindow {
  CaptionWindow();
  virtual ~CaptionWindow();
  CaptionWindow(const CaptionWindow&) = delete;
  CaptionWindow& operator=(const CaptionWindow&) = delete;

  bool defined = false;
  bool changed = false;  // true after a reset; the copy sets it for a window it brought up to date
  int32_t priority = 0;
  int32_t anchorPoint = 0;  // 0..8
  bool relativePositioning = false;
  int32_t anchorVertical = 0;
  int32_t anchorHorizontal = 0;
  int32_t rows = 0;
  int32_t columns = 0;
  bool visible = false;
  int32_t justify = 0;  // 0 left, 1 right, 2 centre, 3 full
  int32_t scrollDirection =
      2;                       // 0 left-to-right, 1 right-to-left, 2 top-to-bottom, 3 bottom-to-top
  int32_t printDirection = 0;  // same coding
  bool wordWrap = true;
  int32_t displayEffect = 0;  // 0 snap, 1 fade, 2 wipe
  int32_t effectDirection = 0;
  int32_t effectSpeed = 0;
  CaptionColor fillColor;
  int32_t fillOpacity = 3;
  int32_t borderType = 0;  // 0..5
  CaptionColor borderColor;
  int32_t borderOpacity = 3;
  int32_t pixelWidth = 0;  // the reader's: the size of the drawn window
  int32_t pixelHeight = 0;
  CaptionCells cells;             // rows x columns, row-major; may be absent
  std::recursive_mutex lock;      // taken by the colour and opacity setters
  std::shared_ptr<void> surface;  // the reader's drawn picture of the window
  int32_t readerWord = 0;         // the reader's

  // Back to the reset values (defined false, changed true, no cells). The reader's fields
  // other than the pixel size, and the lock, are left alone.
  void reset();
  // Red, green and blue of a colour; its alpha always follows the opacity.
  void setFillColor(int32_t red, int32_t green, int32_t blue);
  void setFillOpacity(int32_t opacity);
  void setBorderColor(int32_t red, int32_t green, int32_t blue);
  void setBorderOpacity(int32_t opacity);
  // Every attribute from defined through the border opacity, and a cell array of its own
  // with the other's cells (none when the other has rows x columns of 0, more than 2048, or
  // no cells).
  void assign(const CaptionWindow& other);
};

// The model of one caption element: the eight windows, then the model lock.
struct CaptionModel {
  std::array<CaptionWindow, kCaptionWindowCount> windows;
  std::recursive_mutex lock;

  // Every window back to its reset values, under the model lock.
  void resetAll();
};

static_assert(sizeof(CaptionColor) == 16, "a colour is four words");
static_assert(sizeof(PenAttributes) == 80, "a pen is 80 bytes");
static_assert(offsetof(PenAttributes, foreground) == 16, "the colours follow the three flags");
static_assert(sizeof(textRenderer::TextRendererCharacter) == 88, "a cell is 88 bytes");
