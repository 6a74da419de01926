#include "common/Rect.h"

#include <cmath>

Rect Rect::scaled(float factor) const {
  auto scale = [factor](int32_t v) {
    return static_cast<int32_t>(std::lround(static_cast<float>(v) * factor));
  };
  return {scale(left), scale(top), scale(right), scale(bottom)};
}
