#include "common/Region.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace {

using Span = std::pair<int32_t, int32_t>;  // [left, right)

// Sorted, merged spans.
std::vector<Span> merged(std::vector<Span> spans) {
  if (!std::is_sorted(spans.begin(), spans.end())) std::sort(spans.begin(), spans.end());
  std::vector<Span> result;
  for (const Span& s : spans) {
    if (!result.empty() && s.first <= result.back().second)
      result.back().second = std::max(result.back().second, s.second);
    else
      result.push_back(s);
  }
  return result;
}

// One sweep from the top: each band between two consecutive edges takes the columns of the
// rectangles that span it (those begun at or above it and not yet ended), so a band looks
// only at the rectangles it meets.
std::vector<Rect> canonical(const std::vector<Rect>& input) {
  // Rectangles given row by row (a key-colour region's runs) are in order already: each sort
  // below looks first whether it has anything to do.
  std::vector<Rect> rects;
  rects.reserve(input.size());
  for (const Rect& r : input)
    if (r.right > r.left && r.bottom > r.top) rects.push_back(r);
  auto byTop = [](const Rect& a, const Rect& b) { return a.top < b.top; };
  if (!std::is_sorted(rects.begin(), rects.end(), byTop))
    std::stable_sort(rects.begin(), rects.end(), byTop);
  std::vector<int32_t> tops, bottoms, edges;
  tops.reserve(rects.size());
  bottoms.reserve(rects.size());
  for (const Rect& r : rects) {
    tops.push_back(r.top);
    bottoms.push_back(r.bottom);
  }
  if (!std::is_sorted(bottoms.begin(), bottoms.end())) std::sort(bottoms.begin(), bottoms.end());
  edges.reserve(tops.size() + bottoms.size());
  std::merge(tops.begin(), tops.end(), bottoms.begin(), bottoms.end(), std::back_inserter(edges));
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

  std::vector<Rect> result;
  std::vector<Span> previous;
  std::vector<const Rect*> active;
  size_t next = 0;                // the first rectangle not yet begun
  size_t previousStart = 0;       // index in `result` of the previous band's first rectangle
  int32_t previousBottom = 0;
  for (size_t i = 0; i + 1 < edges.size(); ++i) {
    int32_t top = edges[i], bottom = edges[i + 1];
    active.erase(std::remove_if(active.begin(), active.end(),
                                [top](const Rect* r) { return r->bottom <= top; }),
                 active.end());
    while (next < rects.size() && rects[next].top <= top) active.push_back(&rects[next++]);
    std::vector<Span> spans;
    spans.reserve(active.size());
    for (const Rect* r : active) spans.emplace_back(r->left, r->right);
    spans = merged(std::move(spans));
    if (spans.empty()) {
      previous.clear();
      continue;
    }
    if (spans == previous && previousBottom == top) {
      for (size_t k = previousStart; k < result.size(); ++k) result[k].bottom = bottom;
    } else {
      previousStart = result.size();
      for (const Span& s : spans) result.emplace_back(s.first, top, s.second, bottom);
      previous = std::move(spans);
    }
    previousBottom = bottom;
  }
  return result;
}

}  // namespace

Region::Region(const Rect& rect) : rects_(canonical({rect})) {}

Region::Region(const std::vector<Rect>& rects) : rects_(canonical(rects)) {}

std::unique_ptr<Region> copyRegion(const Region* region) {
  return region ? std::make_unique<Region>(*region) : nullptr;
}

void deleteRegion(std::unique_ptr<Region>) {}

bool regionsEqual(const Region* a, const Region* b) {
  if (!a || !b) return a == b;
  return *a == *b;
}

std::unique_ptr<Region> scaleRegion(const Region* region, float factor) {
  if (!region) return nullptr;
  auto scale = [factor](int32_t v) {
    float x = static_cast<float>(v) * factor;
    if (!(x > -2147483648.0f)) return INT32_MIN;  // also NaN
    if (x >= 2147483648.0f) return INT32_MAX;
    return static_cast<int32_t>(x);
  };
  std::vector<Rect> scaled;
  for (const Rect& r : region->rects())
    scaled.emplace_back(scale(r.left), scale(r.top), scale(r.right), scale(r.bottom));
  return std::make_unique<Region>(scaled);
}

bool setWindowRegion(RegionWindow* window, std::unique_ptr<Region> region, bool redraw) {
  return window && window->applyRegion(std::move(region), redraw);
}

bool setWindowRegion(RegionWindow* window, const Region* region, bool redraw) {
  return setWindowRegion(window, copyRegion(region), redraw);
}
