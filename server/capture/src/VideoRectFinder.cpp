#include "server/capture/VideoRectFinder.h"

#include <algorithm>
#include <cstring>
#include <emmintrin.h>
#include <stdexcept>

namespace {

constexpr int32_t kPartnerDistance = 10;  // a border needs two matching pixels this far apart
constexpr int32_t kProbeStep = 15;        // the re-probe samples every 15th column
constexpr int32_t kCandidateSize = 30;    // an area this high and wide is a candidate ...
constexpr int32_t kBorderedSize = 10;     // ... or this much, with a border on that axis
constexpr int32_t kTrackedSize = 10;      // a tracked area must stay larger than this

bool inside(const FinderPicture& p, int32_t x, int32_t y) {
  return x >= 0 && x < p.width && y >= 0 && y < p.height;
}

// The colour test of matchesColor without its bounds: a squared distance of at most 3 over
// three channels holds exactly when no channel is more than one step off (a step of 2 alone
// gives 4).
struct NearColour {
  explicit NearColour(uint32_t packed)
      : b(static_cast<int32_t>(packed & 0xFF)),
        g(static_cast<int32_t>((packed >> 8) & 0xFF)),
        r(static_cast<int32_t>((packed >> 16) & 0xFF)) {}
  bool operator()(uint32_t pixel) const {
    return static_cast<uint32_t>(static_cast<int32_t>(pixel & 0xFF) - b + 1) <= 2u &&
           static_cast<uint32_t>(static_cast<int32_t>((pixel >> 8) & 0xFF) - g + 1) <= 2u &&
           static_cast<uint32_t>(static_cast<int32_t>((pixel >> 16) & 0xFF) - r + 1) <= 2u;
  }
  int32_t b, g, r;
};

// The same test for four pixels at once (SSE2): bit i of the answer for pixel i.
struct NearColour4 {
  explicit NearColour4(uint32_t packed)
      : key(_mm_set1_epi32(static_cast<int>(packed & 0x00FFFFFFu))), one(_mm_set1_epi8(1)) {}
  unsigned operator()(const uint32_t* pixels) const {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
    __m128i distance = _mm_or_si128(_mm_subs_epu8(v, key), _mm_subs_epu8(key, v));
    __m128i near = _mm_cmpeq_epi8(_mm_subs_epu8(distance, one), _mm_setzero_si128());
    unsigned bytes = static_cast<unsigned>(_mm_movemask_epi8(near));
    unsigned all = bytes & (bytes >> 1) & (bytes >> 2);  // bit 4i: blue, green and red near
    return (all & 1) | ((all >> 3) & 2) | ((all >> 6) & 4) | ((all >> 9) & 8);
  }
  __m128i key, one;
};

// The matches of `count` (at most 4) pixels from `pixels` as bits.
unsigned nearBits(const NearColour& near, const NearColour4& near4, const uint32_t* pixels,
                  int32_t count) {
  if (count == 4) return near4(pixels);
  unsigned bits = 0;
  for (int32_t i = 0; i < count; ++i) bits |= static_cast<unsigned>(near(pixels[i])) << i;
  return bits;
}

int trailingOnes(unsigned bits) { return __builtin_ctz(~bits); }

}  // namespace

void KeyColor::set(int32_t first, int32_t second, int32_t third, int32_t orderValue) {
  c0 = first;
  c1 = second;
  c2 = third;
  order = orderValue;
  auto byte = [](int32_t v) { return static_cast<uint32_t>(v & 0xFF); };
  packed = order == 1 ? 0xFF000000u | byte(c0) << 16 | byte(c1) << 8 | byte(c2)
                      : 0xFF000000u | byte(c2) << 16 | byte(c1) << 8 | byte(c0);
}

VideoRectFinder::VideoRectFinder(const KeyColor& fill, const KeyColor& border)
    : stack_(std::make_shared<std::deque<std::pair<int32_t, int32_t>>>()),
      fill_(fill),
      fillPacked_(fill.packed),
      border_(border),
      borderPacked_(border.packed) {
  resetCandidates();
}

void VideoRectFinder::resetCandidates() {
  candidates_ = std::make_shared<std::vector<RegionRecord>>();
  current_.zero();
}

