// libGlimra.so through the host: its exports, its interfaces, the page-message table against a
// fake player, the embed attribute, and the GL binding or context the host withholds.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "RendererTestSupport.h"

namespace renderertest {
namespace {

constexpr int32_t kTablePlayer = 7;

TEST(PluginLibrary, ExportsTheThreeEntryPointsAndNothingElse) {
  sentrava::platform::ChildProcess nm;
  ASSERT_TRUE(nm.start({"/usr/bin/nm", "-D", "--defined-only", environmentPath("GLIMRA_PLUGIN")}));
  std::set<std::string> names;
  for (std::string line = nm.readLine(30000); !line.empty(); line = nm.readLine(30000)) {
    std::istringstream words(line);
    std::string address, type, name;
    words >> address >> type >> name;
    names.insert(name);
  }
  EXPECT_EQ(0, nm.wait(30000));
  EXPECT_EQ(
      (std::set<std::string>{"PPP_GetInterface", "PPP_InitializeModule", "PPP_ShutdownModule"}),
      names);
}

TEST(PluginLibrary, InitialisesAndOffersTheFourPluginInterfaces) {
  PluginHost plugin;
  ASSERT_TRUE(plugin.loaded);
  EXPECT_EQ(0, plugin.host.initializeResult());
  for (const char* name :
       {"PPP_Instance;1.1", "PPP_Messaging;1.0", "PPP_InputEvent;0.1", "PPP_Graphics_3D;1.0"})
    EXPECT_NE(nullptr, plugin.host.pluginInterface(name)) << name;
  EXPECT_EQ(nullptr, plugin.host.pluginInterface("PPP_Instance;1.0"));
}

TEST(PluginLibrary, TheApplicationIdMustBeABrandNameAndNeverAPath) {
  PluginHost plugin;
  const struct {
    std::vector<std::pair<std::string, std::string>> attributes;
    bool made;
  } cases[] = {
      {{{"apprefid", kBrand}}, true},
      {{{"apprefidX", kBrand}}, true},
      {{{"apprefid", "my brand"}}, true},  // a blank, as the monitor allows
      {{}, false},
      {{{"type", "x"}}, false},
      {{{"appref", kBrand}}, false},
      {{{"apprefid", ""}}, false},
      {{{"apprefid", "../../x"}}, false},
      {{{"apprefid", "a/b"}}, false},
      {{{"apprefid", ".."}}, false},
      {{{"apprefid", "brand.props"}}, false},
      {{{"apprefid", kBrand}, {"apprefid2", ""}}, false},  // the last match wins
      {{{"apprefid", "../x"}, {"apprefid2", kBrand}}, true},
  };
  for (const auto& c : cases) {
    const PP_Instance made = plugin.host.createInstance(c.attributes);
    EXPECT_EQ(c.made, made != 0) << (c.attributes.empty() ? "" : c.attributes.back().second);
    if (made) plugin.host.destroyInstance(made);
  }
}

TEST(PluginLibrary, WithoutTheGlBindingError1ComesAtOnceAndError2WithTheView) {
  PluginHost plugin;
  plugin.host.withholdInterface("PPB_OpenGLES2;1.0");
  const PP_Instance a = plugin.create();
  ASSERT_NE(0, a);
  EXPECT_EQ(std::vector<std::string>{"error;0x01;Unable to initialize GL PPAPI"},
            plugin.host.messages(a));
  plugin.host.changeView(a, 640, 480);
  EXPECT_EQ((std::vector<std::string>{"error;0x01;Unable to initialize GL PPAPI",
                                      "error;0x02;Could not create rendering context"}),
            plugin.host.messages(a));
  EXPECT_EQ(0, plugin.host.contextsCreated());
}

TEST(PluginLibrary, AFailedContextGivesError2AndNoDrawLoopUntilTheNextSize) {
  PluginHost plugin;
  const PP_Instance a = plugin.create();
  plugin.host.failContextCreation(true);
  plugin.host.changeView(a, 640, 480);
  EXPECT_EQ(std::vector<std::string>{"error;0x02;Could not create rendering context"},
            plugin.host.messages(a));
  plugin.host.failContextCreation(false);
  plugin.host.changeView(a, PP_Rect{{5, 5}, {640, 480}}, PP_Rect{{0, 0}, {640, 480}});
  EXPECT_EQ(0u, plugin.host.runTurn());  // a moved view keeps the failed context
  plugin.host.changeView(a, 320, 240);
  EXPECT_EQ(1, plugin.host.contextsAlive());
  EXPECT_EQ(1u, plugin.host.runTurn());  // the draw loop's first swap
  EXPECT_EQ(1u, plugin.host.swapCount(a));
}

class PageMessageTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin.loaded);
    ASSERT_TRUE(player.started());
    instance = plugin.create();
    ASSERT_NE(0, instance);
  }

  // Sends a message and returns what the instance posted in answer (run until `answers`
  // messages came, or the loop idles for a moment).
  std::vector<std::string> send(const std::string& message, size_t answers = 1) {
    const size_t from = plugin.host.messageCount(instance);
    plugin.host.sendMessage(instance, message);
    plugin.host.runUntil([&] { return plugin.host.messageCount(instance) >= from + answers; },
                         std::chrono::seconds(30));
    return plugin.messagesFrom(instance, from);
  }

  // Binds with the id token, checks the player saw it, then unbinds and lets the player make
  // new ends for the next bind.
  void bindsPlayer7(const std::string& token) {
    EXPECT_EQ(std::vector<std::string>{"connected"}, send("connectToPlayer;" + token))
        << '"' << token << '"';
    EXPECT_TRUE(player.waitFor("bound")) << token;
    EXPECT_TRUE(player.waitFor("a 1")) << token;  // a bind starts with playback withheld
    EXPECT_EQ(std::vector<std::string>{}, send("disconnectFromPlayer", 0));
    ASSERT_TRUE(player.command("rebind"));
  }

  PluginHost plugin;
  FakePlayer player{kTablePlayer};
  PP_Instance instance = 0;
};

