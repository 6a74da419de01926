#pragma once
// The region record of the window-capture code: a value, two rectangles and four bytes.

#include "common/Rect.h"

#include <cstdint>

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