bool VideoRectFinder::matchesColor(const FinderPicture& picture, int32_t x, int32_t y,
                                   uint32_t packed) const {
  if (!inside(picture, x, y)) return false;
  uint32_t pixel = picture.at(x, y);
  int32_t db = static_cast<int32_t>(pixel & 0xFF) - static_cast<int32_t>(packed & 0xFF);
  int32_t dg = static_cast<int32_t>((pixel >> 8) & 0xFF) - static_cast<int32_t>((packed >> 8) & 0xFF);
  int32_t dr = static_cast<int32_t>((pixel >> 16) & 0xFF) - static_cast<int32_t>((packed >> 16) & 0xFF);
  return db * db + dg * dg + dr * dr <= 3;
}

bool VideoRectFinder::lineHasBorder(const FinderPicture& picture, uint32_t packed, int32_t x1,
                                    int32_t y1, int32_t x2, int32_t y2) const {
  if (x1 == x2) {
    if (x1 < 0 || x1 >= picture.width) return false;
    int32_t last = std::min(std::max(y1, y2), picture.height - 1);
    for (int32_t y = std::max(std::min(y1, y2), 0); y <= last; ++y)
      if (matchesColor(picture, x1, y, packed) && matchesColor(picture, x1, y + kPartnerDistance, packed))
        return true;
    return false;
  }
  if (y1 == y2) {
    if (y1 < 0 || y1 >= picture.height) return false;
    int32_t last = std::min(std::max(x1, x2), picture.width - 1);
    for (int32_t x = std::max(std::min(x1, x2), 0); x <= last; ++x)
      if (matchesColor(picture, x, y1, packed) && matchesColor(picture, x + kPartnerDistance, y1, packed))
        return true;
    return false;
  }
  throw std::invalid_argument("a border line is either horizontal or vertical");
}

bool VideoRectFinder::findKeyPixel(const FinderPicture& picture, uint32_t packed, int32_t& x,
                                   int32_t& y) const {
  const NearColour near(packed);
  const NearColour4 near4(packed);
  const int64_t stride = static_cast<int64_t>(picture.rowLength) * picture.yStep;
  for (int32_t row = std::max(y, 0); row < picture.height; ++row) {
    const uint32_t* pixels = picture.pixels + row * stride;
    int32_t column = row == y ? std::max(x, 0) : 0;
    if (picture.xStep == 1) {
      for (; column + 4 <= picture.width; column += 4) {
        if (unsigned bits = near4(pixels + column)) {
          x = column + __builtin_ctz(bits);
          y = row;
          return true;
        }
      }
    }
    for (; column < picture.width; ++column) {
      if (near(pixels[static_cast<int64_t>(column) * picture.xStep])) {
        x = column;
        y = row;
        return true;
      }
    }
  }
  return false;
}

uint32_t VideoRectFinder::markerColor() const {
  // A colour the fill never matches, so a marked pixel is never filled again.
  uint32_t black = 0;
  FinderPicture one{&black, 1, 1, 1, 1, 1};
  return matchesColor(one, 0, 0, fillPacked_) ? 0x00FFFFFFu : 0x00000000u;
}

