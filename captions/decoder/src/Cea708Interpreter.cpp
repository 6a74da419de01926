#include "captions/Cea708Interpreter.h"

#include <algorithm>
#include <cstring>

namespace captions {

namespace {

// CEA-708 G2 (0x20-0x7F) and G3 (0xA0-0xFF) code sets: the codes they fill, with the
// character a cell holds for each. The transparent spaces keep a value of their own; G3's
// closed-caption sign and the service mark lie in the private use area.
struct CodeCharacter {
  uint8_t code;
  uint16_t character;
};
constexpr CodeCharacter kG2G3[] = {
    {0x20, kTransparentSpace},
    {0x21, kTransparentSpace},  // TSP, NBTSP
    {0x25, 0x2026},             // horizontal ellipsis
    {0x2A, 0x0160},             // S caron
    {0x2C, 0x0152},             // OE ligature
    {0x30, 0x2588},             // full block
    {0x31, 0x2018},
    {0x32, 0x2019},
    {0x33, 0x201C},
    {0x34, 0x201D},  // quotation marks
    {0x35, 0x2022},  // bullet
    {0x39, 0x2122},  // trade mark
    {0x3A, 0x0161},  // s caron
    {0x3C, 0x0153},  // oe ligature
    {0x3D, 0xF400},  // service mark
    {0x3F, 0x0178},  // Y diaeresis
    {0x76, 0x215B},
    {0x77, 0x215C},
    {0x78, 0x215D},
    {0x79, 0x215E},  // fractions in eighths
    {0x7A, 0x2502},  // box drawing: vertical
    {0x7B, 0x2510},  // down and left
    {0x7C, 0x2514},  // up and right
    {0x7D, 0x2500},  // horizontal
    {0x7E, 0x2518},  // up and left
    {0x7F, 0x250C},  // down and right
    {0xA0, 0xF401},  // closed-caption sign (G3)
    {0xFF, kCursorSkip},
};

struct WindowStyle {
  uint8_t justify, print, scroll, wordWrap, effect, effectDirection, effectSpeed;
  uint8_t fillColor, fillOpacity, borderType, borderColor;
};
// CEA-708 predefined window styles 1-7.
constexpr WindowStyle kWindowStyles[7] = {
    {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 3, 0, 0, 0, 0, 0, 3, 0, 0},
    {2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 3, 1, 0, 0, 0, 0, 3, 0, 0}, {2, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0},
    {0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0},
};

constexpr uint8_t kWhite = 0x2A;

bool horizontal(const DecoderWindow& w) { return w.printDirection <= 1; }

}  // namespace

uint16_t g2g3Character(uint8_t code) {
  for (const CodeCharacter& entry : kG2G3) {
    if (entry.code == code) return entry.character;
  }
  return 0x5F;
}

uint16_t g0g1Character(uint8_t code) {
  if (code == 0x7F) return 0x266A;  // music note
  if (code == 0xAD) return 0x2D;    // soft hyphen shown as a hyphen
  return code;
}

int commandParameterCount(uint8_t code, int next, int afterNext) {
  if (code <= 0x0F) return 0;
  if (code == 0x10) {
    if (next < 0) return -1;
    if (next <= 0x07) return 1;
    if (next <= 0x0F) return 2;
    if (next <= 0x17) return 3;
    if (next <= 0x1F) return 4;
    if (next >= 0x80 && next <= 0x87) return 5;
    if (next >= 0x88 && next <= 0x8F) return 6;
    if (next >= 0x90 && next <= 0x9F) return afterNext < 0 ? -1 : 2 + (afterNext & 0x3F);
    return 1;
  }
  if (code <= 0x17) return 1;
  if (code <= 0x1F) return 2;
  if (code <= 0x87) return 0;
  if (code <= 0x8D) return 1;
  if (code <= 0x8F) return 0;
  switch (code) {
    case 0x90: return 2;
    case 0x91: return 3;
    case 0x92: return 2;
    case 0x97: return 4;
    default: break;
  }
  if (code <= 0x96) return 0;
  if (code <= 0x9F) return 6;
  return 0;
}

Cea708Interpreter::Cea708Interpreter() : commands_(1024, 256) { clearAllWindows(); }

void Cea708Interpreter::clearAllWindows() {
  for (int i = 0; i < kDecoderWindowCount; ++i) {
    windows_[i] = DecoderWindow();
    windows_[i].index = i;
  }
}

DecoderWindow* Cea708Interpreter::current() {
  if (current_ < 0 || current_ >= kDecoderWindowCount) return nullptr;
  return &windows_[current_];
}

void Cea708Interpreter::process(ByteQueue& source) {
  uint8_t byte;
  while (source.readByte(&byte)) {
    // A full command queue loses what does not fit.
    if (commands_.writable() > 0) commands_.writeByte(byte);
  }
  source.commitRead();
  commands_.commitWrite();
  run();
}

void Cea708Interpreter::run() {
  for (;;) {
    commands_.rewindRead();
    uint8_t code, next = 0, afterNext = 0;
    if (!commands_.peek(0, &code)) break;
    const bool haveNext = commands_.peek(1, &next);
    const bool haveAfterNext = commands_.peek(2, &afterNext);
    const int count =
        commandParameterCount(code, haveNext ? next : -1, haveAfterNext ? afterNext : -1);
    if (count < 0 || commands_.unread() < static_cast<std::size_t>(count) + 1) break;
    if (count > kMaxCommandParameters) {
      // A variable-length extended code longer than the parameter buffer: stepped over whole.
      for (int i = 0; i <= count; ++i) commands_.readByte(&code);
      commands_.commitRead();
      continue;
    }
    uint8_t command[1 + kMaxCommandParameters];
    const uint8_t* run = commands_.readRun(static_cast<std::size_t>(count) + 1);
    std::memcpy(command, run, static_cast<std::size_t>(count) + 1);
    commands_.commitRead();
    execute(command[0], command + 1);
  }
  commands_.rewindRead();
}

void Cea708Interpreter::execute(uint8_t code, const uint8_t* p) {
  if (code == 0x8D || code == 0x8E) return;  // DLY, DLC: no delay is applied
  if (code == 0x8F) {                        // RST
    for (int w = 0; w < kDecoderWindowCount; ++w) deleteWindow(w);
    return;
  }
  if (code >= 0x80 && code <= 0x9F && code != 0x90 && code != 0x91) putCharacter(0x03);
  if (code >= 0x80 && code <= 0x87) {
    setCurrentWindow(code - 0x80);
    return;
  }
  if (code >= 0x88 && code <= 0x8C) {
    for (int w = 0; w < kDecoderWindowCount; ++w) {
      if (!(p[0] & (1 << w))) continue;
      switch (code) {
        case 0x88: clearWindow(w); break;
        case 0x89: displayWindow(w); break;
        case 0x8A: hideWindow(w); break;
        case 0x8B: toggleWindow(w); break;
        default: deleteWindow(w); break;
      }
    }
    return;
  }
  if (code >= 0x98 && code <= 0x9F) {
    defineWindow(code - 0x98, p);
    return;
  }
  switch (code) {
    case 0x90: setPenAttributes(p); return;
    case 0x91: setPenColor(p); return;
    case 0x92: setPenLocation(p); return;
    case 0x97: setWindowAttributes(p); return;
    default: break;
  }
  if (code >= 0x93 && code <= 0x96) return;
  uint16_t c = 0;
  if (code == 0x10) {
    const uint8_t x = p[0];
    if ((x >= 0x20 && x <= 0x7F) || x >= 0xA0) c = g2g3Character(x);  // else C2 or C3: nothing
  } else if (code < 0x10 || code >= 0x20) {
    c = g0g1Character(code);
  }
  putCharacter(c);
}

void Cea708Interpreter::setPenAttributes(const uint8_t* p) {
  DecoderWindow* w = current();
  if (!w || !w->exists) return;
  w->penSize = p[0] & 3;
  w->italics = p[1] >> 7;
  w->underline = (p[1] >> 6) & 1;
  w->edgeType = (p[1] >> 3) & 7;
  if (w->edgeType > 5) w->edgeType = 0;
  w->fontStyle = p[1] & 7;
  w->packedPen =
      static_cast<uint8_t>(w->fontStyle | w->underline << 3 | w->italics << 4 | w->penSize << 5);
  w->packedEdge = static_cast<uint8_t>(w->edgeType);
}

void Cea708Interpreter::setPenColor(const uint8_t* p) {
  DecoderWindow* w = current();
  if (!w || !w->exists) return;
  w->foregroundOpacity = p[0] >> 6;
  w->foregroundColor = p[0] & 0x3F;
  w->backgroundOpacity = p[1] >> 6;
  w->backgroundColor = p[1] & 0x3F;
  w->edgeColor = p[2] & 0x3F;
  w->packedForeground = p[0];
  w->packedBackground = p[1];
  w->packedEdgeColor = static_cast<uint8_t>(w->edgeColor);
}

void Cea708Interpreter::setPenLocation(const uint8_t* p) {
  DecoderWindow* w = current();
  if (!w || !w->exists) return;
  const int row = std::min(p[0] & 0x0F, w->rowCount);
  const int column = std::min(p[1] & 0x3F, w->columnCount);
  if (w->justify == 0 || horizontal(*w)) w->penRow = row;
  if (w->justify == 0 || !horizontal(*w)) w->penColumn = column;
}

void Cea708Interpreter::moveJustifiedPen(DecoderWindow& w) {
  if (w.justify == 0) return;
  if (w.printDirection == 1 && w.penColumn == 0) w.penColumn = w.columnCount;
  if (w.printDirection == 3 && w.penRow == 0) w.penRow = w.rowCount;
}

void Cea708Interpreter::setWindowAttributes(const uint8_t* p) {
  DecoderWindow* w = current();
  if (!w || !w->exists) return;
  w->fillOpacity = p[0] >> 6;
  w->fillColor = p[0] & 0x3F;
  w->borderColor = p[1] & 0x3F;
  w->borderType = (p[2] >> 7) * 4 + (p[1] >> 6);
  if (w->borderType > 5) w->borderType = 0;
  w->wordWrap = (p[2] >> 6) & 1;
  w->printDirection = (p[2] >> 4) & 3;
  w->scrollDirection = (p[2] >> 2) & 3;
  w->justify = p[2] & 3;
  w->effectSpeed = (p[3] >> 4) / 2;  // whole seconds
  w->effectDirection = (p[3] >> 2) & 3;
  w->displayEffect = p[3] & 3;
  if (w->displayEffect > 2) w->displayEffect = 0;
  moveJustifiedPen(*w);
}

void Cea708Interpreter::applyWindowStyle(DecoderWindow& w, int id) {
  const WindowStyle& s = kWindowStyles[(id == 0 ? 1 : id) - 1];
  w.justify = s.justify;
  w.printDirection = s.print;
  w.scrollDirection = s.scroll;
  w.wordWrap = s.wordWrap;
  w.displayEffect = s.effect;
  w.effectDirection = s.effectDirection;
  w.effectSpeed = s.effectSpeed;
  w.fillColor = s.fillColor;
  w.fillOpacity = s.fillOpacity;
  w.borderType = s.borderType;
  w.borderColor = s.borderColor;
}

void Cea708Interpreter::applyPenStyle(DecoderWindow& w, int id) {
  if (id == 0) id = 1;
  w.penSize = 1;
  w.textTag = 0;
  w.offset = 1;
  w.italics = 0;
  w.underline = 0;
  w.edgeColor = 0;
  w.foregroundColor = kWhite;
  w.foregroundOpacity = 0;
  w.backgroundColor = 0;
  if (id <= 5) {
    w.fontStyle = id - 1;
    w.edgeType = 0;
    w.backgroundOpacity = 0;
  } else {
    w.fontStyle = id == 6 ? 3 : 4;
    w.edgeType = 3;
    w.backgroundOpacity = 3;
  }
  // A predefined pen style leaves the packed pen byte at 0 (pen size 0, font 0).
  w.packedPen = 0;
  w.packedEdge = static_cast<uint8_t>(w.edgeType);
  w.packedForeground = static_cast<uint8_t>(w.foregroundColor | w.foregroundOpacity << 6);
  w.packedBackground = static_cast<uint8_t>(w.backgroundColor | w.backgroundOpacity << 6);
  w.packedEdgeColor = static_cast<uint8_t>(w.edgeColor);
}

int Cea708Interpreter::setCurrentWindow(int w) {
  if (w < 0 || w >= kDecoderWindowCount) return kBadWindow;
  if (!windows_[w].exists) return kNotAllowed;
  current_ = w;
  return kOk;
}

int Cea708Interpreter::defineWindow(int index, const uint8_t* p) {
  if (!p) return kMissingArgument;
  if (index < 0 || index >= kDecoderWindowCount) return kBadWindow;
  DecoderWindow& w = windows_[index];
  const int visible = (p[0] >> 5) & 1;
  const int priority = p[0] & 7;
  const int relative = p[1] >> 7;
  const int anchorVertical = p[1] & 0x7F;
  const int anchorHorizontal = p[2];
  const int anchorPoint = p[3] >> 4;
  const int rowCount = std::min(p[3] & 0x0F, 15);
  const int columnCount = p[4] & 0x3F;
  if (w.exists && w.anchorVertical == anchorVertical && w.anchorHorizontal == anchorHorizontal &&
      w.anchorPoint == anchorPoint && w.columnCount == columnCount && w.rowCount == rowCount &&
      w.priority == priority && w.relativePositioning == relative) {
    // The same window again: only its visibility may change. It still becomes the current
    // window (every DefineWindow selects its window): the line-21 translator defines a window
    // again before it writes into it.
    current_ = index;
    if (visible != w.visible) return visible ? displayWindow(index) : hideWindow(index);
    return kOk;
  }
  w.rowLock = (p[0] >> 4) & 1;
  w.columnLock = (p[0] >> 3) & 1;
  w.priority = priority;
  w.relativePositioning = relative;
  w.anchorVertical = anchorVertical;
  w.anchorHorizontal = anchorHorizontal;
  w.anchorPoint = anchorPoint;
  w.rowCount = rowCount;
  w.columnCount = columnCount;
  w.windowStyle = (p[5] >> 3) & 7;
  w.penStyle = p[5] & 7;
  w.requestedVisible = visible;
  applyWindowStyle(w, w.windowStyle);
  applyPenStyle(w, w.penStyle);
  moveJustifiedPen(w);
  w.defined = 1;
  if (!w.exists) {
    w.penRow = 0;
    w.penColumn = 0;
    w.visible = 0;
  }
  w.exists = 1;
  current_ = index;
  if (visible) w.visible = 1;
  return kOk;
}

int Cea708Interpreter::deleteWindow(int index) {
  if (index < 0 || index >= kDecoderWindowCount) return kBadWindow;
  if (!windows_[index].exists) return kNotAllowed;
  windows_[index] = DecoderWindow();
  windows_[index].index = index;
  return kOk;
}

void Cea708Interpreter::emptyRow(DecoderRow& row) {
  std::memset(row.cells, 0, sizeof row.cells);
  row.content = false;
  row.length = 0;
  row.flash = false;
}

int Cea708Interpreter::clearWindow(int index) {
  if (index < 0 || index >= kDecoderWindowCount) return kBadWindow;
  DecoderWindow& w = windows_[index];
  if (!w.exists) return kNotAllowed;
  w.scrollPending = 0;
  for (DecoderRow& row : w.rows) emptyRow(row);
  w.penRow = 0;
  w.penColumn = 0;
  return kOk;
}

int Cea708Interpreter::displayWindow(int index) {
  if (index < 0 || index >= kDecoderWindowCount) return kBadWindow;
  DecoderWindow& w = windows_[index];
  w.requestedVisible = 1;
  if (w.defined && !w.visible) {
    w.visible = 1;
    w.exists = 1;
  }
  return kOk;
}

int Cea708Interpreter::hideWindow(int index) {
  if (index < 0 || index >= kDecoderWindowCount) return kBadWindow;
  DecoderWindow& w = windows_[index];
  w.requestedVisible = 0;
  if (w.defined && w.visible) w.visible = 0;
  return kOk;
}

int Cea708Interpreter::toggleWindow(int index) {
  if (index < 0 || index >= kDecoderWindowCount) return kBadWindow;
  DecoderWindow& w = windows_[index];
  if (w.defined && w.exists) w.visible = w.visible ? 0 : 1;
  return kOk;
}

bool Cea708Interpreter::roundRobinRows() const { return line21Mode_ == 0 || line21Mode_ >= 4; }

int Cea708Interpreter::writeRow(const DecoderWindow& w) const {
  if (!roundRobinRows()) return w.penRow;
  const int rows = w.rowCount + 1;
  const int64_t row = static_cast<int64_t>(w.scrollCount) + w.scrollPending + w.penRow;
  return static_cast<int>(((row % rows) + rows) % rows);
}

void Cea708Interpreter::scroll(DecoderWindow& w) {
  if (!w.defined) return;
  const bool line21 = line21Mode_ != kDigitalCaptions;
  if (line21 && roundRobinRows()) return;  // only the scroll count moves the rows
  const int last = std::min(w.rowCount, kDecoderRows - 1);
  if (line21 || horizontal(w)) {
    if (line21 || w.scrollDirection == 3) {
      for (int i = 0; i < last; ++i) w.rows[i] = w.rows[i + 1];
    } else {
      for (int i = last; i >= 1; --i) w.rows[i] = w.rows[i - 1];
    }
    return;
  }
  for (int i = 0; i <= last; ++i) {
    DecoderRow& row = w.rows[i];
    if (w.scrollDirection == 1) {
      std::memmove(row.cells, row.cells + 1, sizeof(DecoderCell) * (kDecoderColumns - 1));
      row.cells[kDecoderColumns - 1] = DecoderCell();
      row.length = std::max(0, row.length - 1);
    } else {
      std::memmove(row.cells + 1, row.cells, sizeof(DecoderCell) * (kDecoderColumns - 1));
      row.cells[0] = DecoderCell();
      row.length = 0;
      for (int c = kDecoderColumns - 1; c >= 0; --c) {
        if (row.cells[c].character != 0) {
          row.length = c + 1;
          break;
        }
      }
    }
  }
}

void Cea708Interpreter::putCharacter(uint16_t c) {
  DecoderWindow* win = current();
  if (!win || !win->exists) return;
  DecoderWindow& w = *win;
  const bool across = horizontal(w);
  int& primary = across ? w.penColumn : w.penRow;
  int& line = across ? w.penRow : w.penColumn;
  const int step = across ? (w.printDirection == 0 ? 1 : -1) : (w.printDirection == 2 ? 1 : -1);
  const int lineStart = step > 0 ? 0 : (across ? w.columnCount : w.rowCount);
  const int lineStep =
      across ? (w.scrollDirection == 3 ? 1 : -1) : (w.scrollDirection == 1 ? 1 : -1);
  const int lines = across ? w.rowCount + 1 : w.columnCount + 1;
  const bool line21 = line21Mode_ != kDigitalCaptions;
  const int limit = line21 || across ? w.columnCount + 1 : w.rowCount + 1;

  if (c >= 0x20) {
    const int next = primary + step;
    if (next < -1 || next > limit) return;  // no room: the character is dropped
    if (w.scrollPending) {
      scroll(w);
      ++w.scrollCount;
      w.scrollPending = 0;
      if (across) {
        const int row = writeRow(w);
        if (row >= 0 && row < kDecoderRows) emptyRow(w.rows[row]);
      } else if (w.penColumn >= 0 && w.penColumn < kDecoderColumns) {
        for (DecoderRow& row : w.rows) row.cells[w.penColumn] = DecoderCell();
      }
    }
    if (c != kCursorSkip) {
      const int row = writeRow(w);
      const int column = w.penColumn;
      if (row >= 0 && row < kDecoderRows && column >= 0 && column < kDecoderColumns) {
        DecoderRow& r = w.rows[row];
        r.cells[column] = DecoderCell{c,
                                      0,
                                      w.packedPen,
                                      w.packedEdge,
                                      w.packedForeground,
                                      w.packedBackground,
                                      w.packedEdgeColor};
        for (int i = kDecoderColumns - 1; i >= column; --i) {
          if (r.cells[i].character != 0) {
            r.length = i + 1;
            break;
          }
        }
        if (w.foregroundOpacity == 1 || w.backgroundOpacity == 1 || w.fillOpacity == 1)
          r.flash = true;
        r.content = true;
      }
    }
    primary += step;
    return;
  }
  switch (c) {
    case 0x0D:  // CR
      primary = lineStart;
      line += lineStep;
      if (line < 0 || line >= lines) {
        line -= lineStep;
        w.scrollPending = 1;
      }
      break;
    case 0x03:  // ETX
      if (w.justify != 0) primary = lineStart;
      break;
    case 0x0C:  // FF
      clearWindow(w.index);
      break;
    case 0x0E: {  // HCR
      if (across) {
        const int row = writeRow(w);
        if (row >= 0 && row < kDecoderRows) emptyRow(w.rows[row]);
      } else if (w.penColumn >= 0 && w.penColumn < kDecoderColumns) {
        for (DecoderRow& row : w.rows) row.cells[w.penColumn] = DecoderCell();
      }
      primary = 0;
      break;
    }
    case 0x08: {  // BS
      if (across && primary != lineStart) primary -= step;
      const int row = across ? writeRow(w) : w.penRow;
      if (row >= 0 && row < kDecoderRows) {
        DecoderRow& r = w.rows[row];
        if (r.length > 0) {
          r.cells[r.length - 1].character = kErasedCell;
          --r.length;
        }
      }
      if (!across && primary != lineStart) primary -= step;
      break;
    }
    default: break;  // other C0 codes do nothing
  }
}

}  // namespace captions
