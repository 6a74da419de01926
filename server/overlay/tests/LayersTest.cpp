// The layer list: rectangles of pixel and percent layers, create, raise, lower, remove and the
// counters; pictures staged in the pool and delivered; the RPC channel and its use count; and
// the pictures that cannot be staged.

#include "server/overlay/OverlayBase.h"
#include "server/overlay/RpcChannel.h"

#include "common/TspBufferPool.h"
#include "rpc/SessionWatch.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

namespace ro = renderer;

namespace {

struct LayerProbe : ro::OverlayLayer {
  LayerProbe(int32_t x, int32_t y, int32_t w, int32_t h, bool percent, int32_t id = 1)
      : OverlayLayer(id, x, y, w, h, percent, false) {}
  bool submitFrame(std::shared_ptr<ro::LayerFrame>) override { return false; }
  bool paint(const Rect&, const Rect&, double, sentrava::platform::DrawTarget*, bool) override {
    return false;
  }
  void clearFrames() override {}
  void dropPendingFrames() override {}
  void resetBackends() override {}
  std::string backendName() override { return {}; }
  std::recursive_mutex& drawingLock() override { return lock; }
  std::recursive_mutex lock;
};

TEST(LayerRect, PixelAndPercentLayersInTheClientArea) {
  struct Case {
    int32_t x, y, w, h;
    bool percent;
    Rect client, expected;
  } cases[] = {
      {0, 0, 100, 100, true, {0, 0, 1000, 600}, {0, 0, 1000, 600}},
      {25, 25, 50, 50, true, {0, 0, 1000, 600}, {250, 150, 750, 450}},
      {33, 0, 33, 100, true, {0, 0, 1000, 600}, {330, 0, 660, 600}},  // t(330.0) = 330
      {33,
       33,
       34,
       34,
       true,
       {0, 0, 999, 333},
       {330, 110, 670, 223}},  // 329.67 -> 330, 339.66 -> 340
      {10, 10, 50, 50, true, {100, 50, 300, 150}, {120, 60, 220, 110}},
      {-10, 5, 40, 30, false, {0, 0, 800, 600}, {-10, 5, 30, 35}},  // left of the client area
      {7, 9, 11, 13, false, {100, 200, 800, 600}, {107, 209, 118, 222}},
      {INT_MAX, 0, 100, 100, true, {0, 0, 1000, 600}, {INT_MIN, 0, INT_MIN + 1000, 600}},
  };
  for (const Case& c : cases) {
    LayerProbe layer(c.x, c.y, c.w, c.h, c.percent);
    EXPECT_EQ(c.expected, ro::layerRect(layer, c.client)) << c.x << "," << c.y << " " << c.w;
  }
}

ro::LayerOptions quietLayers() {
  ro::LayerOptions options;
  options.rateMeterThread = false;
  options.backends = [](sentrava::platform::MonotonicClock&) {
    return std::vector<std::unique_ptr<ro::DrawingBackend>>();
  };
  return options;
}

std::vector<int32_t> ids(ro::OverlayBase& overlay) {
  std::vector<int32_t> out;
  for (const auto& layer : overlay.layers()) out.push_back(layer->id());
  return out;
}

TEST(LayerList, CreateRaiseLowerRemove) {
  ro::OverlayBase overlay(quietLayers());
  overlay.createLayer(1, 0, 0, 10, 10);
  overlay.createLayer(5, 0, 0, 10, 10);
  overlay.createPercentLayer(7, 0, 0, 100, 100);
  EXPECT_EQ((std::vector<int32_t>{1, 5, 7}), ids(overlay));
  overlay.createLayer(5, 1, 2, 3, 4);  // the older 5 goes, the new one is on top
  EXPECT_EQ((std::vector<int32_t>{1, 7, 5}), ids(overlay));
  EXPECT_EQ(3, overlay.findLayer(5)->width());
  EXPECT_TRUE(overlay.findLayer(7)->percent());
  overlay.raiseLayer(5);  // the top stays the top
  overlay.lowerLayer(1);  // the bottom stays the bottom
  EXPECT_EQ((std::vector<int32_t>{1, 7, 5}), ids(overlay));
  overlay.raiseLayer(1);
  EXPECT_EQ((std::vector<int32_t>{7, 5, 1}), ids(overlay));
  overlay.lowerLayer(5);
  EXPECT_EQ((std::vector<int32_t>{5, 7, 1}), ids(overlay));
  overlay.raiseLayer(99);
  overlay.removeLayer(99);
  overlay.removeLayer(7);
  EXPECT_EQ((std::vector<int32_t>{5, 1}), ids(overlay));
  EXPECT_EQ(nullptr, overlay.findLayer(7));
}

TEST(LayerList, CounterOperationsAnswerZeroOrFalseWithoutTheLayer) {
  ro::OverlayBase overlay(quietLayers());
  overlay.createLayer(3, 0, 0, 10, 10);
  EXPECT_TRUE(overlay.setLayerTag(3, 1));
  EXPECT_EQ(1, overlay.layerTag(3));
  EXPECT_TRUE(overlay.addLayerDropped(3, 4));
  EXPECT_EQ(4, overlay.layerDroppedCount(3));
  EXPECT_TRUE(overlay.resetLayerDroppedCount(3));
  EXPECT_EQ(0, overlay.layerDroppedCount(3));
  EXPECT_EQ(0, overlay.layerFrameRate(3));  // never drew
  overlay.findLayer(3)->countShownPicture();
  overlay.findLayer(3)->sampleFrameRate();
  EXPECT_EQ(1, overlay.layerFrameRate(3));
  EXPECT_TRUE(overlay.resetLayerFrameRate(3));
  EXPECT_EQ(0, overlay.layerFrameRate(3));
  EXPECT_FALSE(overlay.setLayerTag(4, 1));
  EXPECT_FALSE(overlay.addLayerDropped(4, 1));
  EXPECT_FALSE(overlay.resetLayerDroppedCount(4));
  EXPECT_FALSE(overlay.resetLayerFrameRate(4));
  EXPECT_EQ(0, overlay.layerTag(4));
  EXPECT_EQ(0, overlay.layerDroppedCount(4));
  EXPECT_EQ(0, overlay.layerFrameRate(4));
}

// A picture as a player hands it over: 40 bytes of room, then the pixels.
struct PlayerPicture {
  std::vector<uint8_t> bytes;
  ro::PictureBuffer buffer;
  ro::PictureDescription description;
  PlayerPicture(int32_t width, int32_t height, int32_t stride, uint8_t fill)
      : bytes(ro::LayerFrame::kHeaderBytes + size_t(std::abs(stride)) * height * 4, fill) {
    buffer.byteCount = static_cast<uint32_t>(bytes.size() - ro::LayerFrame::kHeaderBytes);
    buffer.pixels = bytes.data() + ro::LayerFrame::kHeaderBytes;
    description = {width, height, stride, 40, true};
  }
};

// Keeps what the layer is handed.
struct Catcher : LayerProbe {
  explicit Catcher(int32_t id) : LayerProbe(0, 0, 10, 10, false, id) {}
  bool submitFrame(std::shared_ptr<ro::LayerFrame> frame) override {
    frames.push_back(std::move(frame));
    return false;
  }
  std::vector<std::shared_ptr<ro::LayerFrame>> frames;
};
struct CatchingOverlay : ro::OverlayBase {
  std::shared_ptr<ro::OverlayLayer> makeLayer(int32_t id, int32_t, int32_t, int32_t, int32_t,
                                              bool) override {
    auto made = std::make_shared<Catcher>(id);
    catchers.push_back(made);
    return made;
  }
  std::vector<std::shared_ptr<Catcher>> catchers;
};

struct ChannelScope {
  ChannelScope() { EXPECT_TRUE(ro::acquireRpcChannel()); }
  ~ChannelScope() { ro::closeRpcChannel(); }
};

TEST(PresentFrame, APictureIsStagedInAPoolBlockAndReachesItsLayer) {
  ChannelScope channel;
  CatchingOverlay overlay;
  overlay.createLayer(2, 0, 0, 64, 64);
  PlayerPicture picture(16, 8, -16, 0x5A);
  overlay.presentFrame(2, picture.buffer, picture.description);
  ASSERT_TRUE(ro::picturePool());  // made by the process's first picture, 16 blocks a chunk
  EXPECT_EQ(16 * 8 * 4u, ro::picturePool()->currentBlockSize());
  EXPECT_EQ(ro::kPicturePoolBlocks, ro::picturePool()->blocksPerChunk());
  ASSERT_EQ(1u, overlay.catchers[0]->frames.size());
  const ro::LayerFrame& frame = *overlay.catchers[0]->frames[0];
  EXPECT_TRUE(frame.fresh);
  EXPECT_TRUE(ro::picturePool()->owns(frame.pixels));
  EXPECT_EQ(picture.buffer.byteCount + 40, frame.totalLength);
  EXPECT_EQ(picture.buffer.byteCount, frame.pixelBytes());
  EXPECT_EQ(64u, frame.rowBytes());
  EXPECT_EQ(16, frame.stride);  // made positive
  EXPECT_EQ(1, frame.mode);
  EXPECT_EQ(40, frame.pictureValue);
  EXPECT_EQ(0, std::memcmp(frame.pixels, picture.buffer.pixels, picture.buffer.byteCount));
  EXPECT_TRUE(overlay.takeDirty());
  EXPECT_FALSE(overlay.takeDirty());
  // A picture for no layer is dropped and its block comes back.
  overlay.presentFrame(9, picture.buffer, picture.description);
  EXPECT_FALSE(overlay.takeDirty());

  // Seventeen pictures held at once: the first chunk's sixteen blocks, then a second chunk.
  overlay.catchers[0]->frames.clear();
  for (int i = 0; i < 16; ++i) overlay.presentFrame(2, picture.buffer, picture.description);
  EXPECT_EQ(1u, ro::picturePool()->chunkCount());
  overlay.presentFrame(2, picture.buffer, picture.description);
  EXPECT_EQ(2u, ro::picturePool()->chunkCount());
  // A larger picture: the block size follows it; the old chunks go when their blocks are back.
  PlayerPicture larger(32, 8, 32, 0x11);
  overlay.presentFrame(2, larger.buffer, larger.description);
  EXPECT_EQ(32 * 8 * 4u, ro::picturePool()->currentBlockSize());
  EXPECT_EQ(3u, ro::picturePool()->chunkCount());
  const std::shared_ptr<ro::LayerFrame> keep = overlay.catchers[0]->frames.back();
  overlay.catchers[0]->frames.clear();  // the frames give their blocks back
  EXPECT_EQ(1u, ro::picturePool()->chunkCount());
  EXPECT_TRUE(ro::picturePool()->owns(keep->pixels));
}

TEST(PresentFrame, PicturesThatCannotBeStagedAreDroppedAndCounted) {
  CatchingOverlay overlay;
  overlay.createLayer(2, 0, 0, 64, 64);
  PlayerPicture picture(16, 8, 16, 0x5A);
  // No channel: the transfer fails, so the block would not hold the picture.
  ASSERT_FALSE(ro::RpcChannel::isOpen());
  overlay.presentFrame(2, picture.buffer, picture.description);
  EXPECT_TRUE(overlay.catchers[0]->frames.empty());
  EXPECT_EQ(1, overlay.catchers[0]->droppedCount());
  EXPECT_FALSE(overlay.takeDirty());
  // A buffer without pixels is no picture either.
  ChannelScope channel;
  overlay.presentFrame(2, {100, nullptr}, picture.description);
  EXPECT_EQ(2, overlay.catchers[0]->droppedCount());
  overlay.presentFrame(2, picture.buffer, picture.description);
  EXPECT_EQ(1u, overlay.catchers[0]->frames.size());
  EXPECT_EQ(2, overlay.catchers[0]->droppedCount());
}

TEST(RpcChannel, OpensByNameReusesAndCloses) {
  EXPECT_EQ(userObjectPrefix() + "_rpc_le", ro::RpcChannel::defaultName());
  EXPECT_TRUE(ro::RpcChannel::close());  // none open
  EXPECT_TRUE(ro::RpcChannel::open());
  EXPECT_EQ(ro::RpcChannel::defaultName(), ro::RpcChannel::name());
  EXPECT_TRUE(ro::RpcChannel::open(ro::RpcChannel::defaultName()));  // the open one, again
  EXPECT_TRUE(ro::RpcChannel::isOpen());
  EXPECT_TRUE(ro::RpcChannel::open("other_rpc_le"));
  EXPECT_EQ("other_rpc_le", ro::RpcChannel::name());
  EXPECT_FALSE(ro::RpcChannel::open("a/b"));
  EXPECT_FALSE(ro::RpcChannel::open(std::string(300, 'x')));
  EXPECT_TRUE(ro::RpcChannel::close());
  EXPECT_FALSE(ro::RpcChannel::isOpen());
  EXPECT_EQ("", ro::RpcChannel::name());
}

TEST(RpcChannel, SendCopiesBehindTheHeaderAndRefusesWhatTheBlockCannotHold) {
  std::vector<uint8_t> picture(40 + 64);
  for (size_t i = 40; i < picture.size(); ++i) picture[i] = uint8_t(i);
  ro::FrameHeader header;
  header.pixelBytes = 64;
  ro::writeFrameHeader(picture.data(), header);
  std::vector<uint8_t> block(64, 0xEE), small(63, 0xEE);
  EXPECT_FALSE(ro::RpcChannel::send(picture.data(), block.data(), block.size()));  // not open
  ASSERT_TRUE(ro::RpcChannel::open());
  EXPECT_TRUE(ro::RpcChannel::send(picture.data(), block.data(), block.size()));
  EXPECT_TRUE(std::equal(block.begin(), block.end(), picture.begin() + 40));
  EXPECT_FALSE(ro::RpcChannel::send(picture.data(), small.data(), small.size()));
  for (uint8_t b : small) EXPECT_EQ(0xEE, b);  // left as it was
  std::vector<uint8_t> notAHeader(40 + 64, 0);
  EXPECT_FALSE(ro::RpcChannel::send(notAHeader.data(), block.data(), block.size()));
  ro::RpcChannel::close();
}

TEST(RpcChannel, TheUseCountOpensOnceAndClosesWithTheLast) {
  ASSERT_EQ(0, ro::rpcChannelUseCount());
  EXPECT_TRUE(ro::acquireRpcChannel());
  EXPECT_TRUE(ro::acquireRpcChannel());
  EXPECT_EQ(2, ro::rpcChannelUseCount());
  EXPECT_TRUE(ro::RpcChannel::isOpen());
  ro::releaseRpcChannel();
  EXPECT_TRUE(ro::RpcChannel::isOpen());
  ro::releaseRpcChannel();
  EXPECT_FALSE(ro::RpcChannel::isOpen());
  EXPECT_TRUE(ro::acquireRpcChannel());
  ro::closeRpcChannel();
  EXPECT_EQ(0, ro::rpcChannelUseCount());
  EXPECT_FALSE(ro::RpcChannel::isOpen());
}

}  // namespace
