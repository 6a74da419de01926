// The Pepper host with its test module: entry points, instances and their attributes, page
// messages both ways (posts from several threads), the main loop and its swaps, EGL contexts
// read back with glReadPixels, and what a test can change (withheld interfaces, failing
// contexts, the extension string, the clock).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>

#include "platform/pepper/PepperHost.h"

namespace {

using sentrava::pepper::PepperHost;

std::string testPlugin() {
  const char* path = std::getenv("PEPPER_TEST_PLUGIN");
  return path ? path : "";
}

class PepperHostTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host.load(testPlugin())) << host.error(); }

  // The instance's messages after `skip` of them.
  std::vector<std::string> after(PP_Instance instance, size_t skip) {
    std::vector<std::string> all = host.messages(instance);
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(skip, all.size())),
                                    all.end());
  }

  PepperHost host;
};

TEST(PepperHostModule, AMissingLibraryOrEntryPointIsReported) {
  PepperHost host;
  EXPECT_FALSE(host.load("/nonexistent/libNothing.so"));
  EXPECT_NE(std::string::npos, host.error().find("cannot open"));
  // The C library has none of the three entry points.
  EXPECT_FALSE(host.load("libc.so.6"));
  EXPECT_NE(std::string::npos, host.error().find("entry point"));
}

TEST_F(PepperHostTest, TheModuleOffersItsFourInterfacesAndNoOther) {
  EXPECT_EQ(PP_OK, host.initializeResult());
  for (const char* name : {PPP_INSTANCE_INTERFACE_1_1, PPP_MESSAGING_INTERFACE_1_0,
                           PPP_INPUT_EVENT_INTERFACE_0_1, PPP_GRAPHICS_3D_INTERFACE_1_0})
    EXPECT_NE(nullptr, host.pluginInterface(name)) << name;
  EXPECT_EQ(nullptr, host.pluginInterface("PPP_Instance;1.0"));
  EXPECT_EQ(nullptr, host.pluginInterface("PPP_Printing;1.0"));
}

TEST_F(PepperHostTest, AttributesReachInitAndARefusedInstanceIsGone) {
  PP_Instance a = host.createInstance({{"type", "application/x-test"}, {"apprefid", "x"}});
  ASSERT_NE(0, a);
  EXPECT_EQ(std::vector<std::string>{"init type=application/x-test apprefid=x"}, host.messages(a));
  EXPECT_EQ(0, host.createInstance({{"refuse", ""}}));
}

TEST_F(PepperHostTest, MessagesGoBothWaysAndNonStringsArriveAsTheirKind) {
  PP_Instance a = host.createInstance({});
  host.sendMessage(a, "echo;hello;there");
  host.sendMessage(a, PP_MakeInt32(5));
  EXPECT_EQ((std::vector<std::string>{"hello;there", "not a string"}), after(a, 1));
}

TEST_F(PepperHostTest, PostsFromManyThreadsAllArriveInEachThreadsOrder) {
  PP_Instance a = host.createInstance({});
  host.sendMessage(a, "threads;200");
  std::vector<std::string> got = after(a, 1);
  ASSERT_EQ(800u, got.size());
  int next[4] = {0, 0, 0, 0};
  for (const std::string& m : got) {
    int t = 0, i = 0;
    ASSERT_EQ(2, std::sscanf(m.c_str(), "from %d %d", &t, &i)) << m;
    EXPECT_EQ(next[t]++, i);
  }
}

TEST_F(PepperHostTest, TheViewCarriesPositionAndClip) {
  PP_Instance a = host.createInstance({});
  host.changeView(a, PP_Rect{{10, 20}, {320, 240}}, PP_Rect{{0, 0}, {100, 50}});
  EXPECT_EQ(std::vector<std::string>{"view 320x240 clip 100x50"}, after(a, 1));
}

TEST_F(PepperHostTest, ASwapCompletesOnTheNextTurnAndThePictureReadsBack) {
  PP_Instance a = host.createInstance({});
  host.changeView(a, 64, 48);
  host.sendMessage(a, "draw;255;128;0");
  ASSERT_EQ(1, host.contextsAlive());
  ASSERT_NE(0, host.boundGraphics(a));
  EXPECT_EQ(2u, host.messageCount(a));  // no completion yet
  EXPECT_EQ(1u, host.runTurn());
  EXPECT_EQ(std::vector<std::string>{"swapped 0"}, after(a, 2));
  EXPECT_EQ(1u, host.swapCount(a));
  EXPECT_EQ(0u, host.runTurn());
  EXPECT_EQ(64, host.pictureSize(a).width);
  std::vector<uint8_t> pixels = host.readPixels(a);
  ASSERT_EQ(64u * 48u * 4u, pixels.size());
  for (size_t i = 0; i < pixels.size(); i += 4) {
    ASSERT_EQ(255, pixels[i]);
    ASSERT_EQ(128, pixels[i + 1]);
    ASSERT_EQ(0, pixels[i + 2]);
    ASSERT_EQ(255, pixels[i + 3]);  // no alpha asked for: opaque
  }
  EXPECT_NE(std::string::npos, host.renderer().find("llvmpipe"));
}

