#pragma once
// The drawing layer: the pictures handed to a layer (shown, next, newest), its drawing back
// ends and how it paints: the first usable back end draws, and each is rated after every
// draw, banned for a while after a failure or a slow draw.
//
// One paint call tries each usable back end at most once: a failed draw bans (or retires) its
// back end and the next one is chosen at once, until one draws or the choice comes back to a
// back end already tried in the call.

#include "server/overlay/DrawingBackend.h"
#include "server/overlay/OverlayLayer.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace renderer {

// The switches of the back ends, in the order they are made (each on unless set to 0).
inline constexpr const char* kEnableD2d = "EnableD2d";
inline constexpr const char* kEnableD3d = "EnableD3d";
inline constexpr const char* kEnableGdiPlus = "EnableGdiPlus";
inline constexpr const char* kEnableDirectDraw = "EnableDdraw";
inline constexpr const char* kEnableGdi = "EnableGdi";

// The back ends the switches allow, in the order D2D, D3D, GDI+, DirectDraw, GDI.
std::vector<std::unique_ptr<DrawingBackend>> createBackends(
    sentrava::platform::MonotonicClock& clock);

struct Placement {
  DrawRect source, dest;
};
// Where a picture of pw x ph (rows of `stride` pixels, the width its shape is worked out
// with) goes in a target of tw x th: tag 0 shows it whole with its shape kept, any other tag
// fills the target and crops the picture evenly on two sides.
Placement placePicture(int32_t tag, int32_t tw, int32_t th, int32_t pw, int32_t ph, int32_t stride);

class DrawingLayer : public OverlayLayer {
 public:
  DrawingLayer(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height, bool percent,
               const LayerOptions& options = {});
  ~DrawingLayer() override;

  bool submitFrame(std::shared_ptr<LayerFrame> picture) override;
  bool paint(const Rect& windowRect, const Rect& targetRect, double budget,
             sentrava::platform::DrawTarget* window, bool fullscreen) override;
  void clearFrames() override;
  void dropPendingFrames() override;
  void resetBackends() override;
  std::string backendName() override;
  std::recursive_mutex& drawingLock() override { return layerLock_; }

  size_t backendCount() const { return backends_.size(); }
  DrawingBackend& backend(size_t index) { return *backends_.at(index); }
  size_t currentBackend() const { return current_; }
  const DrawTimeAverage& drawTimes() const { return drawTimes_; }
  // Whether the last paint tried every usable back end and none drew.
  bool triedAllBackends() const { return triedAll_; }

 private:
  void selectBackend(bool fullscreen);
  void rateDraw(int result, double average, double budget);
  void rotateFrames();

  sentrava::platform::MonotonicClock& clock_;
  bool clearOnFirstPicture_ = true;
  std::recursive_mutex layerLock_;
  std::vector<std::unique_ptr<DrawingBackend>> backends_;
  std::shared_ptr<LayerFrame> shown_, next_, newest_;
  std::recursive_mutex slotLock_;
  DrawTimeAverage drawTimes_{24};
  size_t current_ = 0;
  bool triedAll_ = false;
};

}  // namespace renderer
