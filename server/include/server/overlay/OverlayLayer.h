#pragma once
// The layers of the overlay window and the pictures handed to them.
//
// A layer is a rectangle of the overlay window, in pixels or in percent of its client area,
// into which a drawing back end paints the pictures the owner hands to that layer. This is
// the part every layer has (identity, geometry, tag, picture value, dropped count, frame-rate
// meter) and the picture record; the drawing layer (DrawingLayer.h) implements the drawing
// operations declared here.

#include "common/Rect.h"
#include "platform/DrawTarget.h"
#include "platform/MonotonicClock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class RateMeter;

namespace renderer {

class DrawingBackend;

// One picture: 32-bit pixels (blue, green, red, a fourth byte that is ignored), rows from the
// top. A picture handed over by presentFrame lives in a block of the picture pool, which the
// frame gives back when it goes (fresh); other pictures only point at pixels owned elsewhere.
class LayerFrame {
 public:
  // Bytes of the frame header in front of the pixels of a picture handed over by presentFrame.
  static constexpr uint32_t kHeaderBytes = 40;

  virtual ~LayerFrame();

  uint8_t* pixels = nullptr;
  uint32_t totalLength = 0;  // the pixel bytes, plus kHeaderBytes for a fresh frame
  int32_t width = 0, height = 0;
  int32_t stride = 0;  // pixels per row as described; made positive on delivery
  int32_t mode = 0;    // 1 or 2, carried along
  int32_t pictureValue = 0;
  bool fresh = false;  // the pixels are a pool block of this frame's own

  uint32_t pixelBytes() const {
    return fresh ? (totalLength >= kHeaderBytes ? totalLength - kHeaderBytes : 0) : totalLength;
  }
  // The row length in bytes: the pixel bytes over the height.
  uint32_t rowBytes() const {
    return height > 0 ? pixelBytes() / static_cast<uint32_t>(height) : 0;
  }
  bool valid() const { return pixels != nullptr && width > 0 && height > 0; }
};

// What the layers of an overlay are made with; tests replace the clock, the rate meter's
// thread and the back ends.
struct LayerOptions {
  sentrava::platform::MonotonicClock* clock = nullptr;  // null: the process clock
  bool rateMeterThread = true;
  // The drawing back ends of each new layer, in order; empty: from the configuration switches.
  std::function<std::vector<std::unique_ptr<DrawingBackend>>(sentrava::platform::MonotonicClock&)>
      backends;
};

class OverlayLayer {
 public:
  OverlayLayer(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height, bool percent,
               bool rateMeterThread = true);
  virtual ~OverlayLayer();
  OverlayLayer(const OverlayLayer&) = delete;
  OverlayLayer& operator=(const OverlayLayer&) = delete;

  virtual void addDropped(int32_t n);
  virtual void countShownPicture();
  virtual void setTag(int32_t n);

  // The drawing layer's operations (DrawingLayer.h).
  // Takes a picture; true when it replaced a waiting one (counted as dropped).
  virtual bool submitFrame(std::shared_ptr<LayerFrame> picture) = 0;
  // Draws the layer's picture into targetRect of the window; true when the drawing failed
  // with every usable back end.
  virtual bool paint(const Rect& windowRect, const Rect& targetRect, double budget,
                     sentrava::platform::DrawTarget* window, bool fullscreen) = 0;
  virtual void clearFrames() = 0;
  virtual void dropPendingFrames() = 0;
  virtual void resetBackends() = 0;
  virtual std::string backendName() = 0;
  // Taken around paint and backendName by the controller's paint loop.
  virtual std::recursive_mutex& drawingLock() = 0;

  int32_t droppedCount();
  void resetDroppedCount();
  int frameRate();
  void resetFrameRate();
  int32_t tag() const { return tag_; }

  int32_t id() const { return id_; }
  int32_t x() const { return x_; }
  int32_t y() const { return y_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  bool percent() const { return percent_; }
  int32_t pictureValue() const { return pictureValue_; }
  // One sampling step of the frame-rate meter, for an owner without its thread.
  void sampleFrameRate();

 protected:
  void setPictureValue(int32_t value) { pictureValue_ = value; }

 private:
  const int32_t id_;
  const int32_t x_, y_, width_, height_;
  const bool percent_;
  // Plain values written and read without a lock (atomic, so that no read tears).
  std::atomic<int32_t> tag_{0};
  std::atomic<int32_t> pictureValue_{0};
  int32_t dropped_ = 0;
  std::mutex droppedLock_;
  std::unique_ptr<RateMeter> rate_;
};

// The layer's rectangle inside the client rectangle: offsets in pixels, or percent of the
// client's width and height with t(v) = trunc(v + 0.5) (0x80000000 outside the 32-bit range);
// right and bottom come from the rounded width and height.
Rect layerRect(const OverlayLayer& layer, const Rect& client);

}  // namespace renderer