TEST_F(PageMessageTable, IdsWithABlankASignOrTrailingTextBindTheirPlayer) {
  for (const char* token : {"7", " 7", "+7", "7x"}) bindsPlayer7(token);
}

TEST_F(PageMessageTable, BadIdsTokenCountsCaseAndUnknownCommandsGiveError5) {
  const std::string badId = "error;0x05;Error in connectToPlayer call - invalid playerId: ";
  const std::string unknown = "error;0x05;Unrecognized API call: ";
  const struct {
    const char* message;
    std::string answer;
  } cases[] = {
      {"connectToPlayer;-1", badId + "-1"},
      {"connectToPlayer;abc", badId + "abc"},
      {"connectToPlayer;;", badId},  // two separators: an empty second token
      {"connectToPlayer;2147483648", badId + "2147483648"},
      {"connectToPlayer;99999999999", badId + "99999999999"},
      {"connectToPlayer", unknown + "connectToPlayer"},
      {"connectToPlayer;7;8", unknown + "connectToPlayer"},
      {"Play", unknown + "Play"},
      {"fly;away", unknown + "fly"},
      {";", unknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::vector<std::string>{c.answer}, send(c.message)) << c.message;
}

TEST_F(PageMessageTable, EmptyAndNonStringMessagesAreNotAnswered) {
  const size_t from = plugin.host.messageCount(instance);
  plugin.host.sendMessage(instance, "");
  plugin.host.sendMessage(instance, PP_MakeInt32(5));
  plugin.host.sendMessage(instance, "stop;ignored;tokens");  // stop without play: nothing
  plugin.host.sendMessage(instance, "heartbeat");
  plugin.host.sendMessage(instance, "Play");
  EXPECT_EQ(std::vector<std::string>{"error;0x05;Unrecognized API call: Play"},
            plugin.messagesFrom(instance, from));
}

TEST_F(PageMessageTable, ASecondConnectIsRefusedAtOnceUntilADisconnect) {
  EXPECT_EQ(std::vector<std::string>{"connected"}, send("connectToPlayer;7"));
  EXPECT_EQ(std::vector<std::string>{"error;0x06;connectToPlayer failed"},
            send("connectToPlayer;7"));
  EXPECT_EQ(std::vector<std::string>{"error;0x06;connectToPlayer failed"},
            send("connectToPlayer;8"));
  send("disconnectFromPlayer", 0);
  ASSERT_TRUE(player.command("rebind"));
  EXPECT_EQ(std::vector<std::string>{"connected"}, send("connectToPlayer;7"));
}

TEST_F(PageMessageTable, PlayWithMoreTokensAllowsPlaybackAndStopWithdrawsIt) {
  EXPECT_EQ(std::vector<std::string>{"connected"}, send("connectToPlayer;7"));
  EXPECT_TRUE(player.waitFor("a 1"));
  send("play;now", 0);
  EXPECT_TRUE(player.waitFor("a 0"));
  send("stop", 0);
  EXPECT_TRUE(player.waitFor("a 1"));
}

}  // namespace
}  // namespace renderertest
