#include "captions/Cea608Translator.h"

#include <algorithm>
#include <cstring>

#include "captions/Cea708Interpreter.h"

namespace captions {

namespace {

constexpr uint8_t kExt1 = 0x10;
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kDisplayWindows = 0x89;
constexpr uint8_t kDeleteWindows = 0x8C;

// The nine modes: windows shown, window 0's row count, the windows deleted on entering the
// mode, the display mask, and the first of the four windows that preamble codes write into.
struct Mode {
  uint8_t shown;
  uint8_t rowCount;  // of window 0; the other windows always have one row
  uint8_t enter;
  uint8_t display;
  int group;
};
constexpr Mode kModes[9] = {
    {0xFF, 0, 0xFF, 0x00, 4},  // 0 start-up and text
    {0x01, 1, 0x80, 0x01, 0},  // 1 roll-up, 2 rows
    {0x01, 2, 0x80, 0x01, 0},  // 2 roll-up, 3 rows
    {0x01, 3, 0x80, 0x01, 0},  // 3 roll-up, 4 rows
    {0x0F, 0, 0x00, 0x0F, 4},  // 4 pop-on, windows 0-3 shown
    {0xF0, 0, 0x00, 0xF0, 0},  // 5 pop-on, windows 4-7 shown
    {0x0F, 0, 0xF0, 0x0F, 0},  // 6 paint-on into windows 0-3
    {0xF0, 0, 0x0F, 0xF0, 4},  // 7 paint-on into windows 4-7
    {0xF1, 3, 0x00, 0xF1, 4},  // 8 paint-on after roll-up
};

// Miscellaneous control codes 0x20-0x2F (rows) in each mode (columns): the letters to run,
// then the next mode ("=" keeps the mode). R carriage return, b backspace, e delete the
// displayed windows, n delete the others, f display the displayed windows, s a space.
constexpr const char* kMiscellaneous[16][9] = {
    {"4", "4", "4", "4", "=", "=", "4", "5", "5"},                // RCL
    {"b", "b", "b", "b", "=", "=", "b", "b", "b"},                // BS
    {"=", "=", "=", "=", "=", "=", "=", "=", "="},                // AOF
    {"=", "=", "=", "=", "=", "=", "=", "=", "="},                // AON
    {"=", "=", "=", "=", "=", "=", "=", "=", "="},                // DER
    {"en1", "=", "s1", "s1", "en1", "en1", "en1", "en1", "en1"},  // RU2
    {"en2", "s2", "=", "s2", "en2", "en2", "en2", "en2", "en2"},  // RU3
    {"en3", "s3", "s3", "=", "en3", "en3", "en3", "en3", "en3"},  // RU4
    {"s", "s", "s", "s", "s", "s", "s", "s", "s"},                // FON
    {"e6", "e8", "e8", "e8", "6", "7", "=", "=", "="},            // RDC
    {"0", "0", "0", "0", "0", "0", "0", "0", "0"},                // TR
    {"=", "=", "=", "=", "0", "0", "0", "0", "0"},                // RTD
    {"e", "e", "e", "e", "e", "e", "e", "e", "e"},                // EDM
    {"R", "R", "R", "R", "=", "=", "=", "=", "="},                // CR
    {"n", "n", "n", "n", "n", "n", "n", "n", "n"},                // ENM
    {"4", "5", "5", "5", "f5", "f4", "5", "4", "4"},              // EOC
};

// CEA-708 colours (two bits per component, red highest) of the 608 attribute colours in
// their order: white, green, blue, cyan, red, yellow, magenta; black ends the background list.
constexpr uint8_t kColors[8] = {0x2A, 0x08, 0x02, 0x0A, 0x20, 0x28, 0x22, 0x00};

// A translation: one G0/G1 byte, or EXT1 followed by a G2/G3 byte when `extended`.
struct Code {
  uint8_t byte;
  bool extended;
};
constexpr Code G(uint8_t b) { return {b, false}; }
constexpr Code X(uint8_t b) { return {b, true}; }

// CEA-608 special characters (0x11 0x30-0x3F) in CEA-708 codes.
constexpr Code kSpecial[16] = {G(0xAE), G(0xB0), G(0xBD), G(0xBF), X(0x39), G(0xA2),
                               G(0xA3), G(0x7F), G(0xE0), X(0x20), G(0xE8), G(0xE2),
                               G(0xEA), G(0xEE), G(0xF4), G(0xFB)};
// CEA-608 extended characters, set 1 (0x12 0x20-0x3F) and set 2 (0x13 0x20-0x3F).
constexpr Code kExtended[2][32] = {
    {G(0xC1), G(0xC9), G(0xD3), G(0xDA), G(0xDC), G(0xFC), G(0x27), G(0xA1),
     G(0x2A), G(0x27), X(0x7D), G(0xA9), X(0x3D), G(0x3F), X(0x33), X(0x34),
     G(0xC0), G(0xC2), G(0xC7), G(0xC8), G(0xCA), G(0xCB), G(0xEB), G(0xCE),
     G(0xCF), G(0xEF), G(0xD4), G(0xD9), G(0xF9), G(0xDB), G(0xAB), G(0xBB)},
    {G(0xC3), G(0xE3), G(0xCD), G(0xCC), G(0xEC), G(0xD2), G(0xF2), G(0xD5),
     G(0xF5), G(0x7B), G(0x7D), G(0x5C), G(0x5E), G(0x5F), G(0x7C), G(0x7E),
     G(0xC4), G(0xE4), G(0xD6), G(0xF6), G(0xDF), G(0xA5), G(0xA4), G(0xA6),
     G(0xC5), G(0xE5), G(0xD8), G(0xF8), X(0x7F), X(0x7B), X(0x7C), X(0x7E)},
};

// The preamble rows of the first bytes 0x10-0x17: (second byte's bit 5 clear, set).
constexpr int kPreambleRows[8][2] = {{11, 11}, {1, 2}, {3, 4}, {12, 13},
                                     {14, 15}, {5, 6}, {7, 8}, {9, 10}};

// Record offsets.
constexpr int kDfx = 0, kSpc = 7, kSpa = 11, kSpl = 14, kSwa = 17;

void setColor(uint8_t& byte, uint8_t color) { byte = static_cast<uint8_t>((byte & 0xC0) | color); }

}  // namespace

Cea608Translator::WindowRecord Cea608Translator::initialRecord(int window) {
  return {static_cast<uint8_t>(0x98 + window),
          0x18,
          0x4B,
          0x00,
          0x60,
          0x1F,
          0x11,  // DFx
          0x91,
          0x3F,
          0x00,
          0x00,  // SPC
          0x90,
          0x05,
          0x00,  // SPA
          0x92,
          0x00,
          0x00,  // SPL
          0x97,
          0xC0,
          0x00,
          0x0C,
          0x00};  // SWA
}

Cea608Translator::Cea608Translator(Cea708Interpreter* interpreter) : interpreter_(interpreter) {
  reset(1, 0);
}

void Cea608Translator::reset(int field, int dataChannel) {
  mode_ = 0;
  current_ = 0;
  field_ = field;
  selectedChannel_ = dataChannel;
  currentChannel_ = 0;
  rowStart_ = false;
  repeat_ = false;
  repeatFirst_ = repeatSecond_ = 0;
  for (int w = 0; w < 8; ++w) {
    windows_[w] = Window();
    windows_[w].record = initialRecord(w);
  }
  if (interpreter_) interpreter_->setLine21Mode(mode_);
}

void Cea608Translator::translate(ByteQueue& input, ByteQueue& output) {
  output_ = &output;
  while (input.unread() >= 3) {
    uint8_t triplet[3];
    for (uint8_t& byte : triplet) input.readByte(&byte);
    pair(triplet[0], triplet[1], triplet[2]);
  }
  input.commitRead();
  output.commitWrite();
  output_ = nullptr;
}

void Cea608Translator::emit(const uint8_t* bytes, std::size_t count) {
  // A write that does not fit loses the bytes of this step.
  if (output_) output_->write(bytes, count);
}

void Cea608Translator::emitExtended(uint8_t code) {
  const uint8_t bytes[2] = {kExt1, code};
  emit(bytes, 2);
}

bool Cea608Translator::shown(int window) const { return (kModes[mode_].shown >> window) & 1; }

void Cea608Translator::pair(int field, uint8_t first, uint8_t second) {
  if (field != field_) return;
  first &= 0x7F;
  second &= 0x7F;
  if (first == 0 && second == 0) {
    repeat_ = false;
  } else if (first >= 0x20) {
    character(first);
    character(second);
    repeat_ = false;
  } else if (first >= 0x01 && first <= 0x0F) {
    character(second);  // extended data service: nothing else
    repeat_ = false;
  } else if (first >= 0x10) {
    // A run of identical control pairs executes once.
    if (!(repeat_ && first == repeatFirst_ && second == repeatSecond_)) control(first, second);
    repeat_ = true;
    repeatFirst_ = first;
    repeatSecond_ = second;
  }
}

void Cea608Translator::rowStart() {
  if (!rowStart_) return;
  rowStart_ = false;
  if (shown(current_)) {
    const uint8_t bytes[2] = {kDisplayWindows, static_cast<uint8_t>(1 << current_)};
    emit(bytes, 2);
  }
}

void Cea608Translator::character(uint8_t c) {
  if (currentChannel_ != selectedChannel_) return;
  rowStart();
  // The basic characters that differ from ASCII, as their Latin-1 codes in G1.
  switch (c) {
    case 0x2A: c = 0xE1; break;
    case 0x5C: c = 0xE9; break;
    case 0x5E: c = 0xED; break;
    case 0x5F: c = 0xF3; break;
    case 0x60: c = 0xFA; break;
    case 0x7B: c = 0xE7; break;
    case 0x7C: c = 0xF7; break;
    case 0x7D: c = 0xD1; break;
    case 0x7E: c = 0xF1; break;
    case 0x7F: emitExtended(0x30); return;  // solid block
    default: break;
  }
  emit(c);
}

void Cea608Translator::control(uint8_t first, uint8_t second) {
  currentChannel_ = (first >> 3) & 1;
  if (currentChannel_ != selectedChannel_) return;  // the pair and what follows is the other's
  const int base = first & 0x07;                    // 0x10-0x17 with the channel bit cleared
  if (second >= 0x20 && second <= 0x2F) {
    switch (base) {
      case 0: backgroundAttribute(second); return;
      case 1: midRow(second); return;
      case 2: extendedCharacter(0, second); return;
      case 3: extendedCharacter(1, second); return;
      case 4:
      case 5: miscellaneous(second); return;
      case 7: tabOrAttribute(second); return;
      default: break;  // 0x16: a preamble
    }
  } else if (second >= 0x30 && second <= 0x3F) {
    switch (base) {
      case 1: specialCharacter(second); return;
      case 2: extendedCharacter(0, second); return;
      case 3: extendedCharacter(1, second); return;
      default: break;  // a preamble
    }
  }
  preamble(kPreambleRows[base][(second >> 5) & 1], second & 0x1F);
}

void Cea608Translator::specialCharacter(uint8_t code) {
  rowStart();
  const Code& c = kSpecial[code - 0x30];
  c.extended ? emitExtended(c.byte) : emit(c.byte);
}

void Cea608Translator::extendedCharacter(int set, uint8_t code) {
  rowStart();
  emit(kBackspace);  // removes the standard character sent before the extended one
  const Code& c = kExtended[set][code - 0x20];
  c.extended ? emitExtended(c.byte) : emit(c.byte);
}

void Cea608Translator::emitDefinition(int w) {
  WindowRecord& r = windows_[w].record;
  const bool visible = shown(w) && windows_[w].inUse;
  r[kDfx + 1] = static_cast<uint8_t>((r[kDfx + 1] & ~0x20) | (visible ? 0x20 : 0));
  const int rows = w == 0 ? kModes[mode_].rowCount : 0;
  r[kDfx + 4] = static_cast<uint8_t>((r[kDfx + 4] & 0xF0) | rows);
  emit(r.data() + kDfx, 7);
  emit(r.data() + kSwa, 5);
  emit(r.data() + kSpc, 4);
}

void Cea608Translator::emitPenColor(int w) { emit(windows_[w].record.data() + kSpc, 4); }
void Cea608Translator::emitPenAttributes(int w) { emit(windows_[w].record.data() + kSpa, 3); }
void Cea608Translator::emitPenLocation(int w) { emit(windows_[w].record.data() + kSpl, 3); }

void Cea608Translator::preamble(int row, int attribute) {
  int w = 0;
  bool keepAnchor = false;
  if (rollUp()) {
    keepAnchor = row < mode_ + 1;  // the base row needs room for the rows above it
  } else {
    const int group = kModes[mode_].group;
    int chosen = -1;
    for (int i = group; i < group + 4 && chosen < 0; ++i) {
      if (windows_[i].inUse && windows_[i].row == row) chosen = i;
    }
    for (int i = group; i < group + 4 && chosen < 0; ++i) {
      if (!windows_[i].inUse) {
        chosen = i;
        windows_[i].inUse = true;
        windows_[i].row = row;
      }
    }
    // A fifth distinct row: the four windows of the group are taken (docs/design/captions.md).
    w = chosen < 0 ? 0 : chosen;
  }
  current_ = w;
  Window& win = windows_[w];
  WindowRecord& r = win.record;
  r[kSpc + 1] &= 0x3F;   // foreground solid
  r[kSpa + 2] &= ~0x80;  // italics off
  if (!keepAnchor) r[kDfx + 2] = static_cast<uint8_t>((r[kDfx + 2] & 0x80) | ((5 * row) & 0x7F));
  win.inUse = true;

  const bool indent = attribute >= 16;
  if (!indent) {
    const bool italics = attribute / 2 == 7;  // white italics
    setColor(r[kSpc + 1], kColors[italics ? 0 : attribute / 2]);
    if (italics) r[kSpa + 2] |= 0x80;
  } else {
    setColor(r[kSpc + 1], kColors[0]);
    const int penRow = rollUp() ? win.rollUpRows : 0;
    const int penColumn = 4 * ((attribute - 16) / 2);
    r[kSpl + 1] = static_cast<uint8_t>(penRow);
    r[kSpl + 2] = static_cast<uint8_t>(penColumn);
    rowStart_ = penColumn == 0;
  }
  emitDefinition(w);
  if (indent) emitPenLocation(w);
  r[kSpa + 2] = static_cast<uint8_t>((r[kSpa + 2] & ~0x40) | ((attribute & 1) ? 0x40 : 0));
  win.midRowUnderline = false;
  emitPenColor(w);
  emitPenAttributes(w);
}

void Cea608Translator::midRow(uint8_t code) {
  Window& win = windows_[current_];
  WindowRecord& r = win.record;
  r[kSpa + 2] &= ~0xC0;  // italics and underline off
  if (code < 0x2E) {
    setColor(r[kSpc + 1], kColors[(code - 0x20) / 2]);
  } else {
    r[kSpa + 2] |= 0x80;  // italics, colour unchanged
  }
  if (code & 1) r[kSpa + 2] |= 0x40;
  if (!rowStart_) emit(0x20);  // drawn with the previous pen
  emitPenColor(current_);
  emitPenAttributes(current_);
  if (win.midRowUnderline) {
    // The gap is drawn again with the new pen.
    emit(kBackspace);
    if (!rowStart_) emit(0x20);
  }
  win.midRowUnderline = code & 1;
}

void Cea608Translator::backgroundAttribute(uint8_t code) {
  WindowRecord& r = windows_[current_].record;
  const uint8_t opacity = (code & 1) ? 2 : 0;  // translucent, else opaque
  r[kSpc + 2] = static_cast<uint8_t>(opacity << 6 | kColors[(code - 0x20) / 2]);
  emit(kBackspace);
  emitPenColor(current_);
  emitPenAttributes(current_);
  if (!rowStart_) emit(0x20);
}

void Cea608Translator::tabOrAttribute(uint8_t code) {
  WindowRecord& r = windows_[current_].record;
  switch (code) {
    case 0x21:
    case 0x22:
    case 0x23:
      for (int i = 0; i < code - 0x20; ++i) emitExtended(0xFF);  // each moves one cell
      return;
    case 0x2D:
      r[kSpc + 2] |= 0xC0;  // background transparent
      break;
    case 0x2E:
    case 0x2F:
      setColor(r[kSpc + 1], 0x00);  // foreground black
      setColor(r[kSpc + 2], kColors[0]);
      r[kSpa + 2] = static_cast<uint8_t>((r[kSpa + 2] & ~0x40) | (code == 0x2F ? 0x40 : 0));
      break;
    default: return;
  }
  emit(kBackspace);
  emitPenColor(current_);
  emitPenAttributes(current_);
  emit(0x20);
}

void Cea608Translator::carriageReturn() {
  emit(kCarriageReturn);
  if (rollUp()) {
    const int most = current_ == 0 ? kModes[mode_].rowCount : 0;
    windows_[current_].rollUpRows = std::min(windows_[current_].rollUpRows + 1, most);
  }
  rowStart_ = true;
}

void Cea608Translator::deleteWindows(uint8_t mask) {
  const uint8_t bytes[2] = {kDeleteWindows, mask};
  emit(bytes, 2);
  for (int w = 0; w < 8; ++w) {
    if (!((mask >> w) & 1)) continue;
    windows_[w].record = initialRecord(w);
    windows_[w].inUse = false;
    windows_[w].rollUpRows = 0;
  }
}

void Cea608Translator::miscellaneous(uint8_t code) {
  const char* entry = kMiscellaneous[code - 0x20][mode_];
  int next = -1;
  for (const char* letter = entry; *letter; ++letter) {
    switch (*letter) {
      case 'R': carriageReturn(); break;
      case 'b': emit(kBackspace); break;
      case 'e': deleteWindows(kModes[mode_].display); break;
      case 'n': deleteWindows(static_cast<uint8_t>(~kModes[mode_].display)); break;
      case 'f': {
        const uint8_t bytes[2] = {kDisplayWindows, kModes[mode_].display};
        emit(bytes, 2);
        break;
      }
      case 's': emit(0x20); break;
      default:
        if (*letter >= '0' && *letter <= '8') next = *letter - '0';
        break;  // '=' keeps the mode
    }
  }
  if (next >= 0 && next != mode_) changeMode(next);
}

void Cea608Translator::changeMode(int mode) {
  mode_ = mode;
  if (rollUp()) {
    Window& win = windows_[current_];
    win.rollUpRows = std::min(win.rollUpRows, mode);
  }
  if (interpreter_) interpreter_->setLine21Mode(mode_);
  deleteWindows(kModes[mode_].enter);
  // Every window defined again: the hidden ones first, then the shown ones.
  for (int pass = 0; pass < 2; ++pass) {
    for (int w = 0; w < 8; ++w) {
      if (shown(w) == (pass == 1)) emitDefinition(w);
    }
  }
}

}  // namespace captions
