#include "common/Region.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

TEST(Region, EqualPixelSetsAreEqualRegions) {
  Region one({Rect(0, 0, 10, 10)});
  Region split({Rect(0, 0, 10, 5), Rect(0, 5, 4, 10), Rect(4, 5, 10, 10)});
  Region overlapping({Rect(0, 0, 6, 10), Rect(3, 0, 10, 10), Rect(2, 2, 3, 3), Rect(5, 5, 5, 9)});
  Region other({Rect(0, 0, 10, 9)});
  EXPECT_TRUE(regionsEqual(&one, &split));
  EXPECT_TRUE(regionsEqual(&one, &overlapping));
  EXPECT_FALSE(regionsEqual(&one, &other));
  EXPECT_TRUE(regionsEqual(nullptr, nullptr));
  EXPECT_FALSE(regionsEqual(&one, nullptr));
  EXPECT_EQ(1u, split.rects().size());

  Region ring({Rect(0, 0, 9, 3), Rect(0, 3, 3, 6), Rect(6, 3, 9, 6), Rect(0, 6, 9, 9)});
  std::vector<Rect> bands = {Rect(0, 0, 9, 3), Rect(0, 3, 3, 6), Rect(6, 3, 9, 6),
                             Rect(0, 6, 9, 9)};
  EXPECT_EQ(bands, ring.rects());
  EXPECT_TRUE(Region({Rect(5, 5, 5, 9)}).empty());
}

TEST(Region, ScaleTruncatesTowardZero) {
  Region square({Rect(1, 1, 3, 3)});
  auto scaled = scaleRegion(&square, 1.5f);
  ASSERT_NE(nullptr, scaled);
  EXPECT_EQ(std::vector<Rect>{Rect(1, 1, 4, 4)}, scaled->rects());
  Region negative({Rect(-3, -3, -1, -1)});
  EXPECT_EQ(std::vector<Rect>{Rect(-4, -4, -1, -1)}, scaleRegion(&negative, 1.5f)->rects());
  EXPECT_EQ(nullptr, scaleRegion(nullptr, 2.0f));
}

namespace {
struct FakeWindow : RegionWindow {
  bool accept = true;
  std::unique_ptr<Region> region;
  int calls = 0;
  bool applyRegion(std::unique_ptr<Region> r, bool) override {
    ++calls;
    if (accept) region = std::move(r);
    return accept;
  }
};
}  // namespace

TEST(Region, SetWindowRegionGivesOrCopies) {
  FakeWindow window;
  Region mine({Rect(0, 0, 5, 5)});
  ASSERT_TRUE(setWindowRegion(&window, &mine, true));
  ASSERT_NE(nullptr, window.region);
  EXPECT_NE(&mine, window.region.get());
  EXPECT_TRUE(regionsEqual(&mine, window.region.get()));

  ASSERT_TRUE(setWindowRegion(&window, std::make_unique<Region>(Rect(1, 1, 2, 2)), false));
  EXPECT_EQ(std::vector<Rect>{Rect(1, 1, 2, 2)}, window.region->rects());
  ASSERT_TRUE(setWindowRegion(&window, std::unique_ptr<Region>(), false));  // the whole window
  EXPECT_EQ(nullptr, window.region);

  window.accept = false;
  EXPECT_FALSE(setWindowRegion(&window, &mine, false));
  EXPECT_FALSE(setWindowRegion(nullptr, &mine, false));
  EXPECT_EQ(4, window.calls);
  auto copy = copyRegion(&mine);
  EXPECT_TRUE(regionsEqual(&mine, copy.get()));
  deleteRegion(std::move(copy));
  EXPECT_EQ(nullptr, copyRegion(nullptr));
}

TEST(Region, RowsOfRunsBecomeBandsAndEqualRowsMerge) {
  // A rectangle with a one-pixel hole, given as the runs of its rows: rows above and below
  // the hole merge into one band each, the hole's row keeps two runs.
  std::vector<Rect> runs;
  for (int y = 0; y < 1080; ++y) {
    if (y == 500) {
      runs.emplace_back(0, y, 700, y + 1);
      runs.emplace_back(701, y, 1920, y + 1);
    } else {
      runs.emplace_back(0, y, 1920, y + 1);
    }
  }
  Region region(runs);
  std::vector<Rect> expected = {{0, 0, 1920, 500},
                                {0, 500, 700, 501},
                                {701, 500, 1920, 501},
                                {0, 501, 1920, 1080}};
  EXPECT_EQ(expected, region.rects());
  // Overlapping rectangles given out of order give the same bands.
  Region overlapping({{5, 5, 10, 10}, {0, 0, 8, 8}, {0, 0, 8, 8}});
  Region ordered({{0, 0, 8, 8}, {5, 5, 10, 10}});
  EXPECT_EQ(ordered, overlapping);
  EXPECT_EQ((std::vector<Rect>{{0, 0, 8, 5}, {0, 5, 10, 8}, {5, 8, 10, 10}}), ordered.rects());
}
