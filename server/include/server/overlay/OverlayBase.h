#pragma once
// The layer list of the overlay and its operations, and how a player's picture travels to its
// layer: staged once in a block of the process-wide picture pool, then passed on by shared
// pointer.
//
// The first layer of the list is the bottom one, the last the top one. Every operation takes
// the layer lock (recursive), which the controller's paint also holds.

#include "server/overlay/OverlayLayer.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class TspBufferPool;

namespace renderer {

// A picture as a player hands it over: its pixel bytes, the 40 bytes in front of which are
// the picture's frame header (room the overlay writes before the transfer, RpcChannel.h).
struct PictureBuffer {
  uint32_t byteCount = 0;
  uint8_t* pixels = nullptr;
};
struct PictureDescription {
  int32_t width = 0, height = 0, stride = 0, pictureValue = 0;
  bool flag = false;
};

class OverlayBase {
 public:
  explicit OverlayBase(LayerOptions options = {});
  virtual ~OverlayBase();
  OverlayBase(const OverlayBase&) = delete;
  OverlayBase& operator=(const OverlayBase&) = delete;

  // A new layer on top; an older layer of the same id is removed first.
  virtual void createLayer(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height);
  virtual void createPercentLayer(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height);
  // The layer moves to the top (raise) or the bottom (lower); the others keep their order.
  virtual void raiseLayer(int32_t id);
  virtual void lowerLayer(int32_t id);
  virtual void removeLayer(int32_t id);
  // Stages the picture in a pool block and delivers it to the layer. A picture that cannot be
  // staged (no block, a failed transfer) is dropped and counted on the layer.
  virtual void presentFrame(int32_t id, const PictureBuffer& buffer,
                            const PictureDescription& description);
  // The layer counters; 0 or false when no layer has the id.
  virtual int32_t layerDroppedCount(int32_t id);
  virtual int32_t layerTag(int32_t id);
  virtual bool setLayerTag(int32_t id, int32_t tag);
  virtual bool resetLayerFrameRate(int32_t id);
  virtual bool resetLayerDroppedCount(int32_t id);
  virtual int32_t layerFrameRate(int32_t id);
  virtual bool addLayerDropped(int32_t id, int32_t n);
  // A drawing layer made with the overlay's layer options.
  virtual std::shared_ptr<OverlayLayer> makeLayer(int32_t id, int32_t x, int32_t y, int32_t width,
                                                  int32_t height, bool percent);
  // Hands the frame to the layer (its stride made positive) and marks the overlay dirty; a
  // frame for an id that names no layer is dropped.
  virtual void deliverFrame(int32_t id, std::shared_ptr<LayerFrame> frame);

  // The first layer with the id, or empty.
  std::shared_ptr<OverlayLayer> findLayer(int32_t id);
  // The layers, bottom first, as they are now.
  std::vector<std::shared_ptr<OverlayLayer>> layers();
  std::recursive_mutex& layerLock() { return layerLock_; }
  // Whether a picture arrived since the last call (the next timer tick paints).
  bool takeDirty() { return dirty_.exchange(false); }

 protected:
  const LayerOptions options_;
  std::recursive_mutex layerLock_;
  std::vector<std::shared_ptr<OverlayLayer>> layers_;
  std::atomic<bool> dirty_{false};

 private:
  void addLayer(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height, bool percent);
  void moveLayer(int32_t id, bool toTop);
};

// The process-wide picture pool: made by the first picture with blocks of its size, 16 to a
// chunk, and kept until the process ends; empty before.
std::shared_ptr<TspBufferPool> picturePool();
inline constexpr int32_t kPicturePoolBlocks = 16;

}  // namespace renderer
