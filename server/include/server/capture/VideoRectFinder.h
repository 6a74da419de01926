#pragma once
// The search for the page's video area in a captured browser window: the page paints that
// area in key colour 1 framed by key colour 2; the finder reports each plausible key-coloured
// area as a RegionRecord candidate (value: valid; first: the full rectangle, completed from the
// remembered sizes where a border is missing; second: the visible rectangle found; bytes: the
// left, top, right and bottom border flags). Rectangles hold inclusive pixel coordinates.
//
// Between searches the finder remembers the last full width and height it saw with both
// borders, so it can follow an area that is partly scrolled out or covered without searching
// the whole picture again. Single-threaded: the window capture's worker calls it.

#include "common/RegionRecord.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>


// A key colour: three channels, an order, and the packed colour 0xAARRGGBB.
struct KeyColor {
  int32_t c0 = 0, c1 = 0, c2 = 0;
  int32_t order = 0;
  uint32_t packed = 0xFF000000;
  // Order 1: c0 is red and c2 blue; any other order the reverse.
  void set(int32_t first, int32_t second, int32_t third, int32_t orderValue);
};

// A picture as the finder reads it: 32-bit pixels (blue, green, red, a fourth byte it
// ignores); pixel (x, y) is pixels[x × xStep + y × rowLength × yStep].
struct FinderPicture {
  uint32_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t rowLength = 0;
  int32_t xStep = 1;
  int32_t yStep = 1;
  uint32_t& at(int32_t x, int32_t y) const {
    return pixels[static_cast<int64_t>(x) * xStep + static_cast<int64_t>(y) * rowLength * yStep];
  }
};

class VideoRectFinder {
 public:
  VideoRectFinder(const KeyColor& fill, const KeyColor& border);

  // True when the candidate list holds at least one area. Without `preservePixels` the
  // search marks the caller's picture (every filled pixel takes the marker colour); with it
  // the search works on a copy of its own and the caller's pixels stay as they were.
  bool find(uint32_t* pixels, int32_t width, int32_t height, int32_t rowLength,
            std::shared_ptr<RegionRecord> previous, bool preservePixels, int32_t xStep = 1,
            int32_t yStep = 1);
  std::shared_ptr<std::vector<RegionRecord>> candidates() const { return candidates_; }
  void resetCandidates();

  // The parts of the search, for the tests.
  bool matchesColor(const FinderPicture& picture, int32_t x, int32_t y, uint32_t packed) const;
  // Only horizontal and vertical lines: any other throws std::invalid_argument.
  bool lineHasBorder(const FinderPicture& picture, uint32_t packed, int32_t x1, int32_t y1,
                     int32_t x2, int32_t y2) const;
  bool findKeyPixel(const FinderPicture& picture, uint32_t packed, int32_t& x, int32_t& y) const;
  int32_t floodFill(const FinderPicture& picture, int32_t seedX, int32_t seedY);
  bool reprobe(const FinderPicture& picture);
  static void fitToRemembered(bool firstFound, bool secondFound, int32_t& first, int32_t& second,
                              int32_t& remembered);

  const RegionRecord& current() const { return current_; }
  int32_t rememberedWidth() const { return rememberedWidth_; }
  int32_t rememberedHeight() const { return rememberedHeight_; }
  // The colour the fill leaves in filled pixels (blue, green and red bytes).
  uint32_t markerColor() const;

 private:
  void fitBoth(RegionRecord& geometry);

  std::shared_ptr<std::deque<std::pair<int32_t, int32_t>>> stack_;
  RegionRecord current_;
  std::shared_ptr<std::vector<RegionRecord>> candidates_;
  KeyColor fill_;
  uint32_t fillPacked_;
  KeyColor border_;
  uint32_t borderPacked_;
  int32_t rememberedWidth_ = 0;
  int32_t rememberedHeight_ = 0;
  std::vector<uint32_t> copy_;  // the working copy of a preserved picture; never shrinks
};

