// The caption window over pinned font files: sizes from the measured "W", the window layout,
// the colours and edges read back as pixels, the composition, the settings, the popup.

#include "server/captions/SubtitleWindow.h"

#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace captions;
namespace text = sentrava::platform::text;

namespace {

const std::string kFonts = "/usr/share/fonts/truetype/liberation2/";

class Captions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(text::pinFontFiles({kFonts + "LiberationSans-Regular.ttf",
                                    kFonts + "LiberationSans-Bold.ttf",
                                    kFonts + "LiberationSans-Italic.ttf",
                                    kFonts + "LiberationSans-BoldItalic.ttf",
                                    kFonts + "LiberationMono-Regular.ttf"}));
  }
  void SetUp() override { renderer = createSubtitleWindow({true}); }

  // A defined, visible window of rows x columns with text in row 0.
  CaptionWindow& window(int n, int rows, int columns, const std::u16string& text,
                        const PenAttributes& pen = {}) {
    CaptionWindow& w = renderer->windowSet().windows[n];
    w.reset();
    w.defined = true;
    w.visible = true;
    w.rows = rows;
    w.columns = columns;
    w.cells = takeCaptionCells(int64_t(rows) * columns);
    writeCharacters(w, 0, 0, text, pen);
    return w;
  }
  static uint32_t at(const LayeredSurface& s, int x, int y) {
    return s.pixels()[size_t(y) * s.width() + x];
  }
  static int alphaOf(uint32_t p) { return int(p >> 24); }

  std::shared_ptr<SubtitleWindow> renderer;
};

TEST_F(Captions, ThePointSizeFitsA32By15GridOfTheMeasuredW) {
  const auto& m = renderer->measureFace("Liberation Mono");
  auto font = text::Font::create({"Liberation Mono", 13, false, false});
  const text::TextExtent w = text::measureText(*font, u"W");
  EXPECT_EQ(w, m[0]);
  int32_t cw = 0, ch = 0;
  const int32_t points = renderer->pointSizeFor("Liberation Mono", 1, 1280, 720, false, false, cw, ch);
  EXPECT_EQ(std::min(12800 / (32 * w.width), 7200 / (15 * w.height)), points);
  EXPECT_EQ(points * w.width / 10, cw);
  EXPECT_EQ(w.height * points / 10, ch);
  // Size settings: a percentage ignores the pen size; automatic scales small and large pens.
  EXPECT_EQ(int32_t(points * 0.75), renderer->pointSizeFor("Liberation Mono", 0, 1280, 720, false, false, cw, ch));
  EXPECT_EQ(int32_t(points * 1.25), renderer->pointSizeFor("Liberation Mono", 2, 1280, 720, false, false, cw, ch));
  renderer->setFontSize(150);
  EXPECT_EQ(points * 150 / 100, renderer->pointSizeFor("Liberation Mono", 0, 1280, 720, false, false, cw, ch));
}

TEST_F(Captions, AGridWindowHasItsCellsSizeAndIsCentredInTheArea) {
  CaptionWindow& w = window(0, 2, 10, u"HELLO");
  renderer->renderWindow(w, 0, 0, 1280, 720);
  int32_t cw = 0, ch = 0;
  renderer->pointSizeFor(renderer->faceFor(0), 1, 1280, 720, false, false, cw, ch);
  EXPECT_EQ(10 * cw, w.pixelWidth);
  EXPECT_EQ(2 * ch, w.pixelHeight);
  const CaptionWindowPicture& p = pictureOf(w);
  EXPECT_EQ(w.pixelWidth, p.surface.width());
  // Anchor 0 at (0, 0): the grid's corner, centred in the area.
  EXPECT_EQ((1280 - 32 * cw) / 2, p.x);
  EXPECT_EQ((720 - 15 * ch) / 2, p.y);
  EXPECT_FALSE(w.changed);
}

TEST_F(Captions, AWindowWithoutCellsHasOnlyItsMarginsAndAnUndefinedOneLetsItsPictureGo) {
  renderer->setMargins(4, 3);
  CaptionWindow& w = renderer->windowSet().windows[1];
  w.reset();
  w.defined = true;
  w.visible = true;
  renderer->renderWindow(w, 0, 0, 640, 480);
  EXPECT_EQ(8, w.pixelWidth);
  EXPECT_EQ(6, w.pixelHeight);
  EXPECT_TRUE(pictureOf(w).surface.isCreated());
  w.defined = false;
  renderer->renderWindow(w, 0, 0, 640, 480);
  EXPECT_FALSE(pictureOf(w).surface.isCreated());
}

