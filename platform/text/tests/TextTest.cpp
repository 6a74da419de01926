// The text layer over a pinned font file: family choice, extents, plain text, clipping,
// outlines and lines, read back as pixels.

#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace text = sentrava::platform::text;

namespace {

const std::string kSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
const std::string kMono = "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf";

class Text : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(text::pinFontFiles({kSans, kMono})); }
};

struct Pixels {
  int width, height;
  std::vector<uint32_t> data;
  Pixels(int w, int h) : width(w), height(h), data(size_t(w) * h, 0) {}
  uint32_t at(int x, int y) const { return data[size_t(y) * width + x]; }
  // The box of the pixels that are not 0 (left, top, right, bottom exclusive); -1 when none.
  std::array<int, 4> ink() const {
    std::array<int, 4> box{width, height, -1, -1};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (at(x, y)) {
          box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
          box[2] = std::max(box[2], x + 1), box[3] = std::max(box[3], y + 1);
        }
    return box;
  }
};

TEST_F(Text, OnlyThePinnedFamiliesAreKnownAndAnyNameSelectsOne) {
  const auto families = text::scalableFamilies();
  EXPECT_EQ((std::vector<std::string>{"Liberation Mono", "Liberation Sans"}), families);
  EXPECT_EQ("Liberation Sans", text::resolveFamily("Liberation Sans"));
  EXPECT_EQ("Liberation Mono", text::resolveFamily("Liberation Mono"));
  // Pattern syntax in a name is not read as such: it is one family name that matches nothing
  // exactly, so the best family is taken.
  const std::string odd = text::resolveFamily("Liberation Mono:weight=200,Evil");
  EXPECT_FALSE(odd.empty());
  auto font = text::Font::create({"Nothing Like It", 20, false, false});
  ASSERT_TRUE(font);
  EXPECT_FALSE(font->family().empty());
}

TEST_F(Text, ExtentsGrowWithTheTextAndTheSize) {
  auto small = text::Font::create({"Liberation Mono", 13, false, false});
  auto large = text::Font::create({"Liberation Mono", 26, false, false});
  ASSERT_TRUE(small && large);
  const text::TextExtent one = text::measureText(*small, u"W");
  const text::TextExtent four = text::measureText(*small, u"WWWW");
  EXPECT_GT(one.width, 4);
  EXPECT_NEAR(4 * one.width, four.width, 2);  // a monospaced face: four equal advances
  EXPECT_EQ(one.height, four.height);
  const text::TextExtent big = text::measureText(*large, u"W");
  EXPECT_NEAR(2 * one.width, big.width, 2);
  EXPECT_GE(small->height(), 13);
  EXPECT_GT(small->ascent(), 0);
}

TEST_F(Text, MarkupIsDrawnAsItsCharacters) {
  auto font = text::Font::create({"Liberation Sans", 20, false, false});
  Pixels p(200, 40);
  text::TextPainter painter(p.data.data(), p.width, p.height, p.width);
  painter.drawText(*font, u"<b>a & b</b>", {0, 0, 200, 40}, {255, 255, 255}, false);
  EXPECT_EQ("<b>a & b</b>", painter.lastLayoutText());
  // Its extent is that of all the characters, wider than the two letters alone.
  EXPECT_GT(text::measureText(*font, u"<b>a & b</b>").width,
            text::measureText(*font, u"a b").width * 2);
}

TEST_F(Text, DrawingStaysInItsRectangleAndCentres) {
  auto font = text::Font::create({"Liberation Sans", 30, false, false});
  Pixels p(120, 60);
  text::TextPainter painter(p.data.data(), p.width, p.height, p.width);
  painter.drawText(*font, u"WWWWWWWW", {10, 5, 50, 40}, {200, 10, 10}, false);
  const auto box = p.ink();
  EXPECT_GE(box[0], 10);
  EXPECT_LE(box[2], 50);
  EXPECT_GE(box[1], 5);
  EXPECT_LE(box[3], 40);
  // Premultiplied: a pixel's red never exceeds its alpha.
  for (uint32_t px : p.data) ASSERT_LE((px >> 16) & 255, px >> 24);

  Pixels c(100, 40);
  text::TextPainter centred(c.data.data(), c.width, c.height, c.width);
  centred.drawText(*font, u"I", {0, 0, 100, 40}, {255, 255, 255}, true);
  const auto mid = c.ink();
  EXPECT_NEAR(50, (mid[0] + mid[2]) / 2, 4);
}

