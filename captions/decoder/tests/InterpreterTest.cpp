// The CEA-708 interpreter: command lengths, window and pen commands, characters of the code
// sets and the text placement rules, from hand-built service data.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CaptionTestSupport.h"
#include "captions/Cea708Interpreter.h"

namespace {

using captions::Cea708Interpreter;
using captions::DecoderWindow;
using Bytes = std::vector<uint8_t>;

// DF0: visible, row and column lock, priority 0; anchor vertical 75; horizontal 0; anchor point
// 6 and 1 row; 32 columns; window style 2, pen style 1.
const Bytes kDf0 = {0x98, 0x38, 0x4B, 0x00, 0x60, 0x1F, 0x11};

class Interpreter : public testing::Test {
 protected:
  void run(const Bytes& bytes) {
    captions::ByteQueue q(4096, 1024);
    ASSERT_TRUE(q.write(bytes.data(), bytes.size()));
    q.commitWrite();
    interpreter->process(q);
  }
  const DecoderWindow& window(int w) const { return interpreter->windows()[w]; }
  // The characters of one row of a window up to its length.
  std::u16string row(int w, int r) const {
    const captions::DecoderRow& row = window(w).rows[r];
    std::u16string out;
    for (int c = 0; c < row.length; ++c) out += static_cast<char16_t>(row.cells[c].character);
    return out;
  }
  std::unique_ptr<Cea708Interpreter> interpreter = std::make_unique<Cea708Interpreter>();
};

TEST_F(Interpreter, Df0DefinesAVisibleWindowAndATextCellWithThePenOfStyle1) {
  Bytes bytes = kDf0;
  bytes.push_back(0x41);
  run(bytes);
  const DecoderWindow& w = window(0);
  EXPECT_TRUE(w.defined);
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.exists);
  EXPECT_EQ(75, w.anchorVertical);
  EXPECT_EQ(6, w.anchorPoint);
  EXPECT_EQ(0, w.rowCount);
  EXPECT_EQ(31, w.columnCount);
  EXPECT_EQ(2, w.windowStyle);
  EXPECT_EQ(3, w.fillOpacity);  // style 2: transparent fill
  EXPECT_EQ(3, w.scrollDirection);
  EXPECT_EQ(1, w.penStyle);
  const captions::DecoderCell& cell = w.rows[0].cells[0];
  EXPECT_EQ(0x41, cell.character);
  EXPECT_EQ(0x2A, cell.foreground);  // white, solid
  EXPECT_EQ(0x00, cell.background);  // black, solid
  EXPECT_EQ(0, cell.pen);            // a predefined style leaves the packed pen at 0
  EXPECT_EQ(1, w.rows[0].length);
  EXPECT_EQ(1, w.penColumn);
}

TEST_F(Interpreter, CharactersOfEachCodeSet) {
  struct Row {
    Bytes code;
    char16_t character;
  };
  const Row rows[] = {
      {{0x41}, u'A'},
      {{0x7F}, u'\u266A'},        // G0 0x7F: music note
      {{0xE9}, u'\u00E9'},        // G1: Latin-1
      {{0xAD}, u'-'},             // soft hyphen shown as a hyphen
      {{0x10, 0x7E}, u'\u2518'},  // EXT1 0x7E
      {{0x10, 0x41}, u'_'},       // a G2 code the set leaves empty
      {{0x10, 0x25}, u'\u2026'},
      {{0x10, 0x30}, u'\u2588'},
      {{0x10, 0x3D}, u'\uF400'},  // service mark
      {{0x10, 0xA0}, u'\uF401'},  // G3: closed-caption sign
      {{0x10, 0x20}, u'\uFFFE'},  // transparent space
  };
  for (const Row& r : rows) {
    interpreter = std::make_unique<Cea708Interpreter>();
    Bytes bytes = kDf0;
    bytes.insert(bytes.end(), r.code.begin(), r.code.end());
    run(bytes);
    EXPECT_EQ(std::u16string(1, r.character), row(0, 0)) << int(r.code.back());
  }
}