TEST_F(Captions, PlainModeIsWhiteOnBlackWhateverThePenSays) {
  PenAttributes pen;
  pen.foreground = {0, 0, 255, 255};
  pen.background = {255, 0, 0, 255};
  renderer->setPlainMode(true);
  CaptionWindow& w = window(0, 1, 3, u"\u2588\u2588\u2588", pen);  // full blocks: solid ink
  renderer->renderWindow(w, 0, 0, 1280, 720);
  const LayeredSurface& s = pictureOf(w).surface;
  int white = 0, black = 0, other = 0;
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x) {
      const uint32_t p = at(s, x, y);
      if (p == 0xFFFFFFFFu) ++white;
      else if (p == 0xFF000000u) ++black;
      else if (alphaOf(p) == 255 && ((p >> 16) & 255) != ((p >> 8) & 255)) ++other;
    }
  EXPECT_GT(white, 0);
  EXPECT_GT(black, 0);
  EXPECT_EQ(0, other) << "no pen colour shows";
}

TEST_F(Captions, TextAlphaZeroStillPaintsItsBackground) {
  PenAttributes pen;
  pen.foreground = {255, 255, 255, 0};
  pen.background = {0, 0, 255, 255};
  CaptionWindow& w = window(0, 1, 4, u"WWWW", pen);
  renderer->renderWindow(w, 0, 0, 1280, 720);
  const LayeredSurface& s = pictureOf(w).surface;
  for (int y = 0; y < s.height(); y += 3)
    for (int x = 0; x < s.width(); x += 3) ASSERT_EQ(0xFF0000FFu, at(s, x, y)) << x << "," << y;
}

TEST_F(Captions, BlackTextSurvivesTheAlphaStepAsOneOneOne) {
  PenAttributes pen;
  pen.foreground = {0, 0, 0, 255};
  CaptionWindow& w = window(0, 1, 2, u"\u2588\u2588", pen);
  renderer->renderWindow(w, 0, 0, 1280, 720);
  const LayeredSurface& s = pictureOf(w).surface;
  int solid = 0;
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x) solid += at(s, x, y) == 0xFF010101u;
  EXPECT_GT(solid, s.width() * s.height() / 4);
}

TEST_F(Captions, ABorderIsOnePixelAroundATransparentFill) {
  CaptionWindow& w = window(0, 2, 4, u"");
  w.borderType = 1;
  w.setBorderColor(0, 255, 0);
  w.setBorderOpacity(0);
  renderer->renderWindow(w, 0, 0, 1280, 720);
  const LayeredSurface& s = pictureOf(w).surface;
  ASSERT_GT(s.width(), 4);
  EXPECT_EQ(0xFF00FF00u, at(s, 0, 0));
  EXPECT_EQ(0xFF00FF00u, at(s, s.width() - 1, s.height() / 2));
  EXPECT_EQ(0xFF00FF00u, at(s, s.width() / 2, s.height() - 1));
  EXPECT_EQ(0u, at(s, 1, 1));
  EXPECT_EQ(0u, at(s, s.width() / 2, s.height() / 2));
}

TEST_F(Captions, ADropShadowLiesThreeRightAndTwoDown) {
  for (int edgeType : {4, 5}) {  // left and right drop shadows draw the same
    PenAttributes pen;
    pen.foreground = {255, 255, 255, 255};
    pen.edgeType = edgeType;
    pen.edge = {255, 0, 0, 255};
    renderer->setGridMode(false);
    renderer->setMargins(6, 6);
    CaptionWindow& w = window(0, 1, 1, u"\u2588", pen);
    renderer->renderWindow(w, 0, 0, 1280, 720);
    const LayeredSurface& s = pictureOf(w).surface;
    // The boxes of the white text and of the red shadow.
    int white[4] = {s.width(), s.height(), -1, -1}, red[4] = {s.width(), s.height(), -1, -1};
    for (int y = 0; y < s.height(); ++y)
      for (int x = 0; x < s.width(); ++x) {
        const uint32_t p = at(s, x, y);
        int* box = p == 0xFFFFFFFFu ? white : p == 0xFFFF0000u ? red : nullptr;
        if (!box) continue;
        box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
        box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
      }
    ASSERT_GE(white[2], 0);
    ASSERT_GE(red[2], 0);
    EXPECT_EQ(white[2] + 3, red[2]) << edgeType;
    EXPECT_EQ(white[3] + 2, red[3]) << edgeType;
  }
}

