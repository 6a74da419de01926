#pragma once
// Rectangles and the view (position and clip of the embed element) the host hands an
// instance.

#include "platform/pepper/Types.h"

namespace pp {

class Rect {
 public:
  Rect() : rect_{{0, 0}, {0, 0}} {}
  explicit Rect(const PP_Rect& rect) : rect_(rect) {}
  Rect(int32_t x, int32_t y, int32_t width, int32_t height) : rect_{{x, y}, {width, height}} {}
  int32_t x() const { return rect_.point.x; }
  int32_t y() const { return rect_.point.y; }
  int32_t width() const { return rect_.size.width; }
  int32_t height() const { return rect_.size.height; }
  const PP_Rect& pp_rect() const { return rect_; }

 private:
  PP_Rect rect_;
};

// A view resource, valid for the call it is handed in.
class View {
 public:
  explicit View(PP_Resource view) : view_(view) {}
  Rect GetRect() const;
  Rect GetClipRect() const;
  PP_Resource pp_resource() const { return view_; }

 private:
  PP_Resource view_;
};

}  // namespace pp
