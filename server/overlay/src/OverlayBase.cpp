#include "server/overlay/OverlayBase.h"

#include "common/TspBufferPool.h"
#include "server/overlay/DrawingLayer.h"
#include "server/overlay/RpcChannel.h"

#include <algorithm>
#include <climits>

namespace renderer {
namespace {

std::mutex poolLock;
std::shared_ptr<TspBufferPool>& poolSlot() {
  static auto* pool = new std::shared_ptr<TspBufferPool>();  // lives until the process ends
  return *pool;
}

// The pool, made with blocks of the first picture's size on first use.
std::shared_ptr<TspBufferPool> poolFor(uint32_t byteCount) {
  std::lock_guard lock(poolLock);
  std::shared_ptr<TspBufferPool>& pool = poolSlot();
  if (!pool) pool = TspBufferPool::create(byteCount, kPicturePoolBlocks);
  return pool;
}

}  // namespace

std::shared_ptr<TspBufferPool> picturePool() {
  std::lock_guard lock(poolLock);
  return poolSlot();
}

OverlayBase::OverlayBase(LayerOptions options) : options_(std::move(options)) {}

OverlayBase::~OverlayBase() = default;

std::shared_ptr<OverlayLayer> OverlayBase::makeLayer(int32_t id, int32_t x, int32_t y,
                                                     int32_t width, int32_t height, bool percent) {
  return std::make_shared<DrawingLayer>(id, x, y, width, height, percent, options_);
}

void OverlayBase::addLayer(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height,
                           bool percent) {
  std::lock_guard lock(layerLock_);
  removeLayer(id);
  layers_.push_back(makeLayer(id, x, y, width, height, percent));
}

void OverlayBase::createLayer(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height) {
  addLayer(id, x, y, width, height, false);
}

void OverlayBase::createPercentLayer(int32_t id, int32_t x, int32_t y, int32_t width,
                                     int32_t height) {
  addLayer(id, x, y, width, height, true);
}

void OverlayBase::moveLayer(int32_t id, bool toTop) {
  std::lock_guard lock(layerLock_);
  auto it = std::find_if(layers_.begin(), layers_.end(),
                         [id](const auto& layer) { return layer->id() == id; });
  if (it == layers_.end()) return;
  std::shared_ptr<OverlayLayer> layer = std::move(*it);
  layers_.erase(it);
  if (toTop)
    layers_.push_back(std::move(layer));
  else
    layers_.insert(layers_.begin(), std::move(layer));
}

void OverlayBase::raiseLayer(int32_t id) { moveLayer(id, true); }
void OverlayBase::lowerLayer(int32_t id) { moveLayer(id, false); }

void OverlayBase::removeLayer(int32_t id) {
  std::lock_guard lock(layerLock_);
  auto it = std::find_if(layers_.begin(), layers_.end(),
                         [id](const auto& layer) { return layer->id() == id; });
  if (it != layers_.end()) layers_.erase(it);
}

std::shared_ptr<OverlayLayer> OverlayBase::findLayer(int32_t id) {
  std::lock_guard lock(layerLock_);
  for (const auto& layer : layers_)
    if (layer->id() == id) return layer;
  return nullptr;
}

std::vector<std::shared_ptr<OverlayLayer>> OverlayBase::layers() {
  std::lock_guard lock(layerLock_);
  return layers_;
}

int32_t OverlayBase::layerDroppedCount(int32_t id) {
  std::lock_guard lock(layerLock_);
  std::shared_ptr<OverlayLayer> layer = findLayer(id);
  return layer ? layer->droppedCount() : 0;
}

int32_t OverlayBase::layerTag(int32_t id) {
  std::lock_guard lock(layerLock_);
  std::shared_ptr<OverlayLayer> layer = findLayer(id);
  return layer ? layer->tag() : 0;
}

bool OverlayBase::setLayerTag(int32_t id, int32_t tag) {
  std::lock_guard lock(layerLock_);
  std::shared_ptr<OverlayLayer> layer = findLayer(id);
  if (layer) layer->setTag(tag);
  return layer != nullptr;
}

bool OverlayBase::resetLayerFrameRate(int32_t id) {
  std::lock_guard lock(layerLock_);
  std::shared_ptr<OverlayLayer> layer = findLayer(id);
  if (layer) layer->resetFrameRate();
  return layer != nullptr;
}

bool OverlayBase::resetLayerDroppedCount(int32_t id) {
  std::lock_guard lock(layerLock_);
  std::shared_ptr<OverlayLayer> layer = findLayer(id);
  if (layer) layer->resetDroppedCount();
  return layer != nullptr;
}

int32_t OverlayBase::layerFrameRate(int32_t id) {
  std::lock_guard lock(layerLock_);
  std::shared_ptr<OverlayLayer> layer = findLayer(id);
  return layer ? layer->frameRate() : 0;
}

bool OverlayBase::addLayerDropped(int32_t id, int32_t n) {
  std::lock_guard lock(layerLock_);
  std::shared_ptr<OverlayLayer> layer = findLayer(id);
  if (layer) layer->addDropped(n);
  return layer != nullptr;
}

void OverlayBase::presentFrame(int32_t id, const PictureBuffer& buffer,
                               const PictureDescription& description) {
  std::lock_guard lock(layerLock_);
  if (!buffer.pixels || buffer.byteCount > UINT32_MAX - LayerFrame::kHeaderBytes) {
    addLayerDropped(id, 1);
    return;
  }
  auto frame = std::make_shared<LayerFrame>();
  frame->totalLength = buffer.byteCount + LayerFrame::kHeaderBytes;
  frame->width = description.width;
  frame->height = description.height;
  frame->stride = description.stride;
  frame->pictureValue = description.pictureValue;
  frame->mode = description.flag ? 1 : 2;
  frame->fresh = true;
  // A picture the pool has no block for, or whose transfer fails, is dropped: the layer
  // would otherwise draw a block that does not hold it.
  std::shared_ptr<TspBufferPool> pool = poolFor(buffer.byteCount);
  frame->pixels = pool ? static_cast<uint8_t*>(pool->allocate(buffer.byteCount)) : nullptr;
  if (!frame->pixels) {
    addLayerDropped(id, 1);
    return;
  }
  uint8_t* header = buffer.pixels - LayerFrame::kHeaderBytes;
  FrameHeader fields;
  fields.pixelBytes = buffer.byteCount;
  fields.width = description.width;
  fields.height = description.height;
  fields.stride = description.stride;
  fields.pictureValue = description.pictureValue;
  writeFrameHeader(header, fields);
  if (!RpcChannel::send(header, frame->pixels, buffer.byteCount == 0 ? 1 : buffer.byteCount)) {
    addLayerDropped(id, 1);
    return;  // the frame gives its block back
  }
  deliverFrame(id, std::move(frame));
}

void OverlayBase::deliverFrame(int32_t id, std::shared_ptr<LayerFrame> frame) {
  std::lock_guard lock(layerLock_);
  std::shared_ptr<OverlayLayer> layer = findLayer(id);
  if (!layer || !frame) return;
  frame->stride = frame->stride == INT32_MIN ? INT32_MAX : std::abs(frame->stride);
  layer->submitFrame(std::move(frame));
  dirty_ = true;
}

}  // namespace renderer