TEST_F(Captions, PriorityZeroIsOnTopAndTheVerticalLayoutPutsTheBottomAtTheOffset) {
  PenAttributes red, blue;
  red.background = {255, 0, 0, 255};
  blue.background = {0, 0, 255, 255};
  CaptionWindow& a = window(0, 1, 4, u"    ", red);
  CaptionWindow& b = window(1, 1, 4, u"    ", blue);
  a.priority = 1;
  b.priority = 0;
  renderer->setWindowRect(0, 0, 1280, 1000);
  const LayeredSurface& s = renderer->composed();
  const CaptionWindowPicture& pa = pictureOf(a);
  EXPECT_EQ(0xFF0000FFu, at(s, pa.x + 2, pa.y + 2)) << "priority 0 is copied last";
  renderer->setVerticalLayout(1);
  renderer->setVerticalOffset(10);
  b.anchorVertical = 40;  // b is now the lower window
  renderer->refresh(false);
  const CaptionWindowPicture& pb = pictureOf(b);
  EXPECT_EQ(900, pb.laidOutY + b.pixelHeight);
  EXPECT_EQ(pb.laidOutY - pa.laidOutY, pb.y - pa.y) << "all windows move together";
}

// Runs whose drawing stays inside their cell keep their finished pictures, which a later
// drawing copies in: the same pixels, word for word, as drawing them afresh. Shadows, raised
// and depressed edges and underlines reach past their cell and are always drawn.
TEST_F(Captions, KeptCellPicturesGiveTheSamePixelsAsDrawingAfresh) {
  struct Case {
    int32_t edge;
    bool underline;
    bool kept;
    bool transparent = false;  // nothing under the text: the scratch picture is taken whole
  };
  // The pen's edges: 0 none, 1 raised, 2 depressed, 3 uniform, 4 and 5 shadows.
  for (const Case c : {Case{0, false, true}, Case{3, false, true}, Case{1, false, false},
                       Case{2, false, false}, Case{4, false, false}, Case{5, false, false},
                       Case{0, true, false}, Case{0, false, true, true},
                       Case{5, false, false, true}}) {
    SCOPED_TRACE(c.edge);
    renderer->dropCellPictures();
    PenAttributes pen;
    pen.foreground = {250, 240, 30, 255};
    pen.edge = {20, 20, 200, 255};
    pen.edgeType = c.edge;
    pen.underline = c.underline;
    pen.background = {0, 90, 0, c.transparent ? 0 : 200};
    CaptionWindow& w = window(0, 2, 12, u"Abba, gaga!?", pen);
    writeCharacters(w, 1, 0, u"gaga! Abba,?", pen);
    renderer->renderWindow(w, 0, 0, 1280, 720);
    const LayeredSurface& s = pictureOf(w).surface;
    const std::vector<uint32_t> afresh(s.pixels(), s.pixels() + size_t(s.width()) * s.height());
    // Each distinct character once (grid mode draws cell by cell); both rows share them.
    EXPECT_EQ(c.kept ? 8u : 0u, renderer->cellPictureCount());
    // Another window drawn between leaves nothing behind in the next drawing.
    CaptionWindow& other = window(1, 2, 12, u"############", pen);
    renderer->renderWindow(other, 0, 0, 1280, 720);
    renderer->renderWindow(w, 0, 0, 1280, 720);
    const std::vector<uint32_t> again(s.pixels(), s.pixels() + size_t(s.width()) * s.height());
    EXPECT_TRUE(afresh == again);
    if (!c.transparent) EXPECT_NE(0u, afresh[size_t(s.width()) * (s.height() / 4) + s.width() / 24]);
    EXPECT_TRUE(std::any_of(afresh.begin(), afresh.end(), [](uint32_t p) {
      return p == 0xFFFAF01Eu;  // the text's own colour, opaque
    }));
  }
}

