// The playback permission and its heartbeat watchdog, on the host's clock, which the test
// moves: the fake player hears each "a".
//
// The watchdog reads the clock once a check (every 30 ms of real time). After the test moves
// the clock it waits for two reads: the second is made only after the check of the first,
// which saw the new time, has let the watchdog go on.
#include <gtest/gtest.h>

#include <atomic>

#include "RendererTestSupport.h"

namespace renderertest {
namespace {

constexpr int32_t kHeartbeatPlayer = 21;

class Heartbeat : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin.loaded);
    ASSERT_TRUE(player.started());
    plugin.host.setTimeTicks([this] { return now.load(); });
    instance = plugin.create();
    ASSERT_NE(0, instance);
    ASSERT_TRUE(plugin.bind(instance, kHeartbeatPlayer));
    ASSERT_TRUE(player.waitFor("a 1"));  // a bind starts with playback withheld
  }

  void send(const std::string& message) { plugin.host.sendMessage(instance, message); }

  // "play", and the wait until the new watchdog has taken its deadline from the clock (its
  // first read) and the player has heard "a 0".
  void play() {
    const uint64_t mark = plugin.host.timeTicksReads();
    send("play");
    ASSERT_TRUE(plugin.host.runUntil([&] { return plugin.host.timeTicksReads() > mark; }));
    ASSERT_TRUE(player.waitFor("a 0"));
  }

  // Moves the clock and waits until the watchdog has gone on past a check at the new time.
  bool watchdogGoesOnAt(double time) {
    now = time;
    const uint64_t mark = plugin.host.timeTicksReads();
    return plugin.host.runUntil([&] { return plugin.host.timeTicksReads() >= mark + 2; });
  }

  // The "a" lines the player has heard, in order.
  std::vector<std::string> heard() {
    std::vector<std::string> a;
    for (const std::string& line : player.lines())
      if (line.rfind("a ", 0) == 0) a.push_back(line);
    return a;
  }

  std::atomic<double> now{1000.0};
  PluginHost plugin;
  FakePlayer player{kHeartbeatPlayer};
  PP_Instance instance = 0;
};

TEST_F(Heartbeat, PlaybackIsWithdrawnBetween61And62SecondsAfterTheLastHeartbeat) {
  // The deadline is the whole second of (heartbeat + 62 s): 62 s after a heartbeat on a whole
  // second, just over 61 s after one late in its second.
  for (double beat : {1000.0, 2000.25, 3000.9}) {
    const int withdrawals = player.count("a 1");
    now = beat - 30.0;
    play();
    now = beat;
    send("heartbeat");
    ASSERT_TRUE(watchdogGoesOnAt(beat + 61.0)) << beat;
    EXPECT_EQ(withdrawals, player.count("a 1")) << "withdrawn before 61 s after " << beat;
    now = beat + 62.0;
    EXPECT_TRUE(player.waitFor("a 1")) << beat;
    send("stop");  // joins the ended watchdog, so that "play" works again
  }
}

TEST_F(Heartbeat, PlayWhileHeldDoesNothingUntilStopJoinsTheWatchdog) {
  play();
  now = now + 62.0;  // no heartbeat: the watchdog's own deadline passes
  ASSERT_TRUE(player.waitFor("a 1"));
  send("play");  // held
  send("stop");  // nothing to withdraw; joins
  send("play");
  ASSERT_TRUE(player.waitFor("a 0"));
  EXPECT_EQ((std::vector<std::string>{"a 1", "a 0", "a 1", "a 0"}), heard());
}

TEST_F(Heartbeat, StopJoinsTheWatchdogAndThePlayerHearsTwice) {
  send("play");
  send("play");  // one watchdog
  ASSERT_TRUE(player.waitFor("a 0"));
  send("stop");  // withdraws, then the ending watchdog withdraws again
  ASSERT_TRUE(player.waitFor("a 1"));
  ASSERT_TRUE(player.waitFor("a 1"));
  send("stop");  // stopped already: nothing
  send("play");
  ASSERT_TRUE(player.waitFor("a 0"));
  EXPECT_EQ((std::vector<std::string>{"a 1", "a 0", "a 1", "a 1", "a 0"}), heard());
}

TEST_F(Heartbeat, AHeartbeatBeforePlayOnlyMovesTheDeadlineTheWatchdogSetsItsOwn) {
  send("heartbeat");  // deadline 1062
  now = 1050.0;
  play();  // the watchdog's own deadline: 1112
  ASSERT_TRUE(watchdogGoesOnAt(1100.0));
  EXPECT_EQ((std::vector<std::string>{"a 1", "a 0"}), heard());
  now = 1112.0;
  EXPECT_TRUE(player.waitFor("a 1"));
}

TEST_F(Heartbeat, HeartbeatsKeepPlaybackGoing) {
  play();
  for (int i = 1; i <= 5; ++i) {
    now = 1000.0 + 50.0 * i;
    send("heartbeat");
    ASSERT_TRUE(watchdogGoesOnAt(now + 60.0));
  }
  EXPECT_EQ((std::vector<std::string>{"a 1", "a 0"}), heard());
}

TEST_F(Heartbeat, ANewBindWithdrawsPlaybackAndEndsTheWatchdog) {
  send("play");
  ASSERT_TRUE(player.waitFor("a 0"));
  send("disconnectFromPlayer");  // leaves the permission as it is
  ASSERT_TRUE(player.command("rebind"));
  ASSERT_TRUE(plugin.bind(instance, kHeartbeatPlayer));
  ASSERT_TRUE(player.waitFor("a 1"));  // the bind's withdrawal
  ASSERT_TRUE(player.waitFor("a 1"));  // the watchdog's, on its way out
  send("play");                        // held until a stop
  send("stop");
  send("play");
  ASSERT_TRUE(player.waitFor("a 0"));
  EXPECT_EQ((std::vector<std::string>{"a 1", "a 0", "a 1", "a 1", "a 0"}), heard());
}

}  // namespace
}  // namespace renderertest
