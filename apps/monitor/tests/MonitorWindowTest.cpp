// The monitor's loop hands power events to its listeners on the loop's thread, and the
// power source's thread waits until they have run.

#include "monitor/MonitorWindow.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class RecordingListener : public PowerListener {
 public:
  void resume() override { calls.push_back({"resume", sentrava::platform::currentThreadId()}); }
  void suspend() override { calls.push_back({"suspend", sentrava::platform::currentThreadId()}); }
  std::vector<std::pair<std::string, sentrava::platform::ThreadId>>
      calls;  // written by the loop only
};

}  // namespace

TEST(MonitorWindow, PowerEventsReachTheListenersOnTheLoopThread) {
  MonitorWindow& window = MonitorWindow::instance();  // the loop is this thread's
  auto listener = std::make_shared<RecordingListener>();
  window.addListener(listener);
  window.addListener(listener);  // a set: added once
  bool suspended = false;
  bool resumed = false;
  std::thread source([&] {
    suspended = window.deliverPowerEvent(true, 5000);
    resumed = window.deliverPowerEvent(false, 5000);
    window.postQuit();
  });
  window.runMessageLoop();
  source.join();
  window.removeListener(listener);

  EXPECT_TRUE(suspended);
  EXPECT_TRUE(resumed);
  ASSERT_EQ(2u, listener->calls.size());
  EXPECT_EQ("suspend", listener->calls[0].first);
  EXPECT_EQ("resume", listener->calls[1].first);
  EXPECT_EQ(sentrava::platform::currentThreadId(), listener->calls[0].second);
}

TEST(MonitorWindow, APowerEventNobodyTakesTimesOut) {
  MonitorWindow& window = MonitorWindow::instance();
  EXPECT_FALSE(window.deliverPowerEvent(true, 100));  // the loop is not running
  sentrava::platform::ThreadMessage message;
  ASSERT_TRUE(sentrava::platform::getMessageFor(message, 1000));  // it waited in the queue
  EXPECT_EQ(MonitorWindow::kPowerBroadcast, message.message);
}
