#pragma once
// Integer rectangles and the region record of the window-capture code.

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

struct RegionRecord {
  int32_t value = 0;
  Rect first;
  Rect second;
  uint8_t bytes[4] = {0, 0, 0, 0};

  void zero() { *this = RegionRecord(); }
  void scale(float factor) {
    first = first.scaled(factor);
    second = second.scaled(factor);
  }
  int64_t secondArea() const {
    return static_cast<int64_t>(second.right - second.left) * (second.bottom - second.top);
  }
  double secondAspect() const {
    return static_cast<double>(second.right - second.left) / (second.bottom - second.top);
  }
  int byteSum() const { return bytes[0] + bytes[1] + bytes[2] + bytes[3]; }
};
