// The player object: the monitor thread's check with an injected clock, the relays, start-up
// and shutdown, and the manager's create when the ABR defaults fail.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "PlayerTestSupport.h"
#include "common/Exceptions.h"
#include "player/PlayerManager.h"

namespace playertest {
namespace {

using player::PlayerEventId;

constexpr int64_t kMs = 1000000;

// The rig's player at 30 frames per second, playing, with its monitor thread off so that
// the test runs each check itself.
struct CheckedRig {
  TestElementDefaults defaults{"test-frames=-1 test-frame-duration=33333333"};
  PlayerRig rig{false, 1, 1, PlayerRigOptions{0, false, true}};
  CheckedRig() {
    const size_t mark = rig.reportMark();
    rig.player->start("test://a", true);
    EXPECT_TRUE(rig.waitForState(3, mark));
    EXPECT_EQ(30, rig.player->getFrameRate());
  }
  int buffering() { return rig.player->postedCount(PlayerEventId::Buffering); }
};

TEST(MonitorThread, StarvationFollowedByAGapPostsOneBufferingAndNoSecond) {
  CheckedRig c;
  ASSERT_FALSE(c.rig.player->hasMonitorThread());
  const int before = c.buffering();
  c.rig.player->stampFrameTime();
  c.rig.clockNs += 33 * kMs;
  c.rig.player->onStarvation();
  c.rig.player->checkPlayback();  // 33 ms < 123.75 ms
  EXPECT_EQ(before, c.buffering());
  c.rig.player->stampFrameTime();
  c.rig.clockNs += 130 * kMs;
  c.rig.player->checkPlayback();
  EXPECT_EQ(before + 1, c.buffering());
  c.rig.clockNs += 130 * kMs;
  c.rig.player->checkPlayback();
  EXPECT_EQ(before + 1, c.buffering());
}

TEST(MonitorThread, AGapWithoutStarvationPostsNothing) {
  CheckedRig c;
  const int before = c.buffering();
  c.rig.player->stampFrameTime();
  c.rig.clockNs += 5000 * kMs;
  c.rig.player->checkPlayback();
  EXPECT_EQ(before, c.buffering());
}

TEST(MonitorThread, NoFrameYetOrAFrameRateOfZeroPostsNothing) {
  {
    PlayerRig rig(false, 1, 1, PlayerRigOptions{0, false, true});
    rig.player->onStarvation();
    rig.clockNs += 5000 * kMs;
    rig.player->checkPlayback();
    EXPECT_EQ(0, rig.player->postedCount(PlayerEventId::Buffering));
  }
  TestElementDefaults defaults("test-frames=-1 test-frame-duration=0");  // caps without a rate
  PlayerRig rig(false, 1, 1, PlayerRigOptions{0, false, true});
  const size_t mark = rig.reportMark();
  rig.player->start("test://a", true);
  ASSERT_TRUE(rig.waitForState(3, mark));
  ASSERT_EQ(0, rig.player->getFrameRate());
  const int before = rig.player->postedCount(PlayerEventId::Buffering);
  rig.player->stampFrameTime();
  rig.player->onStarvation();
  rig.clockNs += 5000 * kMs;
  rig.player->checkPlayback();
  EXPECT_EQ(before, rig.player->postedCount(PlayerEventId::Buffering));
}

TEST(MonitorThread, TheThreadStopsOnceAndASecondStopDoesNothing) {
  PlayerRig rig;
  EXPECT_TRUE(rig.player->hasMonitorThread());
  rig.player->stopMonitor();
  EXPECT_FALSE(rig.player->hasMonitorThread());
  rig.player->stopMonitor();
}

TEST(Relays, AnAudioChangeWithSeekTargetsJustPastThePositionOrTheGivenMilliseconds) {
  ElementPropertyLog log;
  TestElementDefaults defaults("test-frames=-1");
  PlayerRig rig;
  const size_t mark = rig.reportMark();
  rig.player->start("test://a", true);
  ASSERT_TRUE(rig.waitForState(3, mark));
  rig.player->pause();  // the position holds still
  ASSERT_TRUE(rig.waitForState(2));
  // The targets the element was asked about during the call (the state machine asks again
  // when it handles the posted seek, possibly while the next call runs).
  auto askedDuring = [&](uint32_t value, const std::string& target) {
    const size_t before = log.lines("seekAllowed=").size();
    rig.player->onAudioChangeWithSeek(value);
    const auto lines = log.lines("seekAllowed=");
    for (size_t i = before; i < lines.size(); ++i)
      if (lines[i] == target) return true;
    return false;
  };
  // The position read just before the call and just after it: a picture still on its way when
  // the pause was reported can move it once, so the target is 2 ms past one of the two.
  const int64_t position = rig.player->model().getPosition();
  ASSERT_GE(position, 0);
  const size_t firstAsk = log.lines("seekAllowed=").size();
  rig.player->onAudioChangeWithSeek(0xFFFFFFFFu);
  const int64_t after = rig.player->model().getPosition();
  const auto asked = log.lines("seekAllowed=");
  bool justPast = false;
  for (size_t i = firstAsk; i < asked.size(); ++i)
    justPast = justPast || asked[i] == "seekAllowed=" + std::to_string(position + 2) ||
               asked[i] == "seekAllowed=" + std::to_string(after + 2);
  EXPECT_TRUE(justPast) << "position " << position << " then " << after;
  EXPECT_EQ(1, rig.player->postedCount(PlayerEventId::Seek));
  EXPECT_TRUE(askedDuring(1500, "seekAllowed=1500000000"));
  EXPECT_EQ(2, rig.player->postedCount(PlayerEventId::Seek));
  // A target the element refuses posts nothing.
  rig.player->onAudioChangeWithSeek(0xFFFFFFFEu);  // past the duration
  EXPECT_EQ(2, rig.player->postedCount(PlayerEventId::Seek));
}

TEST(Relays, APositionChangeReportsTheSeekOriginAndTheSignedValue) {
  PlayerRig rig;
  rig.player->onPositionChanged(-5);
  EXPECT_TRUE(rig.listener->log.contains("positions 0 -5"));
}

TEST(Relays, SettingsBeforeTheModelExistsAreNotKept) {
  PlayerRig rig(false, 1, 1, PlayerRigOptions{0, true, false});
  EXPECT_FALSE(rig.player->hasModel());
  rig.player->setAudioLanguage("fr");
  rig.player->stop(false);
  rig.player->setCaptionsEnablement(true);
  EXPECT_TRUE(rig.player->getCaptionsPermitted());  // the player's own field
  rig.player->initialise();
  ASSERT_TRUE(rig.player->hasModel());
  EXPECT_EQ(0, rig.player->postedCount(PlayerEventId::Stop));
  TestElementDefaults defaults("test-frames=-1");
  const size_t mark = rig.reportMark();
  rig.player->startPlayback("test://a");
  ASSERT_TRUE(rig.waitForState(3, mark));
  EXPECT_EQ("default", stringProperty(rig.demux(), "audio_language"));
  rig.player->setAudioLanguage("fr");
  EXPECT_EQ("fr", stringProperty(rig.demux(), "audio_language"));
}

TEST(Relays, StartPlaybackPostsTheStartEventTheAutoStartFlagSelects) {
  PlayerRig rig;
  rig.player->startPlayback("reject:a");
  EXPECT_EQ(1, rig.player->postedCount(PlayerEventId::AutoStart));
  rig.player->setAutoStart(false);
  rig.player->startPlayback("reject:a");
  EXPECT_EQ(1, rig.player->postedCount(PlayerEventId::Start));
  EXPECT_EQ(1, rig.player->postedCount(PlayerEventId::AutoStart));
}

TEST(StartUp, TheRendererAndMonitorBitsSelectTheLinkThreadAndTheMonitor) {
  const int base = playerThreadCount();
  {
    PlayerRig plain;
    EXPECT_FALSE(plain.player->hasRendererLink());
    EXPECT_EQ(nullptr, plain.player->performanceMonitor());
    // machine, loop, monitor (each names itself once it runs)
    EXPECT_TRUE(Reports::waitFor([&] { return playerThreadCount() == base + 3; }));
  }
  {
    PlayerRig both(true, 1, 2, PlayerRigOptions{player::kPerformanceMonitorBit, true, true});
    EXPECT_TRUE(both.player->hasRendererLink());
    EXPECT_NE(nullptr, both.player->performanceMonitor());
    // and the link and the frame channel
    EXPECT_TRUE(Reports::waitFor([&] { return playerThreadCount() == base + 5; }));
  }
  EXPECT_TRUE(
      Reports::waitFor([&] { return playerThreadCount() == base; }, std::chrono::seconds(10)));
}

TEST(StartUp, InitialiseFollowedAtOnceByShutdownJoinsEveryThread) {
  const int base = playerThreadCount();
  for (int i = 0; i < 100; ++i) {
    {
      PlayerRig rig(i % 2 == 1, 1, 1 + i % 2,
                    PlayerRigOptions{i % 3 == 0 ? player::kPerformanceMonitorBit : 0, true, true});
      rig.player->shutdown();
      EXPECT_TRUE(rig.player->isShutDown());
      rig.player->shutdown();    // does nothing
      rig.player->initialise();  // does nothing after shutdown
      // What is left is the frame channel's sender, which belongs to the callbacks object
      // and goes with it.
      // (Threads that our threads started, such as the ipc layer's, carry the same names and
      // may take a moment to end after the thread that started them was joined.)
      EXPECT_TRUE(Reports::waitFor([&] { return playerThreadCount() == base + (i % 2); },
                                   std::chrono::seconds(10)))
          << i;
    }
    EXPECT_TRUE(
        Reports::waitFor([&] { return playerThreadCount() == base; }, std::chrono::seconds(10)))
        << i;
  }
}

TEST(StartUp, ShutdownOfAPlayerWhosePipelineNeverOpenedEnds) {
  PlayerRig rig;
  rig.player->shutdown();
  EXPECT_FALSE(rig.player->model().pipeline());
  rig.player->pause();  // dropped by the ended machine
  EXPECT_FALSE(rig.player->isPlaying());
}

// A manager whose ABR defaults fail for the first player it creates.
class FailingDefaultsManager : public player::PlayerManager {
 public:
  FailingDefaultsManager()
      : PlayerManager(std::weak_ptr<PresentationListener>(), std::weak_ptr<PlayerListener>()) {}
  std::shared_ptr<player::Player> made;
  bool fail = true;

