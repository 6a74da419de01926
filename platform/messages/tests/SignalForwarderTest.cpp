#include "platform/SignalForwarder.h"

#include "QueueTestSupport.h"
#include "platform/ThreadMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>
#include <unistd.h>
#include <vector>

namespace sp = sentrava::platform;

namespace {

constexpr unsigned kSignalMessage = sp::kUserMessage + 20;

// Posts each forwarded signal to `target` with the id of the thread that handed it on.
sp::SignalForwarder::Handler postTo(sp::ThreadId target) {
  return [target](int signal) {
    sp::postThreadMessage(target, kSignalMessage, static_cast<uintptr_t>(signal),
                          sp::currentThreadId());
  };
}

// The next forwarded signal posted to this thread, 0 when none comes.
int nextSignal(sp::ThreadId* handedOnBy = nullptr) {
  sp::ThreadMessage message;
  if (!sp::getMessageFor(message, 3000) || message.message != kSignalMessage) return 0;
  if (handedOnBy) *handedOnBy = static_cast<sp::ThreadId>(message.lParam);
  return static_cast<int>(message.wParam);
}

void (*handlerOf(int signal))(int) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  return current.sa_handler;
}

void otherHandler(int) {}

}  // namespace

TEST(SignalForwarder, SignalsReachTheHandlerOnTheForwarderThread) {
  queuetest::drainOwnQueue();
  sp::SignalForwarder forwarder;
  ASSERT_TRUE(forwarder.start({SIGUSR1, SIGTERM}, postTo(sp::currentThreadId())));
  sp::ThreadId by = 0;
  ASSERT_EQ(0, raise(SIGUSR1));
  EXPECT_EQ(SIGUSR1, nextSignal(&by));
  EXPECT_NE(0, by);
  EXPECT_NE(sp::currentThreadId(), by);
  ASSERT_EQ(0, kill(getpid(), SIGTERM));
  EXPECT_EQ(SIGTERM, nextSignal(&by));
  EXPECT_NE(sp::currentThreadId(), by);
  forwarder.stop();
  EXPECT_EQ(SIG_DFL, handlerOf(SIGTERM));
}

TEST(SignalForwarder, SignalsNotedTogetherAreHandedOnOnceInAscendingOrder) {
  queuetest::drainOwnQueue();
  sp::ThreadId self = sp::currentThreadId();
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  sp::SignalForwarder forwarder;
  ASSERT_TRUE(forwarder.start({SIGUSR1, SIGUSR2, SIGTERM}, [&, released](int signal) {
    // The first call holds the thread up while the others are noted.
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
    sp::postThreadMessage(self, kSignalMessage, static_cast<uintptr_t>(signal));
  }));
  raise(SIGTERM);
  ASSERT_EQ(std::future_status::ready, entered.get_future().wait_for(std::chrono::seconds(3)));
  raise(SIGUSR2);
  raise(SIGUSR1);
  raise(SIGUSR2);
  release.set_value();
  EXPECT_EQ(SIGTERM, nextSignal());
  EXPECT_EQ(SIGUSR1, nextSignal());
  EXPECT_EQ(SIGUSR2, nextSignal());
  sp::ThreadMessage message;
  EXPECT_FALSE(sp::getMessageFor(message, 50));
  forwarder.stop();
}

TEST(SignalForwarder, StopPutsBackTheEarlierDispositions) {
  struct sigaction ignore {
  }, custom{}, oldUsr2{}, oldHup{};
  ignore.sa_handler = SIG_IGN;
  custom.sa_handler = otherHandler;
  sigaction(SIGUSR2, &ignore, &oldUsr2);
  sigaction(SIGHUP, &custom, &oldHup);
  {
    sp::SignalForwarder forwarder;
    // A signal named twice must not leave the forwarder's own handler behind.
    ASSERT_TRUE(forwarder.start({SIGUSR2, SIGHUP, SIGUSR2}, [](int) {}));
    EXPECT_NE(SIG_IGN, handlerOf(SIGUSR2));
    EXPECT_NE(&otherHandler, handlerOf(SIGHUP));
    forwarder.stop();
    EXPECT_EQ(SIG_IGN, handlerOf(SIGUSR2));
    EXPECT_EQ(&otherHandler, handlerOf(SIGHUP));
    ASSERT_TRUE(forwarder.start({SIGUSR2}, [](int) {}));
  }  // the destructor stops as well
  EXPECT_EQ(SIG_IGN, handlerOf(SIGUSR2));
  sigaction(SIGHUP, &oldHup, nullptr);
  sigaction(SIGUSR2, &oldUsr2, nullptr);
}

TEST(SignalForwarder, OneForwarderPerProcess) {
  sp::SignalForwarder first, second;
  ASSERT_TRUE(first.start({SIGUSR1}, [](int) {}));
  EXPECT_FALSE(second.start({SIGUSR2}, [](int) {}));
  EXPECT_FALSE(first.start({SIGUSR2}, [](int) {}));
  EXPECT_EQ(SIG_DFL, handlerOf(SIGUSR2));
  first.stop();
  EXPECT_TRUE(second.start({SIGUSR2}, [](int) {}));
  second.stop();
}

TEST(SignalForwarder, ARefusedStartInstallsNothing) {
  sp::SignalForwarder forwarder;
  EXPECT_FALSE(forwarder.start({SIGUSR1, SIGKILL}, [](int) {}));
  EXPECT_EQ(SIG_DFL, handlerOf(SIGUSR1));
  EXPECT_FALSE(forwarder.start({SIGUSR1, 0}, [](int) {}));
  EXPECT_FALSE(forwarder.start({SIGUSR1, 65}, [](int) {}));
  EXPECT_FALSE(forwarder.start({SIGUSR1, -3}, [](int) {}));
  EXPECT_FALSE(forwarder.start({SIGUSR1}, nullptr));
  EXPECT_EQ(SIG_DFL, handlerOf(SIGUSR1));
  EXPECT_TRUE(forwarder.start({SIGUSR1}, [](int) {}));
}

TEST(SignalForwarder, TheHandlerMayStopItsOwnForwarder) {
  queuetest::drainOwnQueue();
  sp::ThreadId self = sp::currentThreadId();
  sp::SignalForwarder forwarder;
  ASSERT_TRUE(forwarder.start({SIGUSR1}, [&](int signal) {
    forwarder.stop();
    sp::postThreadMessage(self, kSignalMessage, static_cast<uintptr_t>(signal));
  }));
  raise(SIGUSR1);
  EXPECT_EQ(SIGUSR1, nextSignal());
  EXPECT_EQ(SIG_DFL, handlerOf(SIGUSR1));
  sp::SignalForwarder next;
  EXPECT_TRUE(next.start({SIGUSR1}, [](int) {}));
}
