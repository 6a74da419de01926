#include "platform/LayeredWindowSink.h"

#include "platform/Png.h"

namespace sentrava::platform {

bool PngWindowSink::present(const ConstPixelView& picture, const Point* position) {
  if (position) position_ = *position;
  ++presented_;
  return writePng(path_, picture) == 0;
}

}  // namespace sentrava::platform
