// Four players hand pictures to four layers while the controller's thread paints them: the
// picture pool, the channel, the slots and the counters under ThreadSanitizer.

#include "server/overlay/DrawingBackends.h"
#include "server/overlay/OverlayBase.h"
#include "server/overlay/RpcChannel.h"

#include "ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ro = renderer;
namespace sp = sentrava::platform;

TEST(OverlayThreads, FourPlayersPresentWhileTheLayersPaint) {
  ASSERT_TRUE(ro::acquireRpcChannel());
  testclock::ManualClock clock;
  ro::LayerOptions options;
  options.clock = &clock;
  options.rateMeterThread = false;
  options.backends = [](sp::MonotonicClock& c) {
    std::vector<std::unique_ptr<ro::DrawingBackend>> made;
    made.push_back(std::make_unique<ro::GdiBackend>(c));
    return made;
  };
  ro::OverlayBase overlay(options);
  for (int id = 0; id < 4; ++id) overlay.createLayer(id, id * 80, 0, 80, 60);
  sp::Canvas window(320, 60);
  std::atomic<int> running{4};
  std::vector<std::thread> players;
  for (int id = 0; id < 4; ++id)
    players.emplace_back([&, id] {
      // Pictures of two sizes, so that the pool's block size keeps changing.
      std::vector<uint8_t> small(40 + 32 * 24 * 4, uint8_t(id)),
          large(40 + 64 * 48 * 4, uint8_t(id));
      for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t>& bytes = (i / 50 + id) % 2 ? large : small;
        const int32_t w = &bytes == &large ? 64 : 32, h = &bytes == &large ? 48 : 24;
        overlay.presentFrame(id, {uint32_t(bytes.size() - 40), bytes.data() + 40},
                             {w, h, w, 40, true});
      }
      --running;
    });
  const Rect client(0, 0, 320, 60);
  int painted = 0;
  while (running > 0 || painted < 10) {
    std::lock_guard lock(overlay.layerLock());
    for (const auto& layer : overlay.layers()) {
      std::lock_guard drawing(layer->drawingLock());
      layer->paint(client, ro::layerRect(*layer, client), 40, &window, false);
    }
    ++painted;
  }
  for (auto& player : players) player.join();
  int dropped = 0;
  for (int id = 0; id < 4; ++id) dropped += overlay.layerDroppedCount(id);
  EXPECT_LE(dropped, 4 * 300);
  ro::closeRpcChannel();
}
