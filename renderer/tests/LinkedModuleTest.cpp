// The plug-in's module linked into the test program, so that a test reaches its instances,
// sets their options (a short connect time-out, a frame-rate meter the test samples) and
// counts the notifications their links send.
#include <gtest/gtest.h>

#include <atomic>

#include "OpenGLRenderer.h"
#include "RendererInstance.h"
#include "RendererModule.h"
#include "RendererPlugin.h"
#include "RendererTestSupport.h"
#include "WaitUntil.h"
#include "common/AsyncCallbackQueue.h"
#include "common/MoxConfig.h"

namespace renderertest {
namespace {

// Every callback posted on the process-wide queue before this call has run when it returns.
void drainCallbackQueue() {
  std::atomic<bool> ran{false};
  unsigned token = 0;
  orbel::util::AsyncCallbackQueue& queue = orbel::util::getProcessSingleton();
  queue.reRegister(token);
  queue.post([&ran] { ran = true; }, token);
  ASSERT_TRUE(testclock::waitUntil([&] { return ran.load(); }));
  queue.release(token);
}

class LinkedModule : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin.loaded);
    renderer::InstanceOptions options;
    options.connectTimeoutMs = 3000;
    options.renderer.frameRateWorker = false;
    plugin.module()->setOptions(options);
  }

  renderer::RendererPlugin& linkOf(PP_Instance instance) {
    return plugin.instance(instance)->renderer()->link();
  }

  PluginHost plugin{PluginHost::Module::linked};
};

TEST_F(LinkedModule, TheLastApplicationIdBecomesTheActiveBrand) {
  const PP_Instance a = plugin.host.createInstance(
      {{"apprefidFirst", "brand one"}, {"width", "640"}, {"apprefid", "brand two"}});
  ASSERT_NE(0, a);
  EXPECT_EQ("brand two", MoxConfig::getActiveBrand());
  plugin.host.destroyInstance(a);
  ASSERT_NE(0, plugin.create());  // back to the tests' brand
  EXPECT_EQ(kBrand, MoxConfig::getActiveBrand());
}

TEST_F(LinkedModule, DestroyingTheInstanceDuringAConnectIsCleanAndTheCompletionStillLands) {
  for (int round = 0; round < 3; ++round) {
    const PP_Instance a = plugin.create();
    ASSERT_NE(0, a);
    plugin.host.changeView(a, 32, 32);
    const size_t before = plugin.host.messageCount(a);
    plugin.host.sendMessage(a, "connectToPlayer;" + std::to_string(50 + round));  // no player
    EXPECT_EQ(before, plugin.host.messageCount(a));
    plugin.host.destroyInstance(a);  // while the connect waits for the player
    // The connect's completion ran during the destruction, on a whole instance.
    EXPECT_EQ(std::vector<std::string>{"error;0x06;connectToPlayer failed"},
              plugin.messagesFrom(a, before));
  }
  EXPECT_EQ(0, plugin.host.contextsAlive());
}

class DrawnPictures : public LinkedModule {
 protected:
  void SetUp() override {
    LinkedModule::SetUp();
    ASSERT_TRUE(player.started());
    instance = plugin.create();
    ASSERT_NE(0, instance);
    plugin.host.changeView(instance, 64, 48);
    ASSERT_TRUE(plugin.bind(instance, kDrawnPlayer));
    plugin.host.sendMessage(instance, "play");
    ASSERT_TRUE(player.waitFor("a 0"));
  }

  renderer::RendererPlugin& link() { return linkOf(instance); }

  // Sends pictures and waits until the link holds the last of them.
  void arrive(int count, int32_t width = 64, int32_t height = 48) {
    const uint64_t target = link().picturesReceived() + static_cast<uint64_t>(count);
    for (int i = 0; i < count; ++i)
      ASSERT_TRUE(player.picture(width, height, width, true, bgraPattern(width, height)));
    ASSERT_TRUE(testclock::waitUntil([&] { return link().picturesReceived() >= target; }));
  }

  static constexpr int32_t kDrawnPlayer = 42;
  FakePlayer player{kDrawnPlayer};
  PP_Instance instance = 0;
};

