#pragma once
// Window regions: sets of pixels made of rectangles, and the helpers the windows use to copy,
// compare, scale and apply them.
//
// A region keeps its rectangles in one canonical banded form: bands from top to bottom,
// inside a band disjoint rectangles from left to right with gaps between them, and no two
// touching bands with the same columns. Two regions covering the same pixels therefore hold
// the same rectangles.

#include "common/Rect.h"

#include <memory>
#include <vector>

class Region {
 public:
  Region() = default;
  explicit Region(const Rect& rect);
  // The union of the rectangles; empty ones (right <= left or bottom <= top) add nothing.
  explicit Region(const std::vector<Rect>& rects);

  const std::vector<Rect>& rects() const { return rects_; }
  bool empty() const { return rects_.empty(); }
  bool operator==(const Region& other) const { return rects_ == other.rects_; }

 private:
  std::vector<Rect> rects_;
};

// A window that can take a region (a windowed layer implements it).
class RegionWindow {
 public:
  virtual ~RegionWindow() = default;
  // Takes `region` (null: the whole window) as the window's region; false when refused.
  virtual bool applyRegion(std::unique_ptr<Region> region, bool redraw) = 0;
};

// A new region equal to `region`, or null when none is given.
std::unique_ptr<Region> copyRegion(const Region* region);
void deleteRegion(std::unique_ptr<Region> region);
// Both missing: true; one missing: false; otherwise whether they cover the same pixels.
bool regionsEqual(const Region* a, const Region* b);
// Every coordinate of every rectangle times `factor`, truncated toward zero; null when no
// region is given.
std::unique_ptr<Region> scaleRegion(const Region* region, float factor);
// Gives the window `region`; on failure the region is deleted and false returned.
bool setWindowRegion(RegionWindow* window, std::unique_ptr<Region> region, bool redraw);
// The same with a copy of `region`, which stays the caller's.
bool setWindowRegion(RegionWindow* window, const Region* region, bool redraw);
