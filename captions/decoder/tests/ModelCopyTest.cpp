// The copy of the decoder's windows into the caption model: what counts as a change, cell
// arrays, colours and alphas, and the cells built from the decoder's packed pens.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "captions/Cea708Interpreter.h"
#include "captions/ModelCopy.h"

namespace {

using captions::DecoderWindow;

class ModelCopy : public testing::Test {
 protected:
  void run(const std::vector<uint8_t>& bytes) {
    captions::ByteQueue q(4096, 1024);
    q.write(bytes.data(), bytes.size());
    q.commitWrite();
    interpreter->process(q);
  }
  bool copy() { return captions::copyDecoderWindows(*model, interpreter->windows(), 8); }
  std::unique_ptr<captions::Cea708Interpreter> interpreter =
      std::make_unique<captions::Cea708Interpreter>();
  std::unique_ptr<CaptionModel> model = std::make_unique<CaptionModel>();
};

TEST_F(ModelCopy, AVisibleWindowIsCopiedWithItsCellsAndOnlyChangesCount) {
  run({0x98, 0x38, 0x4B, 0x00, 0x61, 0x1F, 0x11, 'H', 'i'});  // 2 rows of 32
  EXPECT_TRUE(copy());
  const CaptionWindow& w = model->windows[0];
  EXPECT_TRUE(w.defined);
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.changed);
  EXPECT_EQ(2, w.rows);
  EXPECT_EQ(32, w.columns);
  EXPECT_EQ(75, w.anchorVertical);
  EXPECT_EQ(6, w.anchorPoint);
  EXPECT_EQ(3, w.scrollDirection);
  EXPECT_FALSE(w.wordWrap);
  EXPECT_EQ(3, w.fillOpacity);
  EXPECT_EQ(0, w.fillColor.alpha);
  EXPECT_EQ(0, w.borderOpacity);  // always solid after a copy
  EXPECT_EQ(255, w.borderColor.alpha);
  ASSERT_TRUE(w.cells);
  EXPECT_EQ('H', w.cells[0].character);
  EXPECT_TRUE(w.cells[0].valid);
  EXPECT_EQ((CaptionColor{170, 170, 170, 255}), w.cells[0].pen.foreground);
  EXPECT_EQ((CaptionColor{0, 0, 0, 255}), w.cells[0].pen.background);
  EXPECT_EQ(0, w.cells[0].pen.penSize);  // the predefined pen's packed byte is 0
  // Beyond the row's length: character 0, not valid.
  EXPECT_EQ(0, w.cells[2].character);
  EXPECT_FALSE(w.cells[2].valid);
  EXPECT_EQ(0, w.cells[2].pen.foreground.alpha);
  EXPECT_EQ(255, w.cells[2].pen.edge.alpha);
  EXPECT_FALSE(copy());  // nothing changed
  model->windows[0].changed = false;
  run({'!'});
  EXPECT_TRUE(copy());
  EXPECT_TRUE(model->windows[0].changed);
  EXPECT_EQ('!', model->windows[0].cells[2].character);
}

TEST_F(ModelCopy, AHiddenWindowKeepsItsLastAttributesAndCells) {
  run({0x98, 0x38, 0x4B, 0x00, 0x60, 0x1F, 0x11, 'A'});
  copy();
  const textRenderer::TextRendererCharacter* before = model->windows[0].cells.get();
  run({0x8A, 0x01, 0x97, 0x00, 0x00, 0x01, 0x00, 'B'});  // hidden, justified, another letter
  EXPECT_TRUE(copy());
  const CaptionWindow& w = model->windows[0];
  EXPECT_FALSE(w.visible);
  EXPECT_EQ(0, w.justify);
  EXPECT_EQ(before, w.cells.get());
  EXPECT_EQ('A', w.cells[0].character);
  EXPECT_EQ(0, w.cells[1].character);
}

