// The caption model's drawing side: grids to runs, a window's place in the video area, and the
// conversions of the user's caption settings.

#include "server/captions/CaptionRuns.h"

#include <gtest/gtest.h>

using namespace captions;

namespace {

void shape(CaptionWindow& w, int rows, int columns) {
  w.rows = rows;
  w.columns = columns;
  w.cells = takeCaptionCells(int64_t(rows) * columns);
}

PenAttributes redPen() {
  PenAttributes pen;
  pen.foreground = {255, 0, 0, 255};
  return pen;
}

TEST(CaptionRuns, ARowOfOnePenIsOneRunWithItsSpaces) {
  CaptionWindow w;
  shape(w, 2, 5);
  writeCharacters(w, 0, 1, u"ab", PenAttributes{});
  const auto runs = toTextRuns(w, false);
  ASSERT_EQ(2u, runs.size());
  EXPECT_EQ(u" ab  ", runs[0].text);
  EXPECT_EQ(0, runs[0].row);
  EXPECT_EQ(u"     ", runs[1].text);
  EXPECT_EQ(1, runs[1].row);
}

TEST(CaptionRuns, APenChangeSplitsAndPerCharacterGivesACellEach) {
  CaptionWindow w;
  shape(w, 1, 4);
  writeCharacters(w, 0, 0, u"ab", PenAttributes{});
  writeCharacters(w, 0, 2, u"cd", redPen());
  auto runs = toTextRuns(w, false);
  ASSERT_EQ(2u, runs.size());
  EXPECT_EQ(u"ab", runs[0].text);
  EXPECT_EQ(u"cd", runs[1].text);
  EXPECT_EQ(2, runs[1].firstColumn);
  EXPECT_EQ(redPen(), runs[1].pen);
  runs = toTextRuns(w, true);
  ASSERT_EQ(4u, runs.size());
  for (int c = 0; c < 4; ++c) EXPECT_EQ(c, runs[c].firstColumn);
}

TEST(CaptionRuns, WritingWrapsToTheNextRowAndStopsAtTheGridsEnd) {
  CaptionWindow w;
  shape(w, 2, 3);
  writeCharacters(w, 0, 2, u"xyzuvw", PenAttributes{});
  const auto runs = toTextRuns(w, false);
  ASSERT_EQ(2u, runs.size());
  EXPECT_EQ(u"  x", runs[0].text);
  EXPECT_EQ(u"yzu", runs[1].text);
  EXPECT_TRUE(w.cells[2].valid);
  EXPECT_FALSE(w.cells[0].valid);
}

TEST(CaptionRuns, AWindowWithoutCellsTakesNoTextAndYieldsNoRuns) {
  CaptionWindow empty;
  empty.rows = 1;
  empty.columns = 3000;  // as a long subtitle would ask: no cells were allocated
  writeCharacters(empty, 0, 0, std::u16string(3000, u'a'), PenAttributes{});
  EXPECT_TRUE(toTextRuns(empty, false).empty());
  CaptionWindow zero;
  shape(zero, 0, 4);
  EXPECT_TRUE(toTextRuns(zero, false).empty());
}

TEST(CaptionRuns, AssignAbove2048CellsKeepsTheAttributesWithoutCells) {
  CaptionWindow big;
  big.defined = true;
  big.rows = 33;
  big.columns = 64;  // 2112 cells
  big.priority = 4;
  CaptionWindow copy;
  copy.assign(big);
  EXPECT_TRUE(copy.defined);
  EXPECT_EQ(4, copy.priority);
  EXPECT_EQ(nullptr, copy.cells);
  EXPECT_TRUE(toTextRuns(copy, false).empty());
  CaptionWindow fits;
  shape(fits, 32, 64);  // exactly 2048
  writeCharacters(fits, 31, 63, u"z", PenAttributes{});
  CaptionWindow copy2;
  copy2.assign(fits);
  ASSERT_NE(nullptr, copy2.cells);
  EXPECT_EQ(u'z', copy2.cells[2047].character);
}

struct PositionCase {
  int anchorPoint, anchorH, anchorV, w, h, videoW, videoH;
  bool relative;
  int x, y;
};

TEST(CaptionRuns, PositionsFollowTheAnchorsTheProportionsAndTheClamps) {
  const PositionCase cases[] = {
      // 4:3 uses 160 horizontal divisions: 640 / 160 * 80 = 320.
      {0, 80, 0, 100, 20, 640, 480, false, 320, 0},
      // 16:9 uses 210: 1280 / 210 * 105 = 640; centre anchor takes half the width.
      {1, 105, 0, 100, 20, 1280, 720, false, 590, 0},
      // right anchor, vertical 75 divisions: 720 / 75 * 75 = 720, bottom takes the height.
      {8, 210, 75, 200, 40, 1280, 720, false, 1080, 680},
      // middle anchor vertically.
      {3, 0, 30, 10, 40, 640, 480, false, 0, 172},
      // a bottom-anchored window taller than its anchor y is clamped to 0, likewise on the left.
      {8, 1, 2, 300, 400, 640, 480, false, 0, 0},
      // relative positioning: percentages of the area.
      {0, 50, 50, 10, 10, 1000, 800, true, 500, 400},
  };
  for (const auto& c : cases) {
    CaptionWindow w;
    w.anchorPoint = c.anchorPoint;
    w.anchorHorizontal = c.anchorH;
    w.anchorVertical = c.anchorV;
    w.pixelWidth = c.w;
    w.pixelHeight = c.h;
    w.relativePositioning = c.relative;
    const CaptionPosition p = computePosition(w, c.videoW, c.videoH);
    EXPECT_EQ(c.x, p.x) << c.anchorPoint << " " << c.videoW;
    EXPECT_EQ(c.y, p.y) << c.anchorPoint << " " << c.videoW;
  }
}

TEST(CaptionSettingsHelpers, HexColours) {
  EXPECT_EQ("#0a0bff", formatHexColor(10, 11, 255));
  EXPECT_EQ("#ff0000", formatHexColor(0x1FF, 0, 0));
  EXPECT_EQ("", formatHexColor(kUnset, 0, 0));
  EXPECT_TRUE(isValidHexColor(""));
  EXPECT_TRUE(isValidHexColor("#A0b1C2"));
  for (const char* bad : {"#12345", "#1234567", "123456", "#12345g", "# 12345"})
    EXPECT_FALSE(isValidHexColor(bad)) << bad;
  EXPECT_EQ((CaptionColor{kUnset, kUnset, kUnset, 0}), parseHexColor(""));
  const CaptionColor c = parseHexColor("#10ff7f");
  EXPECT_EQ(0x10, c.red);
  EXPECT_EQ(0xff, c.green);
  EXPECT_EQ(0x7f, c.blue);
}

TEST(CaptionSettingsHelpers, OpacitiesAndEdges) {
  EXPECT_EQ(kUnset, floatToOpacity(-1.0f));
  EXPECT_EQ(-1.0f, opacityToFloat(kUnset));
  EXPECT_EQ(255, floatToOpacity(1.0f));
  EXPECT_EQ(128, floatToOpacity(0.5f));
  EXPECT_FLOAT_EQ(127.0f / 255.0f, opacityToFloat(127));
  EXPECT_TRUE(isValidOpacityFloat(-1.0f));
  EXPECT_TRUE(isValidOpacityFloat(0.0f));
  EXPECT_FALSE(isValidOpacityFloat(1.01f));
  EXPECT_FALSE(isValidOpacityFloat(-0.5f));
  for (int v = 0; v <= 5; ++v) EXPECT_TRUE(isValidEdgeSetting(v));
  EXPECT_FALSE(isValidEdgeSetting(6));
  EXPECT_FALSE(isValidEdgeSetting(-1));
  EXPECT_EQ(5, effectiveEdgeType(0, 5));
  EXPECT_EQ(5, effectiveEdgeType(0, 4));
  EXPECT_EQ(3, effectiveEdgeType(3, 0));
  EXPECT_EQ(1, effectiveEdgeType(0, 0));
  EXPECT_EQ(4, effectiveEdgeType(0, 3));
  EXPECT_EQ((CaptionColor{1, 1, 1, 77}), contrastEdgeColor({255, 255, 255, 77}));
  EXPECT_EQ((CaptionColor{210, 210, 210, 9}), contrastEdgeColor({0, 0, 40, 9}));
}

TEST(CaptionSettingsHelpers, MergesTakeTheUserColourWholeAndTheAlphaOnItsOwn) {
  const CaptionColor window{1, 2, 3, 4};
  EXPECT_EQ((CaptionColor{9, 8, 7, 6}), mergeColorOverride({9, 8, 7, 6}, window));
  EXPECT_EQ((CaptionColor{1, 2, 3, 6}), mergeColorOverride({9, kUnset, 7, 6}, window));
  EXPECT_EQ((CaptionColor{9, 8, 7, 4}), mergeColorOverride({9, 8, 7, kUnset}, window));
}

}  // namespace