TEST_F(DrawnPictures, ArrivalsBetweenPassesAreDroppedAndTheRateComesAtTheFirstSample) {
  arrive(2);
  ASSERT_EQ(1u, plugin.host.runTurn());  // one render pass: the newest picture is drawn
  drainCallbackQueue();
  EXPECT_EQ(1u, link().sent().framesDropped);
  arrive(3);
  ASSERT_EQ(1u, plugin.host.runTurn());
  drainCallbackQueue();
  EXPECT_EQ(3u, link().sent().framesDropped);
  EXPECT_TRUE(player.waitFor("frameDropped"));
  EXPECT_TRUE(player.waitFor("frameDropped"));
  EXPECT_TRUE(player.waitFor("frameDropped"));
  EXPECT_EQ(0u, link().sent().rates);
  // Two pictures were drawn in the meter's first second.
  plugin.instance(instance)->renderer()->sampleFrameRate();
  EXPECT_EQ(1u, link().sent().rates);
  EXPECT_TRUE(player.waitFor("rate 2"));
  plugin.instance(instance)->renderer()->sampleFrameRate();  // (2 + 0) / 2 = 1
  EXPECT_TRUE(player.waitFor("rate 1"));
  EXPECT_EQ((std::vector<std::string>{"connected", "frameSizeChanged;64;48"}),
            plugin.host.messages(instance));
}

TEST_F(DrawnPictures, ANewViewSizeRemakesTheContextAndRedrawsWithoutAReportOrADrop) {
  arrive(1);
  ASSERT_TRUE(plugin.runUntilMessage(instance, "frameSizeChanged;64;48"));
  const size_t messages = plugin.host.messageCount(instance);
  const int contexts = plugin.host.contextsCreated();
  plugin.host.clearUploads(instance);
  plugin.host.changeView(instance, 128, 96);
  EXPECT_EQ(contexts + 1, plugin.host.contextsCreated());
  EXPECT_EQ(1, plugin.host.contextsAlive());
  // The old context's swap completes aborted; the loop goes on in the new one.
  ASSERT_TRUE(plugin.host.runUntil([&] { return plugin.host.swapCount(instance) >= 1; }));
  plugin.host.runTurn();
  const std::vector<uint8_t> pixels = plugin.host.readPixels(instance);
  ASSERT_EQ(128u * 96u * 4u, pixels.size());
  // Drawn at twice its size: picture pixel (10, 7) covers (20..21, 14..15).
  const uint32_t p = bgraPatternAt(10, 7);
  const Rgba drawn = pixelAt(pixels, 128, 21, 15);
  EXPECT_NEAR((p >> 16) & 0xFF, drawn.r, 40);
  EXPECT_NEAR((p >> 8) & 0xFF, drawn.g, 40);
  EXPECT_NEAR(p & 0xFF, drawn.b, 40);
  // The picture was uploaded again into the new context's texture.
  bool pictureUploaded = false;
  for (const auto& upload : plugin.host.uploads(instance))
    pictureUploaded |= !upload.sub && upload.width == 64 && upload.height == 48;
  EXPECT_TRUE(pictureUploaded);
  EXPECT_EQ(messages, plugin.host.messageCount(instance));  // no second size report
  drainCallbackQueue();
  EXPECT_EQ(0u, link().sent().framesDropped);
  // The redraw is not a new picture: the first second counts one.
  plugin.instance(instance)->renderer()->sampleFrameRate();
  EXPECT_TRUE(player.waitFor("rate 1"));
}

TEST_F(DrawnPictures, ALostContextIsRemadeAndThePictureDrawnAgain) {
  arrive(1);
  ASSERT_TRUE(plugin.runUntilMessage(instance, "frameSizeChanged;64;48"));
  plugin.host.runTurn();
  const std::vector<uint8_t> before = plugin.host.readPixels(instance);
  plugin.host.loseContext(instance);
  EXPECT_EQ(1, plugin.host.contextsAlive());
  ASSERT_TRUE(plugin.host.runUntil([&] { return plugin.host.swapCount(instance) >= 1; }));
  EXPECT_EQ(before, plugin.host.readPixels(instance));
}

TEST_F(DrawnPictures, AnEmptyPictureLeavesBlackAndTheSameSizeIsNotReportedAgain) {
  arrive(1);
  ASSERT_TRUE(plugin.runUntilMessage(instance, "frameSizeChanged;64;48"));
  ASSERT_TRUE(player.command("empty"));
  // The slot is the receiver thread's: read under the frame lock.
  ASSERT_TRUE(testclock::waitUntil([&] {
    int32_t width = -1;
    link().withFrameLock([&] { width = link().width(); });
    return width == 0;
  }));
  plugin.host.runTurn();
  plugin.host.runTurn();
  const std::vector<uint8_t> black = plugin.host.readPixels(instance);
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      const Rgba p = pixelAt(black, 64, x, y);
      ASSERT_TRUE(p.r == 0 && p.g == 0 && p.b == 0 && p.a == 255) << x << "," << y;
    }
  const size_t messages = plugin.host.messageCount(instance);
  arrive(1);
  plugin.host.runTurn();
  plugin.host.runTurn();
  EXPECT_EQ(messages, plugin.host.messageCount(instance));
  arrive(1, 32, 48);
  ASSERT_TRUE(plugin.runUntilMessage(instance, "frameSizeChanged;32;48", messages));
}

}  // namespace
}  // namespace renderertest
