// The renderer link: the renderer's test process sends mute requests, dropped pictures and
// its drawn frame rate.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ChildProcess.h"
#include "PlayerTestSupport.h"
#include "renderer/RendererChannel.h"

namespace playertest {
namespace {

bool volumeMuted(PlayerRig& rig) {
  return boolProperty(rig.player->model().pipeline()->elementRef("audioVolume"), "mute");
}

void sendOverLink(sentrava::platform::ChildProcess& peer, PlayerRig& rig,
                  std::vector<std::string> calls) {
  const char* program = std::getenv("PLAYER_RENDERER_PEER");
  ASSERT_NE(nullptr, program);
  std::vector<std::string> argv = {
      program, "link",
      rendererchannel::channelName(rendererchannel::kLinkChannelBase, rig.callbacks->handle())};
  argv.insert(argv.end(), calls.begin(), calls.end());
  ASSERT_TRUE(peer.start(argv));
  ASSERT_EQ("sent", peer.readLine(20000));
}

TEST(RendererLink, TheRendererMuteTakesPrecedenceOverTheServers) {
  TestElementDefaults defaults("test-frames=-1 test-gated=true test-release=1");
  PlayerRig rig(true);
  ASSERT_TRUE(rig.player->hasRendererLink());
  const size_t mark = rig.reportMark();
  rig.player->start("test://mute", true);
  ASSERT_TRUE(rig.waitForState(3, mark));
  EXPECT_FALSE(volumeMuted(rig));
  sentrava::platform::ChildProcess peer;
  sendOverLink(peer, rig, {"mute1"});
  ASSERT_TRUE(Reports::waitFor([&] { return volumeMuted(rig); }));
  rig.player->setMute(false, false);  // the server's unmute is not recorded
  EXPECT_TRUE(volumeMuted(rig));
  rig.player->setMute(true, false);
  EXPECT_FALSE(rig.player->model().getUserMute());
  rig.player->a(false);  // the renderer allows playback again
  EXPECT_FALSE(volumeMuted(rig));
  rig.player->setMute(true, false);  // the server's own mute
  EXPECT_TRUE(volumeMuted(rig));
  rig.player->a(true);
  rig.player->a(false);
  EXPECT_TRUE(volumeMuted(rig));  // still the server's
}

TEST(RendererLink, DroppedPicturesCountUntilThePipelineClosesAndTheRateIsKept) {
  TestElementDefaults defaults("test-frames=-1 test-gated=true test-release=1");
  PlayerRig rig(true);
  EXPECT_EQ(0, rig.player->getRenderedFrameRate());
  const size_t mark = rig.reportMark();
  rig.player->start("test://drops", true);
  ASSERT_TRUE(rig.waitForState(3, mark));
  setOn(rig.demux(), "dropped_frames", 4);
  const int32_t before = rig.player->getPipelineDroppedFrames();
  sentrava::platform::ChildProcess peer;
  sendOverLink(peer, rig, {"drop", "drop", "drop", "rate:24"});
  ASSERT_TRUE(Reports::waitFor([&] { return rig.player->getRenderedFrameRate() == 24; }));
  EXPECT_EQ(3, rig.player->rendererDroppedFrames());
  EXPECT_EQ(before + 3, rig.player->getPipelineDroppedFrames());
  rig.player->stop(false);
  ASSERT_TRUE(rig.waitForState(1));
  EXPECT_EQ(0, rig.player->rendererDroppedFrames());
  EXPECT_EQ(24, rig.player->getRenderedFrameRate());
}

TEST(RendererLink, APlayerWithoutARendererHasNoLinkAndIgnoresItsMessages) {
  PlayerRig rig(false);
  EXPECT_FALSE(rig.player->hasRendererLink());
  rig.player->frameDropped();
  rig.player->renderedFrameRateChanged(30);
  EXPECT_EQ(0, rig.player->rendererDroppedFrames());
  EXPECT_EQ(0, rig.player->getRenderedFrameRate());
}

TEST(RendererLink, AShutdownBeforeTheRendererCameReturns) {
  for (int i = 0; i < 5; ++i) {
    PlayerRig rig(true, 1, 40 + i);
    EXPECT_TRUE(rig.player->hasRendererLink());
    rig.player->shutdown();
    EXPECT_FALSE(rig.player->hasRendererLink());
  }
}

}  // namespace
}  // namespace playertest
