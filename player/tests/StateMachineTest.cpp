// The player state machine: the whole reaction table against a recording model, and the
// reports of a real model.
#include <gtest/gtest.h>

#include "PlayerTestSupport.h"
#include "player/PlayerStateMachine.h"

namespace playertest {
namespace {

using player::PlayerEvent;
using player::PlayerEventId;
using player::PlayerStateId;
using player::PlayerStateMachine;

class RecordingActions : public player::PlayerActions {
 public:
  CallLog log;
  void openPipeline() override { log.add("open"); }
  void setSource(const std::string& url) override { log.add("setSource " + url); }
  void stopOnce() override { log.add("stopOnce"); }
  void play() override { log.add("play"); }
  void pause() override { log.add("pause"); }
  void setAbrState(int32_t v) override { log.add("abr " + std::to_string(v)); }
  void seek(int64_t p) override { log.add("seek " + std::to_string(p)); }
  void notifyStateChanged(int32_t s) override { log.add("report " + std::to_string(s)); }
  void clearLastFrameTime() override { log.add("clear"); }
};

PlayerEvent eventOf(PlayerEventId id) {
  if (id == PlayerEventId::Start || id == PlayerEventId::AutoStart) return {id, "u2", 0};
  if (id == PlayerEventId::Seek) return {id, {}, 5};
  return {id, {}, 0};
}

struct Leaf {
  PlayerStateId state;
  std::vector<PlayerEventId> path;
};

using V = std::vector<std::string>;
struct Expect {
  V calls;
  PlayerStateId leaf;
};

TEST(StateMachine, EveryStateAndEventReactsAsTheTableSays) {
  using S = PlayerStateId;
  using E = PlayerEventId;
  const Leaf leaves[] = {
      {S::Idle, {}},
      {S::Loading, {E::Start}},
      {S::Buffering, {E::AutoStart}},
      {S::Playing, {E::AutoStart, E::FrameArrived}},
      {S::Paused, {E::Start, E::FrameArrived}},
      {S::PausedWaiting, {E::Start, E::Seek}},
      {S::Stopped, {E::Start, E::Stop}},
      {S::Ended, {E::Start, E::EndOfStream}},
  };
  const V restart = {"stopOnce", "open", "setSource u2", "report 6", "pause"};
  const V autoRestart = {"stopOnce", "open", "setSource u2", "play", "report 4", "pause"};
  const V stop = {"stopOnce", "report 1"};
  const V end = {"stopOnce", "report 5"};
  // Rows: the leaves above; columns: Start, AutoStart, Seek, Pause, Resume, Stop, EndOfStream,
  // Buffering, FrameArrived.
  const Expect table[8][9] = {
      // Idle
      {{{"open", "setSource u2", "report 6", "pause"}, S::Loading},
       {{"open", "setSource u2", "play", "report 4", "pause"}, S::Buffering},
       {{}, S::Idle},
       {{}, S::Idle},
       {{}, S::Idle},
       {{}, S::Idle},
       {{}, S::Idle},
       {{}, S::Idle},
       {{}, S::Idle}},
      // Loading
      {{restart, S::Loading},
       {autoRestart, S::Buffering},
       {{"seek 5", "pause", "abr 0", "report 6"}, S::PausedWaiting},
       {{}, S::Loading},
       {{"play", "report 4", "pause"}, S::Buffering},
       {stop, S::Stopped},
       {end, S::Ended},
       {{}, S::Loading},
       {{"clear", "pause", "abr 0", "report 2"}, S::Paused}},
      // Buffering
      {{restart, S::Loading},
       {autoRestart, S::Buffering},
       {{"seek 5"}, S::Buffering},
       {{"pause", "abr 0", "report 6"}, S::PausedWaiting},
       {{}, S::Buffering},
       {stop, S::Stopped},
       {end, S::Ended},
       {{}, S::Buffering},
       {{"clear", "play", "report 3"}, S::Playing}},
      // Playing
      {{restart, S::Loading},
       {autoRestart, S::Buffering},
       {{"seek 5", "report 4", "pause"}, S::Buffering},
       {{"pause", "abr 0", "report 2"}, S::Paused},
       {{}, S::Playing},
       {stop, S::Stopped},
       {end, S::Ended},
       {{"report 4", "pause"}, S::Buffering},
       {{}, S::Playing}},
      // Paused
      {{restart, S::Loading},
       {autoRestart, S::Buffering},
       {{"seek 5", "report 6"}, S::PausedWaiting},
       {{}, S::Paused},
       {{"abr 1", "play", "report 3"}, S::Playing},
       {stop, S::Stopped},
       {end, S::Ended},
       {{}, S::Paused},
       {{}, S::Paused}},
      // PausedWaiting
      {{restart, S::Loading},
       {autoRestart, S::Buffering},
       {{"seek 5"}, S::PausedWaiting},
       {{}, S::PausedWaiting},
       {{"play", "report 4", "pause"}, S::Buffering},
       {stop, S::Stopped},
       {end, S::Ended},
       {{}, S::PausedWaiting},
       {{"clear", "report 2"}, S::Paused}},
      // Stopped
      {{restart, S::Loading},
       {autoRestart, S::Buffering},
       {{}, S::Stopped},
       {{}, S::Stopped},
       {{}, S::Stopped},
       {{}, S::Stopped},
       {end, S::Ended},
       {{}, S::Stopped},
       {{}, S::Stopped}},
      // Ended
      {{restart, S::Loading},
       {autoRestart, S::Buffering},
       {{}, S::Ended},
       {{}, S::Ended},
       {{}, S::Ended},
       {stop, S::Stopped},
       {{}, S::Ended},
       {{}, S::Ended},
       {{}, S::Ended}},
  };
  for (int row = 0; row < 8; ++row) {
    for (int column = 0; column < player::kPlayerEventCount; ++column) {
      auto actions = std::make_shared<RecordingActions>();
      {
        PlayerStateMachine machine(actions);
        for (PlayerEventId id : leaves[row].path) machine.post(eventOf(id));
        machine.drain();
        ASSERT_EQ(leaves[row].state, machine.current());
        actions->log.clear();
        const auto event = static_cast<PlayerEventId>(column);
        machine.post(eventOf(event));
        machine.drain();
        const Expect& expect = table[row][column];
        EXPECT_EQ(expect.calls, actions->log.calls())
            << player::stateName(leaves[row].state) << " + " << player::eventName(event);
        EXPECT_EQ(expect.leaf, machine.current())
            << player::stateName(leaves[row].state) << " + " << player::eventName(event);
        actions->log.clear();
      }
      // Destroying the machine leaves Opened (its exit runs) unless it is in Idle.
      EXPECT_EQ(table[row][column].leaf == PlayerStateId::Idle ? V{} : V{"stopOnce"},
                actions->log.calls());
    }
  }
}

TEST(StateMachine, EventsAreHandledInOrderAndEventsAfterTheEndAreDropped) {
  auto actions = std::make_shared<RecordingActions>();
  auto machine = std::make_unique<PlayerStateMachine>(actions);
  machine->post({PlayerEventId::Start, "a", 0});
  machine->post({PlayerEventId::Start, "b", 0});
  machine->post({PlayerEventId::Seek, {}, 9});
  machine.reset();  // the queued events run first
  EXPECT_EQ((V{"open", "setSource a", "report 6", "pause", "stopOnce", "open", "setSource b",
               "report 6", "pause", "seek 9", "pause", "abr 0", "report 6", "stopOnce"}),
            actions->log.calls());
}

TEST(StateMachineWithModel, AutoStartReportsBufferingThenPlayingAtTheFirstFrame) {
  PlayerRig rig;
  const size_t mark = rig.reportMark();
  rig.player->start("test://a", true);
  ASSERT_TRUE(rig.waitForState(3, mark));
  const V states = [&] {
    V out;
    for (const auto& c : rig.listener->log.calls())
      if (c.rfind("state ", 0) == 0) out.push_back(c);
    return out;
  }();
  // The first reports; the three-picture stream may have ended since (its 5 follows at once).
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ((V{"state 4", "state 3"}), V(states.begin(), states.begin() + 2));
}

TEST(StateMachineWithModel, WithoutAutoStartItWaitsPausedAndResumesWithTheAdaptiveState) {
  TestElementDefaults defaults("test-frames=-1 test-gated=true test-release=1");
  PlayerRig rig;
  rig.player->start("test://a", false);
  ASSERT_TRUE(rig.waitForState(2));
  EXPECT_EQ(0u, uintProperty(rig.demux(), "ABR_state"));
  GstElement* main = rig.player->model().pipeline()->elementRef("pipeline");
  GstState state = GST_STATE_VOID_PENDING;
  gst_element_get_state(main, &state, nullptr, 5 * GST_SECOND);
  EXPECT_EQ(GST_STATE_PAUSED, state);
  rig.player->resume();
  ASSERT_TRUE(rig.waitForState(3));
  EXPECT_EQ(1u, uintProperty(rig.demux(), "ABR_state"));
  gst_element_get_state(main, &state, nullptr, 5 * GST_SECOND);
  EXPECT_EQ(GST_STATE_PLAYING, state);
  gst_object_unref(main);
  V states;
  for (const auto& c : rig.listener->log.calls())
    if (c.rfind("state ", 0) == 0) states.push_back(c);
  EXPECT_EQ((V{"state 6", "state 2", "state 3"}), states);
}

TEST(StateMachineWithModel, AFailedOpenReportsTheErrorAndTheMachineGoesOn) {
  PlayerRig rig;
  rig.player->start("", true);  // empty source
  rig.player->machine().drain();
  EXPECT_EQ(1u, rig.listener->log.count("status "));
  EXPECT_EQ(4, rig.player->lastReportedState());
  rig.player->stop(false);
  ASSERT_TRUE(rig.waitForState(1));
}

}  // namespace
}  // namespace playertest
