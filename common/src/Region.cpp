#include "common/Region.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

using Span = std::pair<int32_t, int32_t>;  // [left, right)

// Sorted, merged spans.
std::vector<Span> merged(std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end());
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
  std::vector<Rect> rects;
  std::vector<int32_t> edges;
  for (const Rect& r : input) {
    if (r.right <= r.left || r.bottom <= r.top) continue;
    rects.push_back(r);
    edges.push_back(r.top);
    edges.push_back(r.bottom);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::sort(rects.begin(), rects.end(),
            [](const Rect& a, const Rect& b) { return a.top < b.top; });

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