TEST_F(Captions, ASameSizeMoveDoesNotRenderAgain) {
  window(0, 1, 4, u"ABCD");
  renderer->createWindow();
  renderer->setWindowRect(0, 0, 640, 360);
  const int renders = renderer->renderCount();
  EXPECT_GT(renders, 0);
  renderer->setWindowRect(50, 60, 690, 420);
  EXPECT_EQ(renders, renderer->renderCount());
  EXPECT_EQ(50, renderer->popup()->bounds().left);
  renderer->setWindowRect(0, 0, 800, 450);
  EXPECT_GT(renderer->renderCount(), renders);
  bool changed = false;
  renderer->getFrame(true, changed);
  EXPECT_TRUE(changed);
  const CaptionFrame frame = renderer->getFrame(true, changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(800, frame.width);
  EXPECT_EQ(800 * 450 * 4, frame.length);
}

TEST_F(Captions, TheSettingsTable) {
  renderer->setVerticalLayout(2);
  renderer->setVerticalLayout(3);
  renderer->setVerticalLayout(-1);
  EXPECT_EQ(2, renderer->verticalLayout());
  renderer->setVerticalOffset(101);
  EXPECT_EQ(0, renderer->verticalOffset());
  renderer->setTextColor("#000000");
  EXPECT_EQ("#010101", renderer->textColor());
  renderer->setTextColor("nonsense");
  EXPECT_EQ("#010101", renderer->textColor());
  renderer->setTextColor("");
  EXPECT_EQ("", renderer->textColor());
  renderer->setBackgroundColor("#000000");
  EXPECT_EQ("#000000", renderer->backgroundColor());
  renderer->setWindowColor("#ABCDEF");
  EXPECT_EQ("#abcdef", renderer->windowColor());
  renderer->setTextOpacity(2.0f);
  EXPECT_EQ(-1.0f, renderer->textOpacity());
  renderer->setTextOpacity(0.5f);
  EXPECT_FLOAT_EQ(128.0f / 255.0f, renderer->textOpacity());
  renderer->setTextOpacity(-1.0f);
  EXPECT_EQ(-1.0f, renderer->textOpacity());
  renderer->setBackgroundOpacity(1.0f);
  EXPECT_EQ(1.0f, renderer->backgroundOpacity());
  renderer->setWindowOpacity(0.0f);
  EXPECT_EQ(0.0f, renderer->windowOpacity());
  for (int edge = 0; edge <= 5; ++edge) {
    renderer->setEdge(edge);
    EXPECT_EQ(edge, renderer->edge());
  }
  renderer->setEdge(6);
  EXPECT_EQ(5, renderer->edge());
  renderer->setFontSize(0);
  renderer->setFontSize(-2);
  EXPECT_EQ(-1, renderer->fontSize());
  renderer->setFontSize(120);
  EXPECT_EQ(120, renderer->fontSize());
  renderer->setFontSize(-1);
  EXPECT_EQ(-1, renderer->fontSize());
  EXPECT_EQ((std::vector<std::string>{"Liberation Mono", "Liberation Sans"}), renderer->fontList());
  renderer->setFontName("No Such Family");
  EXPECT_EQ("Arial", renderer->fontName());
  renderer->setFontName("Liberation Mono");
  EXPECT_EQ("Liberation Mono", renderer->fontName());
  renderer->setFontName("");
  EXPECT_EQ("", renderer->fontName());
  EXPECT_EQ("", renderer->styleFontName(8));
  EXPECT_EQ("Times New Roman", renderer->styleFontName(2));
  renderer->setStyleFontName(2, "Nope");
  EXPECT_EQ("Times New Roman", renderer->styleFontName(2));
  renderer->setStyleFontName(2, "Liberation Sans");
  EXPECT_EQ("Liberation Sans", renderer->styleFontName(2));
}

TEST_F(Captions, ALongSubtitleHasNoCellsAndDrawsNothing) {
  renderer->setWindowRect(0, 0, 640, 360);
  renderer->setSubtitleText(std::string(3000, 'x'));
  renderer->refresh(false);
  EXPECT_TRUE(renderer->subtitleWindow().defined);
  EXPECT_EQ(nullptr, renderer->subtitleWindow().cells);
  renderer->setSubtitleText("D3D");
  renderer->refresh(false);
  EXPECT_EQ(3, renderer->subtitleWindow().columns);
  const LayeredSurface& s = renderer->composed();
  int drawn = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 100; ++x) drawn += at(s, x, y) != 0;
  EXPECT_GT(drawn, 0) << "the subtitle line is copied at the origin";
}

}  // namespace
