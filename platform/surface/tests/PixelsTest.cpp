#include "platform/Pixels.h"

#include "platform/DrawTarget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace sp = sentrava::platform;

TEST(BlendOver, ChannelArithmetic) {
  struct Case {
    uint32_t source, target, expected;
  } cases[] = {
      {0xFFFF0000, 0x80402010, 0xFFFF0000},  // opaque source replaces
      {0x00000000, 0x80402010, 0x80402010},  // transparent source keeps
      {0x80800000, 0xFF0000FF, 0xFF80007F},  // half red over opaque blue: 255 × 127 / 255 = 127
      {0x80808080, 0x00000000, 0x80808080},  // over nothing: the source
      {0x01010101, 0xFFFFFFFF, 0xFFFFFFFF},  // 1 + 255 × 254 / 255 = 255
  };
  for (const Case& c : cases) {
    uint32_t target = c.target;
    sp::blendOver({&target, 1, 1, 1}, 0, 0, sp::ConstPixelView(&c.source, 1, 1, 1));
    EXPECT_EQ(c.expected, target) << std::hex << c.source << " over " << c.target;
  }
}

TEST(BlendOver, WholeRowsAndSinglePixelsGiveTheSameWords) {
  // Rows go four pixels at a time where the machine allows; single pixels one by one.
  std::vector<uint32_t> source(4099), target(4099);
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (size_t i = 0; i < source.size(); ++i) {
    source[i] = next();
    target[i] = next();
    if (i % 7 == 0) source[i] |= 0xFF000000u;   // opaque
    if (i % 11 == 0) source[i] &= 0x00FFFFFFu;  // transparent (with colour left over)
  }
  std::vector<uint32_t> row = target;
  sp::blendOver({row.data(), static_cast<int>(row.size()), 1, static_cast<int>(row.size())}, 0, 0,
                sp::ConstPixelView(source.data(), static_cast<int>(source.size()), 1,
                                   static_cast<int>(source.size())));
  for (size_t i = 0; i < source.size(); ++i) {
    uint32_t one = target[i];
    sp::blendOver({&one, 1, 1, 1}, 0, 0, sp::ConstPixelView(&source[i], 1, 1, 1));
    ASSERT_EQ(one, row[i]) << i << std::hex << " " << source[i] << " over " << target[i];
  }
}

TEST(BlendOver, ClipsOnEverySide) {
  sp::Canvas canvas(4, 3);
  std::vector<uint32_t> source(3 * 2, 0xFF00FF00);
  source[0] = 0xFF0000FF;  // marks the source's top-left pixel
  sp::ConstPixelView view(source.data(), 3, 2, 3);

  canvas.alphaBlend(-1, -1, view);  // only the bottom-right 2 × 1 of the source lands
  EXPECT_EQ(0xFF00FF00u, canvas.at(0, 0));
  EXPECT_EQ(0xFF00FF00u, canvas.at(1, 0));
  EXPECT_EQ(0u, canvas.at(2, 0));
  EXPECT_EQ(0u, canvas.at(0, 1));

  canvas.alphaBlend(3, 2, view);  // only the source's top-left pixel lands
  EXPECT_EQ(0xFF0000FFu, canvas.at(3, 2));
  canvas.alphaBlend(4, 0, view);  // entirely outside: nothing
  canvas.alphaBlend(0, -2, view);
  EXPECT_EQ(0u, canvas.at(2, 1));
}

TEST(CopyPixels, OverlappingMovesWithinOnePicture) {
  std::vector<uint32_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  sp::PixelView view{pixels.data(), 3, 3, 3};
  sp::copyPixels(view, 1, 1, sp::ConstPixelView(view));
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 1, 2, 7, 4, 5}), pixels);
}