TEST_F(Text, AnOutlineHasTheEdgeColourAroundTheFill) {
  auto font = text::Font::create({"Liberation Sans", 40, false, false});
  Pixels p(60, 60);
  text::TextPainter painter(p.data.data(), p.width, p.height, p.width);
  painter.drawOutlinedText(*font, u"O", {0, 0, 60, 60}, {0, 255, 0}, {0, 0, 255}, false);
  int greenOnly = 0, blueOnly = 0;
  for (uint32_t px : p.data) {
    const int g = (px >> 8) & 255, b = px & 255;
    greenOnly += g > 200 && b < 30;
    blueOnly += b > 200 && g < 30;
  }
  EXPECT_GT(greenOnly, 0);
  EXPECT_GT(blueOnly, 0);
}

// Every text of a batch measures and draws, word for word, as the text does alone: plain,
// outlined, centred or not, in a monospaced and a proportional face, bold and italic.
TEST_F(Text, ABatchMeasuresAndDrawsEachTextAsItIsAlone) {
  const std::vector<std::u16string> texts = {
      u"W", u"i", u"!", u"0", u" ", u"fi", u"AV", u"To", u"\u00e9", u"\u00df", u"\u03a9",
      u"\u0416", u"\u266a", u"\u2588", u"<b>&", u"Wave, fine.", std::u16string(1, u'\0'),
      std::u16string(1, char16_t(0xD800))};
  std::vector<std::u16string_view> views(texts.begin(), texts.end());
  for (const text::FontRequest& request :
       {text::FontRequest{"Liberation Mono", 37, false, false},
        text::FontRequest{"Liberation Sans", 29, false, false},
        text::FontRequest{"Liberation Sans", 23, true, true}}) {
    SCOPED_TRACE(request.family + " " + std::to_string(request.pixelHeight));
    auto font = text::Font::create(request);
    ASSERT_TRUE(font);
    auto batch = text::TextBatch::create(*font, views);
    ASSERT_TRUE(batch);
    ASSERT_EQ(texts.size(), batch->size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(text::measureText(*font, texts[i]), batch->extent(i));
      for (int mode = 0; mode < 4; ++mode) {
        const bool centre = mode % 2 == 1, outlined = mode >= 2;
        Pixels alone(260, 60), batched(260, 60);
        text::TextPainter a(alone.data.data(), alone.width, alone.height, alone.width);
        text::TextPainter b(batched.data.data(), batched.width, batched.height, batched.width);
        const text::TextRect rect{7, 3, 200, 52};
        if (outlined) {
          a.drawOutlinedText(*font, texts[i], rect, {250, 250, 0}, {1, 1, 1}, centre);
          b.drawOutlinedText(*batch, i, rect, {250, 250, 0}, {1, 1, 1}, centre);
        } else {
          a.drawText(*font, texts[i], rect, {255, 255, 255}, centre);
          b.drawText(*batch, i, rect, {255, 255, 255}, centre);
        }
        EXPECT_EQ(a.lastLayoutText(), b.lastLayoutText());
        ASSERT_TRUE(alone.data == batched.data) << "mode " << mode;
      }
    }
  }
}

// Texts whose shaping or direction reads their neighbours, or that break a line, are left to
// be drawn one by one.
TEST_F(Text, ABatchTakesNoTextThatNeedsItsNeighbours) {
  auto font = text::Font::create({"Liberation Sans", 20, false, false});
  for (const std::u16string& odd :
       {std::u16string(u"a\nb"), std::u16string(u"a\rb"), std::u16string(u"\u2028"),
        std::u16string(u"\u0301a"), std::u16string(u"e\u0301"), std::u16string(u"\u05d0"),
        std::u16string(u"\u0628"), std::u16string(u"\u061f"), std::u16string(u"\u200f"),
        std::u16string(u"\t"), std::u16string(u"\ue000")}) {
    const std::vector<std::u16string_view> texts{u"ok", odd};
    EXPECT_FALSE(text::TextBatch::create(*font, texts)) << int(odd[0]);
  }
  EXPECT_TRUE(text::TextBatch::create(*font, {}));
}

TEST_F(Text, ALineCoversItsRowsExactly) {
  Pixels p(20, 10);
  text::TextPainter painter(p.data.data(), p.width, p.height, p.width);
  painter.drawLine(2, 12, 4, 2, {255, 0, 0});
  EXPECT_EQ((std::array<int, 4>{2, 4, 12, 6}), p.ink());
  EXPECT_EQ(0xFFFF0000u, p.at(5, 5));
}

}  // namespace
