#pragma once
// Integer rectangles.

#include <cstdint>

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;

  Rect() = default;
  Rect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}
  void zero() { *this = Rect(); }
  bool operator==(const Rect&) const = default;
  Rect operator-(const Rect& o) const {
    return {left - o.left, top - o.top, right - o.right, bottom - o.bottom};
  }
  Rect& operator+=(const Rect& o) {
    left += o.left, top += o.top, right += o.right, bottom += o.bottom;
    return *this;
  }
  // Each coordinate times the factor in single precision, rounded half away from zero.
  Rect scaled(float factor) const;
};