TEST_F(PepperHostTest, ASecondSwapInFlightIsRefusedAndADroppedContextCompletesAborted) {
  PP_Instance a = host.createInstance({});
  host.changeView(a, 16, 16);
  host.sendMessage(a, "draw;0;0;0");
  host.sendMessage(a, "draw;0;0;0");
  host.sendMessage(a, "drop");
  EXPECT_EQ(0, host.contextsAlive());
  host.runTurn();
  EXPECT_EQ((std::vector<std::string>{"swap refused -11", "swapped -11", "swapped -3"}),
            after(a, 2));
}

TEST_F(PepperHostTest, ALostContextFailsItsSwapsAndTellsTheInstance) {
  PP_Instance a = host.createInstance({});
  host.changeView(a, 16, 16);
  host.sendMessage(a, "draw;0;0;0");
  host.runTurn();
  host.loseContext(a);
  EXPECT_EQ(0, host.contextsAlive());  // the module dropped it
  EXPECT_EQ((std::vector<std::string>{"swapped 0", "lost"}), after(a, 2));
}

TEST_F(PepperHostTest, ContextsCanFailAndWithoutGlNoneIsMade) {
  PP_Instance a = host.createInstance({});
  host.changeView(a, 16, 16);
  host.failContextCreation(true);
  host.sendMessage(a, "draw;0;0;0");
  host.failContextCreation(false);
  host.withholdInterface(PPB_OPENGLES2_INTERFACE_1_0);
  EXPECT_EQ(nullptr, host.browserInterface(PPB_OPENGLES2_INTERFACE_1_0));
  host.sendMessage(a, "draw;0;0;0");
  EXPECT_EQ((std::vector<std::string>{"no context", "no context"}), after(a, 2));
  EXPECT_EQ(0, host.contextsCreated());
}

TEST_F(PepperHostTest, TheExtensionStringIsMesasUnlessTheTestChoosesOne) {
  PP_Instance a = host.createInstance({});
  host.changeView(a, 16, 16);
  host.sendMessage(a, "draw;0;0;0");
  host.sendMessage(a, "extensions");
  const std::string mesa = host.messages(a).back();
  EXPECT_EQ(host.mesaExtensions(), mesa);
  EXPECT_NE(std::string::npos, mesa.find("GL_EXT_texture_format_BGRA8888"));
  host.setExtensions("GL_EXT_bgra GL_OES_texture_npot");
  host.sendMessage(a, "extensions");
  EXPECT_EQ("GL_EXT_bgra GL_OES_texture_npot", host.messages(a).back());
}

TEST_F(PepperHostTest, TheClockIsMonotonicSecondsUntilTheTestReplacesIt) {
  PP_Instance a = host.createInstance({});
  const uint64_t before = host.timeTicksReads();
  host.sendMessage(a, "ticks");
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();  // CLOCK_MONOTONIC
  const long long reported = std::stoll(host.messages(a).back());
  EXPECT_LE(reported, now);
  EXPECT_GE(reported + 1, now);
  host.setTimeTicks([] { return 1234.75; });
  host.sendMessage(a, "ticks");
  EXPECT_EQ("1234", host.messages(a).back());
  EXPECT_EQ(before + 2, host.timeTicksReads());
}

TEST_F(PepperHostTest, TasksPostedFromAnotherThreadRunOnTheLoop) {
  std::atomic<bool> ran{false};
  std::thread poster([&] { host.post([&] { ran = true; }); });
  poster.join();
  EXPECT_TRUE(host.runUntil([&] { return ran.load(); }));
}

TEST_F(PepperHostTest, DestroyedInstancesLeaveNoContextAndTheModuleShutsDownWithTheHost) {
  PP_Instance a = host.createInstance({});
  PP_Instance b = host.createInstance({});
  host.changeView(a, 16, 16);
  host.changeView(b, 32, 16);
  host.sendMessage(a, "draw;0;0;0");
  host.sendMessage(b, "draw;0;0;0");
  EXPECT_EQ(2, host.contextsAlive());
  host.destroyInstance(a);
  EXPECT_EQ(1, host.contextsAlive());
  host.unload();
  EXPECT_EQ(0, host.contextsAlive());
  EXPECT_EQ(nullptr, host.pluginInterface(PPP_INSTANCE_INTERFACE_1_1));
  // The same library initialises a new module.
  ASSERT_TRUE(host.load(testPlugin())) << host.error();
  EXPECT_NE(0, host.createInstance({}));
}

}  // namespace
