#pragma once
// Where a layered window's content goes.

#include "platform/Pixels.h"

#include <string>

namespace sentrava::platform {

// Where a layered window's content goes: the picture with per-pixel alpha and, when given,
// the window's new position.
class LayeredWindowSink {
 public:
  virtual ~LayeredWindowSink() = default;
  virtual bool present(const ConstPixelView& picture, const Point* position) = 0;
};

// Shows nothing; for processes without a display.
class NullWindowSink : public LayeredWindowSink {
 public:
  bool present(const ConstPixelView&, const Point*) override { return true; }
};

// Writes every picture it is given to one PNG file (replacing the previous one) and keeps
// the last position; for tests and for looking at what a window would show.
class PngWindowSink : public LayeredWindowSink {
 public:
  explicit PngWindowSink(std::string path) : path_(std::move(path)) {}
  bool present(const ConstPixelView& picture, const Point* position) override;
  int presented() const { return presented_; }
  const Point& lastPosition() const { return position_; }

 private:
  std::string path_;
  int presented_ = 0;
  Point position_;
};

}  // namespace sentrava::platform
