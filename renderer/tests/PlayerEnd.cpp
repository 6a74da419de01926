// The real player's end of the renderer channels, for the renderer's tests: a player of
// libLumetta's code (its picture sender and its renderer-link receiver) playing the player
// tests' stand-in streaming element, as a process of its own.
//   renderer_player_end <brand> <player id> <element knobs> <pictures>
// The knobs set the stand-in's pictures ("test-width=16 test-format=I420 ..."); they come
// gated, <pictures> in all. It prints, one a line:
//   "player-end ready"            the player exists; the renderer may connect
//   "player-end playing"          the renderer's frame reader came; the first picture is out
//   "player-end released"         the other pictures are granted
//   "player-end link <dropped> <rate> <muted>"   once the renderer's link has reported three
//                                 dropped pictures and a rate of 24 and withheld playback
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "PlayerTestSupport.h"
#include "common/MoxConfig.h"

namespace {

std::string gBrand, gKnobs;
int32_t gPlayer = 0;
int gPictures = 1;

void say(const std::string& line) {
  std::printf("player-end %s\n", line.c_str());
  std::fflush(stdout);
}

bool muted(playertest::PlayerRig& rig) {
  auto pipeline = rig.player->model().pipeline();
  return pipeline && playertest::boolProperty(pipeline->elementRef("audioVolume"), "mute");
}

TEST(PlayerEnd, ServesTheRenderer) {
  playertest::TestElementDefaults defaults(gKnobs +
                                           " test-frames=-1 test-gated=true test-release=1");
  playertest::PlayerRig rig(true, 1, gPlayer);
  ASSERT_TRUE(rig.player->hasRendererLink());
  say("ready");
  ASSERT_TRUE(playertest::Reports::waitFor([&] { return rig.callbacks->frameChannelConnected(); }));
  ASSERT_TRUE(rig.startPlaying("test://renderer"));
  say("playing");
  if (gPictures > 1) playertest::setOn(rig.demux(), "test-release", gPictures - 1);
  say("released");
  ASSERT_TRUE(playertest::Reports::waitFor([&] {
    return rig.player->rendererDroppedFrames() == 3 && rig.player->getRenderedFrameRate() == 24 &&
           muted(rig);
  }));
  say("link " + std::to_string(rig.player->rendererDroppedFrames()) + " " +
      std::to_string(rig.player->getRenderedFrameRate()) + " " + (muted(rig) ? "1" : "0"));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: renderer_player_end <brand> <player id> <knobs> <pictures>\n");
    return 64;
  }
  gBrand = argv[1];
  gPlayer = std::stoi(argv[2]);
  gKnobs = argv[3];
  gPictures = std::stoi(argv[4]);
  // Before the player's set-up reads the configuration: the brand names the channels' folder.
  MoxConfig::setActiveBrand(gBrand);
  return RUN_ALL_TESTS();
}