 protected:
  std::shared_ptr<player::Player> makePlayer(
      player::PlayerSetup setup,
      std::shared_ptr<player::RendererPipelineCallbacks> callbacks) override {
    auto p = PlayerManager::makePlayer(std::move(setup), std::move(callbacks));
    made = p;
    return p;
  }
  void applyAbrDefaults(player::Player& p) override {
    if (std::exchange(fail, false))
      throw orbel::mox::util::MoxStatusExceptionWrapper(orbel::mox::util::MoxStatusVal(3, 8, 100));
    PlayerManager::applyAbrDefaults(p);
  }
};

TEST(Manager, AFailureApplyingTheDefaultsLeavesNoPlayerBehind) {
  FailingDefaultsManager manager;
  ASSERT_EQ(1, manager.maximumPlayers());
  PlayerCreationRecord record;
  try {
    manager.createPlayer("", 1, record);
    FAIL() << "no failure";
  } catch (const orbel::mox::util::MoxStatusExceptionWrapper& e) {
    EXPECT_EQ(orbel::mox::util::MoxStatusVal(3, 8, 100).value(), e.getStatus().first.value());
  }
  EXPECT_EQ(0u, manager.playerCount());
  ASSERT_NE(nullptr, manager.made);
  EXPECT_TRUE(manager.made->isShutDown());
  manager.made.reset();
  EXPECT_EQ(0, manager.createPlayer("", 1, record));  // the place is free again
  manager.terminate();
}

TEST(Manager, EnablingCaptionsPermitsThemOnOnePlayerOnly) {
  FailingDefaultsManager manager;
  PlayerCreationRecord record;
  manager.fail = false;
  const int32_t handle = manager.createPlayer("", 1, record);
  manager.setCaptionsEnablement(handle, true);
  EXPECT_TRUE(manager.find(handle)->getCaptionsPermitted());
  manager.setCaptionsEnablement(handle, true);  // off and on again
  EXPECT_TRUE(manager.find(handle)->getCaptionsPermitted());
  manager.setCaptionsEnablement(handle, false);
  EXPECT_FALSE(manager.find(handle)->getCaptionsPermitted());
  EXPECT_THROW(manager.destroyPlayer(handle + 1), orbel::mox::util::MoxStatusExceptionWrapper);
  EXPECT_EQ(1u, manager.playerCount());
  manager.terminate();
  EXPECT_EQ(0u, manager.playerCount());
}

}  // namespace
}  // namespace playertest