TEST_F(Interpreter, Ext1CodesConsumeTheirDeclaredLengths) {
  Bytes bytes = kDf0;
  // EXT1 0x05 is two bytes: 0x41 starts the next command.
  bytes.insert(bytes.end(), {0x10, 0x05, 0x41});
  // EXT1 0x0A takes one byte more, 0x18 three, 0x85 four.
  bytes.insert(bytes.end(), {0x10, 0x0A, 0x58, 0x42});
  bytes.insert(bytes.end(), {0x10, 0x18, 0x59, 0x59, 0x59, 0x43});
  bytes.insert(bytes.end(), {0x10, 0x85, 0x5A, 0x5A, 0x5A, 0x5A, 0x44});
  // EXT1 0x90-0x9F: a length byte (bits 0-5) and that many bytes, more than the interpreter's
  // parameter buffer holds: stepped over whole.
  bytes.insert(bytes.end(), {0x10, 0x92, 0x3F});
  bytes.insert(bytes.end(), 63, 0x5B);
  bytes.push_back(0x45);
  run(bytes);
  EXPECT_EQ(u"ABCDE", row(0, 0));
}

TEST_F(Interpreter, AnIncompleteCommandWaitsForItsBytes) {
  run({0x98, 0x38, 0x4B});
  EXPECT_FALSE(window(0).defined);
  EXPECT_EQ(3u, interpreter->commands().available());
  run({0x00, 0x60, 0x1F, 0x11, 0x10});
  EXPECT_TRUE(window(0).defined);
  EXPECT_EQ(1u, interpreter->commands().available());  // EXT1 waits for its code
  run({0x92, 0x02, 0x5B});                             // a C3 code of two more bytes
  EXPECT_EQ(4u, interpreter->commands().available());
  run({0x5B, 0x46});
  EXPECT_EQ(u"F", row(0, 0));
  EXPECT_EQ(0u, interpreter->commands().available());
}

TEST_F(Interpreter, DelayCommandsAreConsumedWithoutDelay) {
  Bytes bytes = kDf0;
  bytes.insert(bytes.end(), {0x8D, 0x00, 0x41, 0x8E, 0x42});
  run(bytes);
  EXPECT_EQ(u"AB", row(0, 0));
}

TEST_F(Interpreter, ATwoRowWindowScrollsItsFirstLineOut) {
  // DF0 with row count 1 (two rows), bottom-to-top scroll from style 2.
  run({0x98, 0x38, 0x4B, 0x00, 0x61, 0x1F, 0x11, 'o', 'n', 'e', 0x0D, 't', 'w', 'o', 0x0D, 's', 'i',
       'x'});
  EXPECT_EQ(u"two", row(0, 0));
  EXPECT_EQ(u"six", row(0, 1));
  EXPECT_EQ(1, window(0).scrollCount);
}

TEST_F(Interpreter, ACarriageReturnOnTheLastRowScrollsOnlyWhenTheNextCharacterComes) {
  run({0x98, 0x38, 0x4B, 0x00, 0x61, 0x1F, 0x11, 'a', 0x0D, 'b', 0x0D});
  EXPECT_EQ(u"a", row(0, 0));
  EXPECT_EQ(1, window(0).scrollPending);
  run({'c'});
  EXPECT_EQ(u"b", row(0, 0));
  EXPECT_EQ(u"c", row(0, 1));
}

TEST_F(Interpreter, BackspaceAtTheLineStartMarksTheLastCellWithoutMovingThePen) {
  Bytes bytes = kDf0;
  // "AB", then the pen to column 0 and a backspace.
  bytes.insert(bytes.end(), {'A', 'B', 0x92, 0x00, 0x00, 0x08});
  run(bytes);
  EXPECT_EQ(u"A", row(0, 0));
  EXPECT_EQ(captions::kErasedCell, window(0).rows[0].cells[1].character);
  EXPECT_EQ(0, window(0).penColumn);
  // Elsewhere the pen steps back as well.
  run({0x92, 0x00, 0x05, 0x08});
  EXPECT_EQ(4, window(0).penColumn);
  EXPECT_EQ(0, window(0).rows[0].length);
}

TEST_F(Interpreter, RedefiningAWindowWithOnlyItsVisibleBitClearedHidesItAndKeepsItsText) {
  Bytes bytes = kDf0;
  bytes.insert(bytes.end(), {'H', 'i', 0x98, 0x18, 0x4B, 0x00, 0x60, 0x1F, 0x11});
  run(bytes);
  EXPECT_FALSE(window(0).visible);
  EXPECT_TRUE(window(0).defined);
  EXPECT_EQ(u"Hi", row(0, 0));
  EXPECT_EQ(2, window(0).penColumn);
  run({0x98, 0x38, 0x4B, 0x00, 0x60, 0x1F, 0x11});  // and shown again
  EXPECT_TRUE(window(0).visible);
  // A new geometry keeps the text too, and the pen.
  run({0x98, 0x38, 0x40, 0x00, 0x62, 0x1F, 0x11});
  EXPECT_EQ(2, window(0).rowCount);
  EXPECT_EQ(u"Hi", row(0, 0));
  EXPECT_EQ(2, window(0).penColumn);
}

