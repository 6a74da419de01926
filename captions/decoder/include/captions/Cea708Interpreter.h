// The CEA-708 interpreter: executes service data (the bytes of the selected digital service,
// or the codes the line-21 translator makes) against eight caption windows. It follows
// CEA-708 for the code sets, command lengths and the window and pen commands, with the
// departures in docs/design/captions.md; it draws nothing (the element copies the windows into
// its caption model after each buffer).
#pragma once

#include <array>
#include <cstdint>

#include "captions/ByteQueue.h"

namespace captions {

inline constexpr int kDecoderWindowCount = 8;
inline constexpr int kDecoderRows = 64;
inline constexpr int kDecoderColumns = 100;
// The interpreter's parameter buffer; longer commands are stepped over whole.
inline constexpr int kMaxCommandParameters = 28;

// Character values with a meaning of their own in a decoder cell.
inline constexpr uint16_t kTransparentSpace = 0xFFFE;
inline constexpr uint16_t kCursorSkip = 0xFFFF;
inline constexpr uint16_t kErasedCell = 0xFFFD;

// The internal operations' results.
enum OperationResult : int { kOk = 0, kMissingArgument = 1, kNotAllowed = 2, kBadWindow = 3 };

struct DecoderCell {
  uint16_t character = 0;  // 0: empty
  uint16_t second = 0;     // always 0
  uint8_t pen = 0;         // bits 0-2 font style, 3 underline, 4 italics, 5-7 pen size
  uint8_t edge = 0;        // edge type
  uint8_t foreground = 0;  // colour in bits 0-5 (two bits each, red highest), opacity in 6-7
  uint8_t background = 0;
  uint8_t edgeColor = 0;  // colour only
};

struct DecoderRow {
  bool content = false;
  int32_t length = 0;  // index of the last non-empty cell + 1
  bool flash = false;
  DecoderCell cells[kDecoderColumns];
};

struct DecoderWindow {
  int32_t index = 0;
  uint8_t defined = 0;
  uint8_t visible = 0;
  int32_t exists = 0;
  int32_t requestedVisible = 0;
  int32_t pending = 0;
  // geometry
  int32_t rowLock = 0, columnLock = 0, priority = 0, relativePositioning = 0;
  int32_t anchorVertical = 0, anchorHorizontal = 0, anchorPoint = 0;
  int32_t rowCount = 0;     // rows - 1, at most 15
  int32_t columnCount = 0;  // columns - 1, at most 63
  int32_t windowStyle = 0, penStyle = 0;
  // window attributes
  int32_t justify = 0, printDirection = 0, scrollDirection = 0, wordWrap = 0;
  int32_t displayEffect = 0, effectDirection = 0, effectSpeed = 0;
  int32_t fillColor = 0, fillOpacity = 0, borderType = 0, borderColor = 0;
  // pen attributes
  int32_t penSize = 0, fontStyle = 0, textTag = 0, offset = 0, italics = 0, underline = 0;
  int32_t edgeType = 0;
  uint8_t packedPen = 0, packedEdge = 0;
  // pen colour
  int32_t foregroundColor = 0, foregroundOpacity = 0, backgroundColor = 0, backgroundOpacity = 0;
  int32_t edgeColor = 0;
  uint8_t packedForeground = 0, packedBackground = 0, packedEdgeColor = 0;
  // pen location and scrolling
  int32_t penRow = 0, penColumn = 0;
  int32_t scrollPending = 0, scrollCount = 0;
  DecoderRow rows[kDecoderRows];
};

// The line-21 modes the translator publishes (0 to 8); digital captions have none.
inline constexpr int kDigitalCaptions = -1;

class Cea708Interpreter {
 public:
  Cea708Interpreter();

  // Moves every byte waiting in `source` into the command queue (bytes that do not fit are
  // lost) and runs the commands that are complete.
  void process(ByteQueue& source);
  // Runs the commands waiting in the command queue.
  void run();
  // Empties the command queue.
  void clearCommands() { commands_.clear(); }
  const ByteQueue& commands() const { return commands_; }

  // Wipes all eight windows and gives each its index.
  void clearAllWindows();
  const DecoderWindow* windows() const { return windows_.data(); }
  int currentWindow() const { return current_; }

  void setLine21Mode(int mode) { line21Mode_ = mode; }
  int line21Mode() const { return line21Mode_; }

  // The display operations (window index 0..7, else kBadWindow).
  int setCurrentWindow(int w);
  int defineWindow(int w, const uint8_t* parameters);  // the six DFx parameter bytes
  int deleteWindow(int w);
  int clearWindow(int w);
  int displayWindow(int w);
  int hideWindow(int w);
  int toggleWindow(int w);
  // Puts a character (or a C0 code) into the current window.
  void putCharacter(uint16_t c);

 private:
  // Executes one complete command (first byte and its parameter bytes).
  void execute(uint8_t code, const uint8_t* parameters);
  void setPenAttributes(const uint8_t* p);
  void setPenColor(const uint8_t* p);
  void setPenLocation(const uint8_t* p);
  void setWindowAttributes(const uint8_t* p);
  void applyWindowStyle(DecoderWindow& w, int id);
  void applyPenStyle(DecoderWindow& w, int id);
  void moveJustifiedPen(DecoderWindow& w);
  void scroll(DecoderWindow& w);
  bool roundRobinRows() const;  // line-21 modes other than roll-up
  int writeRow(const DecoderWindow& w) const;
  void emptyRow(DecoderRow& row);
  DecoderWindow* current();

  std::array<DecoderWindow, kDecoderWindowCount> windows_;
  ByteQueue commands_;
  int current_ = 0;
  int line21Mode_ = kDigitalCaptions;
};

// CEA-708 G2 and G3 code sets (the byte after EXT1, 0x20-0x7F and 0xA0-0xFF) to the
// character a cell holds; 0x5F for a code the sets leave empty.
uint16_t g2g3Character(uint8_t code);
// CEA-708 G0 and G1 code sets (0x20-0x7F, 0xA0-0xFF) to the character a cell holds.
uint16_t g0g1Character(uint8_t code);
// The number of parameter bytes after the first byte `code`; for EXT1 it depends on the
// bytes after it (`next` and `afterNext`, which may not be there yet: -1).
int commandParameterCount(uint8_t code, int next, int afterNext);

}  // namespace captions
