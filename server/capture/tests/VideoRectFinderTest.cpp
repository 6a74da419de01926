#include "server/capture/VideoRectFinder.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

namespace {

constexpr uint32_t kFill = 0xFF10EB20;    // key colour 1 (red 0x10, green 0xEB, blue 0x20)
constexpr uint32_t kBorder = 0xFFEB1080;  // key colour 2
constexpr uint32_t kPaper = 0xFF606060;

KeyColor key(uint32_t argb) {
  KeyColor colour;
  colour.set((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, 1);
  return colour;
}

// A BGRA picture with inclusive rectangles drawn into it.
struct Picture {
  int width, height;
  std::vector<uint32_t> pixels;
  Picture(int w, int h, uint32_t background = kPaper)
      : width(w), height(h), pixels(static_cast<size_t>(w) * h, background) {}
  void fill(int left, int top, int right, int bottom, uint32_t colour) {
    for (int y = std::max(top, 0); y <= std::min(bottom, height - 1); ++y)
      for (int x = std::max(left, 0); x <= std::min(right, width - 1); ++x)
        pixels[static_cast<size_t>(y) * width + x] = colour;
  }
  // Key colour 1 inside, a one-pixel frame of key colour 2 on the given sides.
  void area(int left, int top, int right, int bottom, bool l, bool t, bool r, bool b) {
    fill(left, top, right, bottom, kFill);
    if (l) fill(left - 1, top - 1, left - 1, bottom + 1, kBorder);
    if (r) fill(right + 1, top - 1, right + 1, bottom + 1, kBorder);
    if (t) fill(left - 1, top - 1, right + 1, top - 1, kBorder);
    if (b) fill(left - 1, bottom + 1, right + 1, bottom + 1, kBorder);
  }
  uint32_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
  FinderPicture view() { return {pixels.data(), width, height, width, 1, 1}; }
};

struct Found {
  Rect full, visible;
  std::vector<int> borders;
};

std::vector<Found> search(VideoRectFinder& finder, Picture& picture,
                          std::shared_ptr<RegionRecord> previous = nullptr, bool preserve = false) {
  std::vector<Found> found;
  if (!finder.find(picture.pixels.data(), picture.width, picture.height, picture.width, previous,
                   preserve))
    return found;
  for (const RegionRecord& g : *finder.candidates()) {
    EXPECT_EQ(1, g.value);
    found.push_back({g.first, g.second, {g.bytes[0], g.bytes[1], g.bytes[2], g.bytes[3]}});
  }
  return found;
}

}  // namespace

TEST(KeyColor, PacksInItsOrder) {
  KeyColor colour;
  EXPECT_EQ(0xFF000000u, colour.packed);
  colour.set(0x12, 0x34, 0x56, 1);
  EXPECT_EQ(0xFF123456u, colour.packed);
  colour.set(0x12, 0x34, 0x56, 0);
  EXPECT_EQ(0xFF563412u, colour.packed);
}

TEST(VideoRectFinder, FindsKeyAreasWithAndWithoutBordersAtSeveralPlaces) {
  struct Case {
    const char* what;
    Rect fill;
    bool borders;
    Rect full;
    std::vector<int> flags;
  } cases[] = {
      {"plain", {20, 30, 119, 89}, false, {20, 30, 119, 89}, {0, 0, 0, 0}},
      {"bordered", {20, 30, 119, 89}, true, {19, 29, 120, 90}, {1, 1, 1, 1}},
      {"bordered at the far corner", {150, 100, 198, 148}, true, {149, 99, 199, 149}, {1, 1, 1, 1}},
      {"at the top left, no room for borders", {0, 0, 49, 39}, true, {0, 0, 50, 40}, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    Picture picture(200, 150);
    picture.area(c.fill.left, c.fill.top, c.fill.right, c.fill.bottom, c.borders, c.borders,
                 c.borders, c.borders);
    VideoRectFinder finder(key(kFill), key(kBorder));
    std::vector<Found> found = search(finder, picture);
    ASSERT_EQ(1u, found.size()) << c.what;
    EXPECT_EQ(c.full, found[0].full) << c.what;
    EXPECT_EQ(c.full, found[0].visible) << c.what;
    EXPECT_EQ(c.flags, found[0].borders) << c.what;
  }
  Picture empty(64, 64);
  VideoRectFinder finder(key(kFill), key(kBorder));
  EXPECT_TRUE(search(finder, empty).empty());
  EXPECT_TRUE(finder.candidates()->empty());
  const RegionRecord& cleared = finder.current();  // a search without a find clears it
  EXPECT_EQ(0, cleared.value);
  EXPECT_EQ(Rect(), cleared.first);
  EXPECT_EQ(Rect(), cleared.second);
  EXPECT_EQ(0, cleared.byteSum());
}

TEST(VideoRectFinder, ColourDistanceThreeMatchesAndFourDoesNot) {
  Picture picture(4, 1);
  picture.at(0, 0) = kFill + 0x010101;   // one off in each channel: 3
  picture.at(1, 0) = kFill - 0x010101;
  picture.at(2, 0) = kFill + 0x000002;   // two off in one channel: 4
  picture.at(3, 0) = (kFill & 0x00FFFFFF) | 0x12000000;  // the fourth byte is ignored
  VideoRectFinder finder(key(kFill), key(kBorder));
  FinderPicture view = picture.view();
  EXPECT_TRUE(finder.matchesColor(view, 0, 0, kFill));
  EXPECT_TRUE(finder.matchesColor(view, 1, 0, kFill));
  EXPECT_FALSE(finder.matchesColor(view, 2, 0, kFill));
  EXPECT_TRUE(finder.matchesColor(view, 3, 0, kFill));
  EXPECT_FALSE(finder.matchesColor(view, -1, 0, kFill));
  EXPECT_FALSE(finder.matchesColor(view, 4, 0, kFill));
}

TEST(VideoRectFinder, ABorderLineNeedsTwoMatchesTenPixelsApart) {
  VideoRectFinder finder(key(kFill), key(kBorder));
  for (int length : {10, 11}) {
    Picture picture(40, 40);
    picture.fill(5, 20, 5 + length - 1, 20, kBorder);  // horizontal
    picture.fill(30, 2, 30, 2 + length - 1, kBorder);  // vertical
    FinderPicture view = picture.view();
    bool expected = length == 11;
    EXPECT_EQ(expected, finder.lineHasBorder(view, kBorder, 0, 20, 39, 20)) << length;
    EXPECT_EQ(expected, finder.lineHasBorder(view, kBorder, 30, 0, 30, 39)) << length;
    // The partner may lie past the line's end, inside the picture.
    EXPECT_EQ(expected, finder.lineHasBorder(view, kBorder, 5, 20, 6, 20)) << length;
    EXPECT_FALSE(finder.lineHasBorder(view, kBorder, 5, 40, 20, 40)) << "outside the picture";
  }
  Picture picture(20, 20);
  EXPECT_THROW(finder.lineHasBorder(picture.view(), kBorder, 0, 0, 5, 5), std::invalid_argument);
}

TEST(VideoRectFinder, CandidateSizesWithAndWithoutBorders) {
  // Sizes are those of the full rectangle (right − left, bottom − top), border included.
  struct Case {
    int size;
    bool leftAndTopBorders;
    bool candidate;
  } cases[] = {{29, false, false}, {30, false, true}, {29, true, true},
               {10, true, true},   {9, true, false},  {9, false, false}};
  for (const Case& c : cases) {
    Picture picture(120, 120);
    const int x0 = 30, y0 = 30, last = x0 + c.size;
    if (c.leftAndTopBorders) {
      picture.fill(x0 + 1, y0 + 1, last, last, kFill);
      picture.fill(x0, y0, x0, y0 + 40, kBorder);   // long enough for the 10-pixel test
      picture.fill(x0, y0, x0 + 40, y0, kBorder);
    } else {
      picture.fill(x0, y0, last, last, kFill);
    }
    VideoRectFinder finder(key(kFill), key(kBorder));
    std::vector<Found> found = search(finder, picture);
    EXPECT_EQ(c.candidate, found.size() == 1) << c.size << (c.leftAndTopBorders ? " bordered" : "");
    if (!found.empty()) EXPECT_EQ(Rect(x0, y0, last, last), found[0].full);
  }
}

TEST(VideoRectFinder, TheFirstBorderedCandidateEndsTheSearch) {
  Picture first(300, 200);
  first.area(10, 10, 80, 80, false, false, false, false);   // plain: the search goes on
  first.area(100, 10, 180, 80, true, true, true, true);     // bordered: it ends here
  first.area(200, 10, 280, 80, true, true, true, true);     // never looked at
  first.area(10, 120, 80, 180, false, false, false, false);
  VideoRectFinder finder(key(kFill), key(kBorder));
  std::vector<Found> found = search(finder, first);
  ASSERT_EQ(2u, found.size());
  EXPECT_EQ(Rect(10, 10, 80, 80), found[0].full);
  EXPECT_EQ(Rect(99, 9, 181, 81), found[1].full);
}

TEST(VideoRectFinder, MarksTheCallersPictureUnlessAskedToPreserveIt) {
  for (bool preserve : {false, true}) {
    Picture picture(100, 100);
    picture.area(20, 20, 69, 69, true, true, true, true);
    Picture before = picture;
    VideoRectFinder finder(key(kFill), key(kBorder));
    ASSERT_EQ(1u, search(finder, picture, nullptr, preserve).size());
    if (preserve) {
      EXPECT_EQ(before.pixels, picture.pixels);
    } else {
      for (int y = 20; y <= 69; ++y)
        for (int x = 20; x <= 69; ++x) ASSERT_EQ(0xFF000000u, picture.at(x, y)) << x << "," << y;
      EXPECT_EQ(kBorder, picture.at(19, 19)) << "only the fill is marked";
    }
  }
  // With black as the fill the marker is white, and the fourth byte stays.
  KeyColor black = key(0xFF000000);
  VideoRectFinder finder(black, key(kBorder));
  EXPECT_EQ(0x00FFFFFFu, finder.markerColor());
  Picture picture(64, 64, kPaper);
  picture.fill(10, 10, 50, 50, 0x7F000000);
  ASSERT_TRUE(finder.find(picture.pixels.data(), 64, 64, 64, nullptr, false));
  EXPECT_EQ(0x7FFFFFFFu, picture.at(30, 30));
}

TEST(VideoRectFinder, TracksAnAreaAndReprobesOneScrolledPartlyOut) {
  VideoRectFinder finder(key(kFill), key(kBorder));
  Picture whole(300, 300);
  whole.area(50, 100, 249, 199, true, true, true, true);
  std::vector<Found> found = search(finder, whole, nullptr, true);
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(Rect(49, 99, 250, 200), found[0].full);
  EXPECT_EQ(102, finder.rememberedHeight());
  EXPECT_EQ(202, finder.rememberedWidth());
  auto previous = std::make_shared<RegionRecord>((*finder.candidates())[0]);

  // Unchanged: the four line tests keep it.
  found = search(finder, whole, previous, true);
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(Rect(49, 99, 250, 200), found[0].full);

  // Scrolled up by 130 rows: the top border and 30 fill rows are out of the picture.
  Picture scrolled(300, 300);
  scrolled.area(50, -30, 249, 69, true, true, true, true);
  previous->first = Rect(49, -31, 250, 70);  // where the page says it is now
  previous->second = Rect(49, 0, 250, 70);
  found = search(finder, scrolled, previous, true);
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(Rect(49, 0, 250, 70), found[0].visible) << "the bottom found again";
  EXPECT_EQ(Rect(49, -31, 250, 70), found[0].full) << "the top from the remembered height";
  EXPECT_EQ((std::vector<int>{1, 0, 1, 1}), found[0].borders);
}

TEST(VideoRectFinder, FitsMissingSidesFromTheRememberedSize) {
  struct Case {
    bool first, second;
    int32_t a, b, remembered;
    int32_t wantA, wantB, wantRemembered;
  } cases[] = {
      {true, true, 10, 59, 0, 10, 59, 50},
      {true, false, 10, 40, 50, 10, 59, 50},
      {false, true, 30, 59, 50, 10, 59, 50},
      {false, false, 20, 49, 50, 10, 59, 50},
      {false, false, 20, 49, 0, 20, 49, 0},
      {false, false, 20, 79, 50, 20, 79, 50},  // already larger: unchanged
  };
  for (const Case& c : cases) {
    int32_t a = c.a, b = c.b, remembered = c.remembered;
    VideoRectFinder::fitToRemembered(c.first, c.second, a, b, remembered);
    EXPECT_EQ(c.wantA, a);
    EXPECT_EQ(c.wantB, b);
    EXPECT_EQ(c.wantRemembered, remembered);
  }
}

// Random bordered rectangles drawn into noise that matches neither key colour are found where
// they were drawn.
TEST(VideoRectFinder, RandomAreasInNoiseAreFoundWhereTheyWereDrawn) {
  std::mt19937 random(131);
  auto farFrom = [](uint32_t pixel, uint32_t colour) {
    int db = int(pixel & 0xFF) - int(colour & 0xFF), dg = int((pixel >> 8) & 0xFF) - int((colour >> 8) & 0xFF),
        dr = int((pixel >> 16) & 0xFF) - int((colour >> 16) & 0xFF);
    return db * db + dg * dg + dr * dr > 3;
  };
  for (int round = 0; round < 80; ++round) {
    const int width = 100 + random() % 140, height = 80 + random() % 100;
    Picture picture(width, height);
    for (uint32_t& pixel : picture.pixels) {
      do pixel = 0xFF000000u | (random() & 0xFFFFFF);
      while (!farFrom(pixel, kFill) || !farFrom(pixel, kBorder));
    }
    const int w = 12 + random() % (width - 20), h = 12 + random() % (height - 20);
    const int left = 1 + random() % (width - w - 1), top = 1 + random() % (height - h - 1);
    picture.area(left, top, left + w - 1, top + h - 1, true, true, true, true);
    VideoRectFinder finder(key(kFill), key(kBorder));
    std::vector<Found> found = search(finder, picture);
    ASSERT_EQ(1u, found.size()) << "round " << round;
    EXPECT_EQ(Rect(left - 1, top - 1, left + w, top + h), found[0].full) << "round " << round;
  }
}

// The fill against a plain breadth-first fill of the same pixels: irregular areas with holes,
// off-key pixels one step off (which still match), rows longer than the picture, widths that
// are no multiple of four, areas that touch the picture's edges.
TEST(VideoRectFinder, TheFillMarksExactlyTheConnectedKeyPixels) {
  std::mt19937 random(25131);
  for (int round = 0; round < 60; ++round) {
    const int width = 5 + random() % 90, height = 3 + random() % 60, rowLength = width + random() % 5;
    std::vector<uint32_t> pixels(static_cast<size_t>(rowLength) * height, kPaper);
    auto at = [&](int x, int y) -> uint32_t& { return pixels[static_cast<size_t>(y) * rowLength + x]; };
    for (int blob = 0; blob < 6; ++blob) {
      int x0 = random() % width, y0 = random() % height;
      int x1 = std::min(width - 1, x0 + static_cast<int>(random() % 40));
      int y1 = std::min(height - 1, y0 + static_cast<int>(random() % 25));
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) at(x, y) = random() % 7 ? kFill + (random() % 2) * 0x010001 : kPaper;
    }
    int seedX = random() % width, seedY = random() % height;
    at(seedX, seedY) = kFill;
    // The reference: every key pixel reachable from the seed through key pixels, 4-connected.
    VideoRectFinder finder(key(kFill), key(kBorder));
    FinderPicture view{pixels.data(), width, height, rowLength, 1, 1};
    std::vector<char> reached(static_cast<size_t>(width) * height, 0);
    std::vector<std::pair<int, int>> queue{{seedX, seedY}};
    reached[static_cast<size_t>(seedY) * width + seedX] = 1;
    Rect bounds(seedX, seedY, seedX, seedY);
    for (size_t i = 0; i < queue.size(); ++i) {
      auto [x, y] = queue[i];
      bounds = Rect(std::min(bounds.left, x), std::min(bounds.top, y), std::max(bounds.right, x),
                    std::max(bounds.bottom, y));
      const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (auto [nx, ny] : next) {
        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
        char& seen = reached[static_cast<size_t>(ny) * width + nx];
        if (!seen && finder.matchesColor(view, nx, ny, kFill)) {
          seen = 1;
          queue.emplace_back(nx, ny);
        }
      }
    }
    std::vector<uint32_t> before = pixels;
    finder.floodFill(view, seedX, seedY);
    EXPECT_EQ(bounds, finder.current().first) << "round " << round;
    int wrong = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < rowLength; ++x) {
        bool filled = x < width && reached[static_cast<size_t>(y) * width + x];
        uint32_t expected = filled ? 0xFF000000u : before[static_cast<size_t>(y) * rowLength + x];
        wrong += at(x, y) != expected;
      }
    EXPECT_EQ(0, wrong) << "round " << round;
  }
}