TEST_F(Interpreter, WindowCommandsActOnTheWindowsOfTheirMask) {
  run({0x99, 0x18, 0x00, 0x00, 0x00, 0x1F, 0x11,  // DF1, hidden
       0x9A, 0x38, 0x00, 0x00, 0x00, 0x1F, 0x11,  // DF2, visible
       'x', 0x81, 'y'});                          // text in 2, then in 1
  EXPECT_EQ(u"y", row(1, 0));
  EXPECT_EQ(u"x", row(2, 0));
  run({0x89, 0x02});  // DSW 1
  EXPECT_TRUE(window(1).visible);
  run({0x8A, 0x06});  // HDW 1 and 2
  EXPECT_FALSE(window(1).visible);
  EXPECT_FALSE(window(2).visible);
  run({0x8B, 0x04});  // TGW 2
  EXPECT_TRUE(window(2).visible);
  run({0x88, 0x04});  // CLW 2
  EXPECT_EQ(u"", row(2, 0));
  EXPECT_TRUE(window(2).defined);
  run({0x8C, 0x02});  // DLW 1
  EXPECT_FALSE(window(1).defined);
  EXPECT_FALSE(window(1).exists);
  EXPECT_EQ(1, window(1).index);
  run({0x82, 0x81, 'z'});  // CW1 of a window that does not exist: the current window stays 2
  EXPECT_EQ(u"z", row(2, 0));
  run({0x8F});  // RST
  for (int w = 0; w < 8; ++w) EXPECT_FALSE(window(w).exists) << w;
}

TEST_F(Interpreter, PenCommandsAreStoredAndPacked) {
  Bytes bytes = kDf0;
  // SPA: pen size 2, italics, underline, edge type 6 (above 5: 0), font 5.
  bytes.insert(bytes.end(), {0x90, 0x02, 0xF5});
  // SPC: foreground translucent red, background flash blue, edge colour green.
  bytes.insert(bytes.end(), {0x91, 0xB0, 0x43, 0x0C});
  bytes.push_back('Q');
  run(bytes);
  const DecoderWindow& w = window(0);
  EXPECT_EQ(2, w.penSize);
  EXPECT_EQ(1, w.italics);
  EXPECT_EQ(1, w.underline);
  EXPECT_EQ(0, w.edgeType);
  EXPECT_EQ(5, w.fontStyle);
  const captions::DecoderCell& cell = w.rows[0].cells[0];
  EXPECT_EQ(0x5D, cell.pen);  // font 5, underline, italics, size 2
  EXPECT_EQ(0xB0, cell.foreground);
  EXPECT_EQ(0x43, cell.background);
  EXPECT_EQ(0x0C, cell.edgeColor);
  EXPECT_TRUE(w.rows[0].flash);  // a flashing background
}

TEST_F(Interpreter, PenLocationIsLimitedToTheWindowAndJustificationTakesOneCoordinate) {
  run({0x98, 0x38, 0x4B, 0x00, 0x62, 0x1F, 0x11, 0x92, 0x0F, 0x3F});
  EXPECT_EQ(2, window(0).penRow);
  EXPECT_EQ(31, window(0).penColumn);
  // SWA: justify right, left-to-right. The ETX before SPL puts the pen to the line start, and
  // SPL takes only the row.
  run({0x97, 0x00, 0x00, 0x0D, 0x00, 0x92, 0x01, 0x05});
  EXPECT_EQ(1, window(0).justify);
  EXPECT_EQ(1, window(0).penRow);
  EXPECT_EQ(0, window(0).penColumn);
  // Justified right-to-left with the pen at column 0: the pen goes to the last column.
  run({0x92, 0x00, 0x00});
  EXPECT_EQ(0, window(0).penRow);
  run({0x97, 0x00, 0x00, 0x1D, 0x00});
  EXPECT_EQ(1, window(0).printDirection);
  EXPECT_EQ(31, window(0).penColumn);
}