int32_t VideoRectFinder::floodFill(const FinderPicture& picture, int32_t seedX, int32_t seedY) {
  std::deque<std::pair<int32_t, int32_t>>& stack = *stack_;
  stack.clear();
  Rect& full = current_.first;
  full = Rect(seedX, seedY, seedX, seedY);
  stack.emplace_back(seedX, seedY);
  const uint32_t marker = markerColor();

  const NearColour near(fillPacked_);
  const NearColour4 near4(fillPacked_);
  const int64_t stride = static_cast<int64_t>(picture.rowLength) * picture.yStep;
  const int64_t step = picture.xStep;
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    uint32_t* row = picture.pixels + y * stride;
    uint32_t* up = y > 0 ? row - stride : nullptr;
    uint32_t* down = y < picture.height - 1 ? row + stride : nullptr;
    while (x >= 0 && near(row[x * step])) --x;
    ++x;
    const int32_t start = x;
    if (step == 1) {
      // Four pixels at a time: the span runs through the leading matches; a seed goes on the
      // stack at the start of each run of matches above and below it.
      const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
      const __m128i markers = _mm_set1_epi32(static_cast<int>(marker));
      unsigned upCarry = 0, downCarry = 0;
      // A seed at the start of each run of matches of the row above or below.
      auto seeds = [&stack](int32_t from, unsigned matched, unsigned& carry, int width,
                            int32_t seedRow) {
        for (unsigned starts = matched & ~((matched << 1) | carry); starts; starts &= starts - 1)
          stack.emplace_back(from + __builtin_ctz(starts), seedRow);
        carry = (matched >> (width - 1)) & 1;
      };
      // Whole blocks of four matching pixels.
      while (x + 4 <= picture.width) {
        if (near4(row + x) != 0xF) break;
        __m128i* at = reinterpret_cast<__m128i*>(row + x);
        _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(at), alpha), markers));
        if (up) {
          unsigned matched = near4(up + x);
          if (matched | upCarry) seeds(x, matched, upCarry, 4, y - 1);
        }
        if (down) {
          unsigned matched = near4(down + x);
          if (matched | downCarry) seeds(x, matched, downCarry, 4, y + 1);
        }
        x += 4;
      }
      // The block where the run ends (or the row does).
      if (x < picture.width) {
        const int32_t count = std::min(4, picture.width - x);
        const int run = std::min(trailingOnes(nearBits(near, near4, row + x, count)), count);
        if (run > 0) {
          const unsigned span = (1u << run) - 1;
          for (int i = 0; i < run; ++i) row[x + i] = (row[x + i] & 0xFF000000u) | marker;
          if (up) seeds(x, nearBits(near, near4, up + x, count) & span, upCarry, run, y - 1);
          if (down) seeds(x, nearBits(near, near4, down + x, count) & span, downCarry, run, y + 1);
          x += run;
        }
      }
    } else {
      bool above = false, below = false;
      for (; x < picture.width && near(row[x * step]); ++x) {
        uint32_t& pixel = row[x * step];
        pixel = (pixel & 0xFF000000u) | marker;
        if (up) {
          bool match = near(up[x * step]);
          if (!above && match) {
            stack.emplace_back(x, y - 1);
            above = true;
          } else if (above && !match) {
            above = false;
          }
        }
        if (down) {
          bool match = near(down[x * step]);
          if (!below && match) {
            stack.emplace_back(x, y + 1);
            below = true;
          } else if (below && !match) {
            below = false;
          }
        }
      }
    }
    if (x > start) {  // the span [start, x) was filled
      full.left = std::min(full.left, start);
      full.right = std::max(full.right, x - 1);
      full.top = std::min(full.top, y);
      full.bottom = std::max(full.bottom, y);
    }
  }

  // The border: key colour 2 up to three pixels outside each side.
  bool left = false, top = false, right = false, bottom = false;
  for (int32_t i = 1; i <= 3 && !(left && top && right && bottom); ++i) {
    if (!left && lineHasBorder(picture, borderPacked_, full.left - i, full.top + 1, full.left - i,
                               full.bottom - 1)) {
      full.left -= i;
      left = true;
    }
    if (!right && lineHasBorder(picture, borderPacked_, full.right + i, full.top + 1,
                                full.right + i, full.bottom - 1)) {
      full.right += i;
      right = true;
    }
    if (!top && lineHasBorder(picture, borderPacked_, full.left + 1, full.top - i, full.right - 1,
                              full.top - i)) {
      full.top -= i;
      top = true;
    }
    if (!bottom && lineHasBorder(picture, borderPacked_, full.left + 1, full.bottom + i,
                                 full.right - 1, full.bottom + i)) {
      full.bottom += i;
      bottom = true;
    }
  }
  current_.bytes[0] = left;
  current_.bytes[1] = top;
  current_.bytes[2] = right;
  current_.bytes[3] = bottom;
  return (full.right - full.left) * (full.bottom - full.top);
}

void VideoRectFinder::fitToRemembered(bool firstFound, bool secondFound, int32_t& first,
                                      int32_t& second, int32_t& remembered) {
  if (firstFound && secondFound) {
    remembered = second - first + 1;
    return;
  }
  if (remembered <= 0) return;
  if (firstFound) {
    second = first + remembered - 1;
  } else if (secondFound) {
    first = second - remembered + 1;
  } else {
    int32_t missing = remembered - (second - first + 1);
    if (missing > 0) {
      first -= missing / 2;
      second += missing / 2;
    }
  }
}

void VideoRectFinder::fitBoth(RegionRecord& geometry) {
  fitToRemembered(geometry.bytes[0], geometry.bytes[2], geometry.first.left, geometry.first.right,
                  rememberedWidth_);
  fitToRemembered(geometry.bytes[1], geometry.bytes[3], geometry.first.top, geometry.first.bottom,
                  rememberedHeight_);
}