// The search for the next key pixel (four pixels at a time where it can) against the colour
// test itself, for every pixel within three steps of the key in each channel, in each place of
// a block of four and in a row's tail.
TEST(VideoRectFinder, TheKeyPixelScanAgreesWithTheColourTest) {
  VideoRectFinder finder(key(kFill), key(kBorder));
  int checked = 0;
  for (int db = -3; db <= 3; ++db)
    for (int dg = -3; dg <= 3; ++dg)
      for (int dr = -3; dr <= 3; ++dr)
        for (int place : {0, 1, 2, 3, 9}) {
          Picture picture(10, 2);
          uint32_t pixel = 0xFF000000u | static_cast<uint32_t>((0x10 + dr) << 16 | (0xEB + dg) << 8 | (0x20 + db));
          picture.at(place, 1) = pixel;
          const bool expected = db * db + dg * dg + dr * dr <= 3;
          ASSERT_EQ(expected, finder.matchesColor(picture.view(), place, 1, kFill));
          int32_t x = 0, y = 0;
          ASSERT_EQ(expected, finder.findKeyPixel(picture.view(), kFill, x, y))
              << db << "," << dg << "," << dr << " at " << place;
          if (expected) {
            EXPECT_EQ(place, x);
            EXPECT_EQ(1, y);
          }
          ++checked;
        }
  EXPECT_EQ(343 * 5, checked);
}