TEST_F(Interpreter, WindowAttributesTakeTheirFieldsAndRefuseUndefinedCodes) {
  Bytes bytes = kDf0;
  // fill translucent 0x2A; border low 2 colour 0x15, border high 1 (type 6: undefined), word
  // wrap, print top-to-bottom, scroll right-to-left, justify centre; speed 9, direction 3,
  // effect 3 (undefined).
  bytes.insert(bytes.end(), {0x97, 0xAA, 0x95, 0xE6, 0x9F});
  run(bytes);
  const DecoderWindow& w = window(0);
  EXPECT_EQ(2, w.fillOpacity);
  EXPECT_EQ(0x2A, w.fillColor);
  EXPECT_EQ(0x15, w.borderColor);
  EXPECT_EQ(0, w.borderType);
  EXPECT_EQ(1, w.wordWrap);
  EXPECT_EQ(2, w.printDirection);
  EXPECT_EQ(1, w.scrollDirection);
  EXPECT_EQ(2, w.justify);
  EXPECT_EQ(4, w.effectSpeed);  // whole seconds
  EXPECT_EQ(3, w.effectDirection);
  EXPECT_EQ(0, w.displayEffect);
}

TEST_F(Interpreter, ACharacterWithoutRoomIsDroppedWhileControlsStillAct) {
  // Two columns.
  run({0x98, 0x38, 0x4B, 0x00, 0x60, 0x01, 0x11, 'a', 'b', 'c', 0x0C, 'd'});
  EXPECT_EQ(u"d", row(0, 0));
}

TEST_F(Interpreter, ClearingAllWindowsWipesThemAndKeepsTheirIndex) {
  run(kDf0);
  interpreter->clearAllWindows();
  for (int w = 0; w < 8; ++w) {
    EXPECT_FALSE(window(w).defined);
    EXPECT_EQ(w, window(w).index);
  }
}

TEST_F(Interpreter, AFullCommandQueueLosesWhatDoesNotFit) {
  // An incomplete EXT1 C3 code of 63 bytes holds the queue; 800 more bytes do not all fit.
  captions::ByteQueue q(4096, 1024);
  Bytes bytes = {0x10, 0x9F, 0x3F};
  bytes.insert(bytes.end(), 800, 0x41);
  q.write(bytes.data(), bytes.size());
  q.commitWrite();
  interpreter->process(q);
  EXPECT_EQ(0u, q.available());  // all taken from the source
  EXPECT_LT(interpreter->commands().totalWritten(), bytes.size());
}

TEST(CommandLengths, FollowTheCodeSets) {
  struct Row {
    uint8_t code;
    int next, afterNext, count;
  };
  const Row rows[] = {
      {0x00, -1, -1, 0},   {0x0F, -1, -1, 0},    {0x10, -1, -1, -1},     {0x10, 0x07, -1, 1},
      {0x10, 0x08, -1, 2}, {0x10, 0x17, -1, 3},  {0x10, 0x1F, -1, 4},    {0x10, 0x80, -1, 5},
      {0x10, 0x8F, -1, 6}, {0x10, 0x90, -1, -1}, {0x10, 0x9F, 0xFF, 65}, {0x10, 0x20, -1, 1},
      {0x10, 0xA0, -1, 1}, {0x11, -1, -1, 1},    {0x17, -1, -1, 1},      {0x18, -1, -1, 2},
      {0x1F, -1, -1, 2},   {0x20, -1, -1, 0},    {0x7F, -1, -1, 0},      {0x80, -1, -1, 0},
      {0x87, -1, -1, 0},   {0x88, -1, -1, 1},    {0x8D, -1, -1, 1},      {0x8E, -1, -1, 0},
      {0x8F, -1, -1, 0},   {0x90, -1, -1, 2},    {0x91, -1, -1, 3},      {0x92, -1, -1, 2},
      {0x93, -1, -1, 0},   {0x96, -1, -1, 0},    {0x97, -1, -1, 4},      {0x98, -1, -1, 6},
      {0x9F, -1, -1, 6},   {0xA0, -1, -1, 0},    {0xFF, -1, -1, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.count, captions::commandParameterCount(r.code, r.next, r.afterNext))
        << std::hex << int(r.code) << " " << r.next;
  }
}

}  // namespace