TEST_F(ModelCopy, RedefiningTwoRowsAsThreeGivesAFreshArrayOf96Cells) {
  run({0x98, 0x38, 0x4B, 0x00, 0x61, 0x1F, 0x11});
  copy();
  const textRenderer::TextRendererCharacter* two = model->windows[0].cells.get();
  const CaptionCells keep = model->windows[0].cells;  // the old array stays alive here
  run({0x98, 0x38, 0x4B, 0x00, 0x62, 0x1F, 0x11});
  EXPECT_TRUE(copy());
  EXPECT_EQ(3, model->windows[0].rows);
  EXPECT_NE(two, model->windows[0].cells.get());
  // A fresh array holds spaces that are not valid; the copy then fills every cell.
  const CaptionCells fresh = takeCaptionCells(96);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(0x20, fresh[95].character);
  EXPECT_FALSE(fresh[95].valid);
  EXPECT_EQ(PenAttributes(), fresh[95].pen);
  EXPECT_EQ(0, model->windows[0].cells[95].character);
}

TEST_F(ModelCopy, FillColour2AIsGreyWithTheAlphaOfItsOpacity) {
  run({0x98, 0x38, 0x4B, 0x00, 0x60, 0x1F, 0x11, 0x97, 0x2A, 0x00, 0x00, 0x00});
  copy();
  EXPECT_EQ((CaptionColor{170, 170, 170, 255}), model->windows[0].fillColor);
  run({0x97, 0xAA, 0x00, 0x00, 0x00});
  EXPECT_TRUE(copy());
  EXPECT_EQ((CaptionColor{170, 170, 170, 127}), model->windows[0].fillColor);
  EXPECT_EQ(2, model->windows[0].fillOpacity);
}

TEST_F(ModelCopy, AfterResetAllEveryWindowIsUndefinedChangedAndWithoutCells) {
  run({0x98, 0x38, 0x4B, 0x00, 0x60, 0x1F, 0x11, 'A', 0x99, 0x38, 0x00, 0x00, 0x00, 0x1F, 0x11});
  copy();
  model->resetAll();
  for (const CaptionWindow& w : model->windows) {
    EXPECT_FALSE(w.defined);
    EXPECT_TRUE(w.changed);
    EXPECT_FALSE(w.cells);
    EXPECT_EQ(0, w.rows);
    EXPECT_EQ(2, w.scrollDirection);
    EXPECT_EQ(3, w.fillOpacity);
  }
}

TEST(CaptionCells, TransparentSpacesAndControlsAreEmptyOthersTakeTheirPen) {
  captions::DecoderCell transparent{captions::kTransparentSpace, 0, 0x45, 3, 0x3F, 0x00, 0x30};
  const textRenderer::TextRendererCharacter empty = captions::buildCaptionCell(transparent);
  EXPECT_EQ(0, empty.character);
  EXPECT_FALSE(empty.valid);
  EXPECT_EQ(5, empty.pen.fontStyle);
  EXPECT_EQ(2, empty.pen.penSize);
  EXPECT_FALSE(empty.pen.underline);
  EXPECT_EQ(3, empty.pen.foregroundOpacity);
  EXPECT_EQ(0, empty.pen.edgeType);

  captions::DecoderCell text{0x263A, 0, 0xF8 | 0x1A, 4, 0x8C, 0x43, 0x30};
  const textRenderer::TextRendererCharacter c = captions::buildCaptionCell(text);
  EXPECT_EQ(0x263A, c.character);
  EXPECT_TRUE(c.valid);
  EXPECT_EQ(2, c.pen.fontStyle);
  EXPECT_EQ(1, c.pen.penSize);  // 7 is no pen size: standard
  EXPECT_TRUE(c.pen.underline);
  EXPECT_TRUE(c.pen.italics);
  EXPECT_FALSE(c.pen.bold);
  EXPECT_EQ((CaptionColor{0, 255, 0, 127}), c.pen.foreground);
  EXPECT_EQ(2, c.pen.foregroundOpacity);
  EXPECT_EQ((CaptionColor{0, 0, 255, 255}), c.pen.background);
  EXPECT_EQ(1, c.pen.backgroundOpacity);
  EXPECT_EQ((CaptionColor{255, 0, 0, 255}), c.pen.edge);
  EXPECT_EQ(0, c.pen.edgeOpacity);
  EXPECT_EQ(4, c.pen.edgeType);
}

}  // namespace
