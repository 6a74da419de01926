// Stops and shutdowns while pictures flow, and caption buffers of every wrong shape.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>

#include "PlayerTestSupport.h"
#include "player/CaptionWindowTable.h"

namespace playertest {
namespace {

// What a rig whose pictures stopped coming shows: its pictures, machine, reported state and
// main pipeline's state. PLAYER_TEST_TRAP stops a debugger here first.
std::string stuckRig(PlayerRig& rig) {
  GstElement* main = rig.player->model().pipeline()->elementRef("pipeline");
  GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
  GstStateChangeReturn r =
      main ? gst_element_get_state(main, &state, &pending, 0) : GST_STATE_CHANGE_FAILURE;
  if (std::getenv("PLAYER_TEST_TRAP")) raise(SIGTRAP);
  std::ostringstream text;
  text << " frames " << rig.presentation->frames.load() << " machine "
       << player::stateName(rig.player->machine().current()) << " reported "
       << rig.player->lastReportedState() << " pipeline " << gst_element_state_get_name(state)
       << " pending " << gst_element_state_get_name(pending) << " ret " << r;
  return text.str();
}

TEST(Robustness, StopAndShutdownWhilePicturesFlowNeverDeadlock) {
  TestElementDefaults defaults("test-frames=-1 test-width=64 test-height=36");
  for (int run = 0; run < 100; ++run) {
    PlayerRig rig;
    rig.player->start("test://flow", true);
    if (!Reports::waitFor([&] { return rig.presentation->frames.load() >= 1; })) {
      FAIL() << run << stuckRig(rig);
    }
    rig.player->stop(false);
    ASSERT_TRUE(rig.waitForState(1)) << run;
    const int before = rig.presentation->frames.load();
    rig.player->start("test://flow-again", true);
    if (!Reports::waitFor([&] { return rig.presentation->frames.load() >= before + 1; })) {
      FAIL() << run << stuckRig(rig);
    }
    rig.player->shutdown();  // while pictures flow
  }
}

struct CaptionCase {
  std::string knobs;
  bool delivered;  // a caption update goes out with the next picture
  bool secondWindowGrid;
};

TEST(Robustness, CaptionBuffersOfWrongShapesAreSafe) {
  const CaptionCase cases[] = {
      {"test-size=0", false, false},
      {"test-size=1", false, false},
      {"test-size=" + std::to_string(sizeof(CaptionModel) - 1), false, false},
      {"test-rows=50 test-columns=60", true, false},  // 3000 cells: no grid
      {"test-rows=0 test-columns=5", true, false},
      {"test-rows=32 test-columns=64", true, true},  // 2048 cells
  };
  for (const CaptionCase& c : cases) {
    TestElementDefaults defaults("test-frames=-1 test-gated=true test-release=1");
    PlayerRig rig;
    ASSERT_TRUE(rig.startPlaying("test://captions")) << c.knobs;
    ASSERT_TRUE(rig.releaseAndWait(1));
    GstElement* cc = rig.captionElement();
    gchar** pairs = g_strsplit(c.knobs.c_str(), " ", -1);
    for (gchar** pair = pairs; *pair; ++pair) {
      gchar** kv = g_strsplit(*pair, "=", 2);
      gst_util_set_object_arg(G_OBJECT(cc), kv[0], kv[1]);
      g_strfreev(kv);
    }
    g_strfreev(pairs);
    gst_object_unref(cc);
    setOn(rig.demux(), "test-push-captions", 1);
    // The picture released next must come after the caption sink has handled the buffer.
    ASSERT_TRUE(Reports::waitFor([&] { return rig.player->captionBuffersHandled() == 1; }));
    ASSERT_TRUE(rig.releaseAndWait(1));
    // The windows are handed over just after the picture they go with.
    if (c.delivered) {
      EXPECT_TRUE(Reports::waitFor([&] {
        std::lock_guard<std::mutex> hold(rig.presentation->lock);
        return !rig.presentation->captionTexts.empty();
      }));
    }
    std::lock_guard<std::mutex> hold(rig.presentation->lock);
    ASSERT_EQ(c.delivered ? 1u : 0u, rig.presentation->captionTexts.size()) << c.knobs;
    if (c.delivered) {
      EXPECT_EQ("ABCDEF", rig.presentation->captionTexts[0]) << c.knobs;
      EXPECT_EQ(c.secondWindowGrid, rig.presentation->secondWindowGrids[0]) << c.knobs;
    }
  }
}

TEST(Robustness, CaptionGridsReturnToTheirPool) {
  {
    player::CaptionWindowTable table;
    CaptionModel model;
    for (CaptionWindow& window : model.windows) {
      window.rows = 2;
      window.columns = 3;
      window.cells = takeCaptionCells(6);
    }
    table.replace(model);
    table.replace(model);
    for (int i = 0; i < kCaptionWindowCount; ++i) {
      const CaptionCells& cells = table.records()[i].cells;
      ASSERT_NE(nullptr, cells);
      EXPECT_NE(model.windows[i].cells, cells);
      EXPECT_EQ(32, cells[5].character);
    }
  }
  EXPECT_GE(captionCellBlocksPooled(), 8u);
}

}  // namespace
}  // namespace playertest
