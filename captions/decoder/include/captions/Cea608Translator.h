// The line-21 (CEA-608) translator: turns the byte pairs of the selected field and data
// channel into CEA-708 codes (window definitions, pen settings, text and C0 controls) that
// the CEA-708 interpreter renders into the same eight windows as digital captions. Each
// 608 caption row becomes a 708 window of its own in pop-on and paint-on styles; roll-up
// uses window 0 with two to four rows. A table of nine modes says which windows each 608
// style shows and what each miscellaneous control code does (docs/design/captions.md).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "captions/ByteQueue.h"

namespace captions {

class Cea708Interpreter;

class Cea608Translator {
 public:
  // The pre-encoded commands that (re)define one window and its pen: DFx (bytes 0-6),
  // SPC (7-10), SPA (11-13), SPL (14-16), SWA (17-21).
  using WindowRecord = std::array<uint8_t, 22>;
  static WindowRecord initialRecord(int window);

  // `interpreter` is told the line-21 mode (may be null).
  explicit Cea608Translator(Cea708Interpreter* interpreter = nullptr);

  // Clears the whole state for the field (1 or 2) and data channel (0 for CC1/CC3, 1 for
  // CC2/CC4).
  void reset(int field, int dataChannel);
  // Consumes every complete triplet (field, byte 1, byte 2) waiting in `input`, writes the
  // codes into `output` and commits both.
  void translate(ByteQueue& input, ByteQueue& output);

  int mode() const { return mode_; }
  int currentWindow() const { return current_; }
  int field() const { return field_; }
  int dataChannel() const { return selectedChannel_; }
  const WindowRecord& record(int window) const { return windows_[window].record; }

 private:
  struct Window {
    WindowRecord record;
    bool inUse = false;
    int row = 0;  // the 608 row it holds
    bool midRowUnderline = false;
    int rollUpRows = 0;  // 0 to 3, the DFx row-count value
  };

  void pair(int field, uint8_t first, uint8_t second);
  void control(uint8_t first, uint8_t second);
  void character(uint8_t c);
  void rowStart();
  void specialCharacter(uint8_t code);
  void extendedCharacter(int set, uint8_t code);
  void preamble(int row, int attribute);
  void midRow(uint8_t code);
  void backgroundAttribute(uint8_t code);
  void tabOrAttribute(uint8_t code);
  void miscellaneous(uint8_t code);
  void carriageReturn();
  void deleteWindows(uint8_t mask);
  void changeMode(int mode);
  void emitDefinition(int window);
  void emitPenColor(int window);
  void emitPenAttributes(int window);
  void emitPenLocation(int window);
  void emit(const uint8_t* bytes, std::size_t count);
  void emit(uint8_t byte) { emit(&byte, 1); }
  void emitExtended(uint8_t code);
  bool shown(int window) const;
  bool rollUp() const { return mode_ >= 1 && mode_ <= 3; }

  Cea708Interpreter* interpreter_;
  ByteQueue* output_ = nullptr;
  int mode_ = 0;
  int current_ = 0;
  int selectedChannel_ = 0;
  int field_ = 1;
  int currentChannel_ = 0;
  bool rowStart_ = false;
  bool repeat_ = false;
  uint8_t repeatFirst_ = 0, repeatSecond_ = 0;
  std::array<Window, 8> windows_;
};

}  // namespace captions