bool VideoRectFinder::reprobe(const FinderPicture& picture) {
  const Rect visible = current_.second;
  Rect& full = current_.first;
  const int32_t left = visible.left;

  // A seed of key colour 1 on the row above the bottom, else the row below the top.
  int32_t row = -1, offset = 0;
  for (int32_t candidate : {visible.bottom - 1, visible.top + 1}) {
    if (candidate == -1) continue;
    for (int32_t o = 1; o < picture.width; o += kProbeStep) {
      if (matchesColor(picture, left + o, candidate, fillPacked_)) {
        row = candidate;
        offset = o;
        break;
      }
    }
    if (row != -1) break;
  }
  if (row == -1) return false;

  // Up from the seed row, column by column, each walk going on from where the last stopped.
  int32_t y = row;
  bool border = matchesColor(picture, left + offset, y, borderPacked_);
  for (int32_t o = offset; o < picture.width && !border;) {
    while (inside(picture, left + o, y) && matchesColor(picture, left + o, y, fillPacked_)) --y;
    o += kProbeStep;
    full.top = y;
    border = matchesColor(picture, left + o, y, borderPacked_);
  }
  full.top = border ? y : y + 1;
  current_.bytes[1] = border;

  // Down from the row below the seed the same way.
  y = row + 1;
  border = matchesColor(picture, left + offset, y, borderPacked_);
  for (int32_t o = offset; o < picture.width && !border;) {
    while (matchesColor(picture, left + o, y, fillPacked_)) ++y;
    o += kProbeStep;
    full.bottom = y;
    border = matchesColor(picture, left + o, y, borderPacked_);
  }
  full.bottom = border ? y : y - 1;
  current_.bytes[3] = border;

  current_.second = full;
  fitBoth(current_);
  return true;
}

bool VideoRectFinder::find(uint32_t* pixels, int32_t width, int32_t height, int32_t rowLength,
                           std::shared_ptr<RegionRecord> previous, bool preservePixels,
                           int32_t xStep, int32_t yStep) {
  candidates_->clear();
  FinderPicture picture{pixels, width, height, rowLength, xStep, yStep};

  // Tracking: the previous area's borders are tested where they were.
  if (previous) {
    current_ = *previous;
    const Rect f = current_.first;
    bool left = lineHasBorder(picture, borderPacked_, f.left, f.top + 1, f.left, f.bottom - 1);
    bool right = lineHasBorder(picture, borderPacked_, f.right, f.top + 1, f.right, f.bottom - 1);
    if (left && right) {
      bool top = lineHasBorder(picture, borderPacked_, f.left + 1, f.top, f.right - 1, f.top);
      bool bottom = lineHasBorder(picture, borderPacked_, f.left + 1, f.bottom, f.right - 1, f.bottom);
      if (top && bottom && f.bottom - f.top > kTrackedSize && f.right - f.left > kTrackedSize) {
        current_.second = current_.first;
        current_.value = 1;
        fitBoth(current_);
        candidates_->push_back(current_);
        return true;
      }
      if (reprobe(picture)) {
        const Rect& v = current_.second;
        if (v.bottom - v.top > kTrackedSize && v.right - v.left > kTrackedSize) {
          current_.value = 1;
          candidates_->push_back(current_);
          return true;
        }
      }
    }
  }

  // The full search.
  int32_t x = 0, y = 0;
  bool found = findKeyPixel(picture, fillPacked_, x, y);
  FinderPicture work = picture;
  if (preservePixels) {
    if (found) {
      size_t words = static_cast<size_t>(height) * rowLength * yStep;
      if (copy_.size() < words) copy_.resize(words);
      std::memcpy(copy_.data(), pixels, words * 4);
      work.pixels = copy_.data();
    }
  } else {
    std::vector<uint32_t>().swap(copy_);
  }
  while (found) {
    floodFill(work, x, y);
    current_.second = current_.first;
    const Rect area = current_.first;
    const int32_t h = area.bottom - area.top, w = area.right - area.left;
    bool tall = h >= kCandidateSize || (h >= kBorderedSize && (current_.bytes[1] || current_.bytes[3]));
    bool wide = w >= kCandidateSize || (w >= kBorderedSize && (current_.bytes[0] || current_.bytes[2]));
    if (tall && wide) {
      fitBoth(current_);
      current_.value = 1;
      Rect& full = current_.first;
      const Rect& visible = current_.second;
      full = Rect(std::min(full.left, visible.left), std::min(full.top, visible.top),
                  std::max(full.right, visible.right), std::max(full.bottom, visible.bottom));
      candidates_->push_back(current_);
      if (current_.byteSum() > 0) return true;
    }
    x = current_.second.right + 1;
    found = findKeyPixel(work, fillPacked_, x, y);
  }
  if (candidates_->empty()) {
    resetCandidates();
    return false;
  }
  return true;
}

