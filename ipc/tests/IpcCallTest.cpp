#include "IpcTestSupport.h"
#include "ManualClock.h"

#include "ipc/IPCBlocked.h"
#include "ipc/IPCReceiver.h"
#include "ipc/IPCSender.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>
#include "WaitUntil.h"

using namespace std::chrono_literals;
using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusVal;

namespace {

// Status values as they reach an error callback.
struct Reports {
  std::mutex mutex;
  std::vector<MoxStatus> seen;
  void add(const MoxStatus& s) {
    std::lock_guard lock(mutex);
    seen.push_back(s);
  }
  int count(uint32_t code) {
    std::lock_guard lock(mutex);
    int n = 0;
    for (const MoxStatus& s : seen) n += s.first == MoxStatusVal(3, 28, code);
    return n;
  }
};


void connectBoth(ipc::IPCSender& sender, ipc::IPCReceiver& receiver) {
  std::thread r([&] { EXPECT_EQ(0u, receiver.connect(5000)); });
  EXPECT_EQ(0u, sender.connect(5000));
  r.join();
}

// The raw payload of the next message on a reader queue.
std::string nextPayload(IpcQueue& reader) {
  std::unique_ptr<IpcMessage> message;
  EXPECT_EQ(0u, reader.receive(IpcQueue::kTimed, 2000, message));
  if (!message) return "<none>";
  size_t used = message->input().remaining();
  return std::string(reinterpret_cast<const char*>(message->input().view(used)), used);
}

std::string le32(uint32_t v) {
  return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

class Target {
 public:
  void note(const std::string& text, int32_t n) {
    std::lock_guard lock(mutex);
    notes.push_back(text + ":" + std::to_string(n));
  }
  std::mutex mutex;
  std::vector<std::string> notes;
};

}  // namespace

TEST(IpcCall, KeysAndArgumentsAreEncodedAsDesigned) {
  EXPECT_EQ("void#returnValue::ipc_return_callback_interface<Ret>::returnValueCB",
            ipc::returnValueKey());
  EXPECT_EQ(67u, ipc::returnValueKey().size());
  EXPECT_EQ("unsigned int#obj::Iface::m", ipc::makeMethodKey("unsigned int", "obj", "Iface", "m"));

  std::string channel = ipctest::uniqueChannel("layout");
  ipc::IPCSender sender(channel, nullptr, 256, 4);
  IpcQueue reader(IpcQueue::Role::Reader);
  ASSERT_EQ(0u, reader.setName(channel));
  std::thread r([&] { EXPECT_EQ(0u, reader.connect(5000)); });
  ASSERT_EQ(0u, sender.connect(5000));
  r.join();

  const std::string& key = ipc::returnValueKey();
  sender.send(key, true);
  EXPECT_EQ(le32(67) + key + "\x01", nextPayload(reader));
  sender.send(key, uint32_t{0xA1B2C3D4});
  EXPECT_EQ(le32(67) + key + "\xD4\xC3\xB2\xA1", nextPayload(reader));
  sender.send("k", std::string());
  EXPECT_EQ(le32(1) + "k" + le32(0), nextPayload(reader));
  sender.send("k", int32_t{-2}, false, "text", std::array<int32_t, 6>{1, 2, 3, 4, 5, 6});
  std::string six;
  for (int i = 1; i <= 6; ++i) six += le32(i);
  EXPECT_EQ(le32(1) + "k" + le32(0xFFFFFFFE) + std::string(1, '\0') + le32(4) + "text" + six,
            nextPayload(reader));
}

TEST(IpcCall, TypedCallsReachTheirHandlersInOrder) {
  std::string channel = ipctest::uniqueChannel("typed");
  ipc::IPCSender sender(channel, nullptr, 512, 3);
  ipc::IPCReceiver receiver(channel, nullptr);
  auto target = std::make_shared<Target>();
  receiver.registerHandler(ipc::makeMethodKey("void", "t", "Target", "note"), &Target::note,
                           target);
  std::vector<uint8_t> block(300);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  std::atomic<bool> blockMatched{false};
  receiver.registerHandler<ipc::Bytes, bool, uint32_t>(
      "void#t::Target::block",
      [&](ipc::Bytes bytes, bool flag, uint32_t n) {
        blockMatched =
            flag && n == 42 && std::equal(bytes.begin(), bytes.end(), block.begin(), block.end());
      },
      nullptr);
  connectBoth(sender, receiver);

  sender.send("void#t::Target::block", block, true, uint32_t{42});
  // Three threads send through one sender; each thread's calls stay in its order.
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        sender.send(ipc::makeMethodKey("void", "t", "Target", "note"), "t" + std::to_string(t), i);
    });
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(testclock::waitUntil([&] {
    std::lock_guard lock(target->mutex);
    return target->notes.size() == 150;
  })) << target->notes.size();
  EXPECT_TRUE(blockMatched.load());
  std::array<int, 3> next{0, 0, 0};
  for (const std::string& note : target->notes) {
    int t = note[1] - '0';
    EXPECT_EQ("t" + std::to_string(t) + ":" + std::to_string(next[t]), note);
    ++next[t];
  }
}

TEST(IpcCall, UnknownKeysAndShortCallsAreDroppedAndTheChannelLives) {
  std::string channel = ipctest::uniqueChannel("unknown");
  Reports reports;
  ipc::IPCSender sender(channel, nullptr, 128, 2);
  ipc::IPCReceiver receiver(channel,
                            [&](const MoxStatus& s, ipc::IPCReceiver&) { reports.add(s); });
  std::atomic<int> handled{0};
  receiver.registerHandler<int32_t, const std::string&>(
      "void#t::T::known", [&](int32_t, const std::string&) { ++handled; }, nullptr);
  connectBoth(sender, receiver);

  sender.send("void#t::T::unknown", 1);
  sender.send("void#t::T::known", int32_t{1});  // the string is missing
  sender.send("void#t::T::known", int32_t{1}, "fine");
  ASSERT_TRUE(testclock::waitUntil([&] { return handled == 1; }));
  EXPECT_EQ(1, reports.count(ipc::kNoHandler));
  EXPECT_EQ(1, reports.count(ipc::kMessageTooShort));
  EXPECT_TRUE(receiver.isRunning());

  // A key length beyond the message, and a string length beyond it.
  {
    std::unique_ptr<IpcMessage> message;
    ASSERT_EQ(0u, sender.queue().acquire(IpcQueue::kTimed, 1000, message));
    std::string lying = le32(1000000) + "void#t::T::known";
    message->output().write(lying.data(), lying.size());
    ASSERT_EQ(0u, sender.queue().commit(std::move(message)));
  }
  sender.send("void#t::T::known", int32_t{7}, ipc::Bytes());  // length 0: an empty string
  {
    std::unique_ptr<IpcMessage> message;
    ASSERT_EQ(0u, sender.queue().acquire(IpcQueue::kTimed, 1000, message));
    std::string lying = le32(16) + "void#t::T::known" + le32(3) + le32(0xFFFFFFF0) + "ab";
    message->output().write(lying.data(), lying.size());
    ASSERT_EQ(0u, sender.queue().commit(std::move(message)));
  }
  sender.send("void#t::T::known", int32_t{2}, "last");
  ASSERT_TRUE(testclock::waitUntil([&] { return handled == 3; }));
  EXPECT_EQ(3, reports.count(ipc::kMessageTooShort));
  EXPECT_TRUE(receiver.isRunning());
}

TEST(IpcCall, AFullQueueReportsAndDropsTheCall) {
  std::string channel = ipctest::uniqueChannel("full");
  Reports reports;
  testclock::ManualClock clock;  // the sender's waits
  ipc::IPCSender sender(
      channel, [&](const MoxStatus& s, ipc::IPCSender&) { reports.add(s); }, 64, 1, clock);
  IpcQueue reader(IpcQueue::Role::Reader);  // connected, never reading
  ASSERT_EQ(0u, reader.setName(channel));
  auto connectBoth = [&] {
    std::thread r([&] { EXPECT_EQ(0u, reader.connect(5000)); });
    // On the moved clock, which runs ahead of the reader's real connect: a day of moved time.
    EXPECT_EQ(0u, sender.connect(24 * 3600 * 1000));
    r.join();
  };
  clock.timeTaken(connectBoth, 10ms);
  ASSERT_TRUE(sender.queue().isConnected());

  // A call waits 5 s for a free slot; the test shortens the wait. The call gives up at the
  // end of the wait, not a step before.
  EXPECT_EQ(5000u, sender.slotWaitMs());
  sender.setSlotWait(200);
  sender.send("void#t::T::first");
  EXPECT_EQ(0, reports.count(ipc::kNoFreeSlot));
  EXPECT_EQ(200ms, clock.timeTaken([&] { sender.send("void#t::T::second"); }, 10ms));
  EXPECT_EQ(1, reports.count(ipc::kNoFreeSlot));
  EXPECT_EQ(le32(16) + "void#t::T::first", nextPayload(reader));

  // A call too long for its slot is reported; what was written before goes out, so the
  // receiving end finds the arguments short.
  sender.send("void#t::T::long", std::string(100, 'x'));
  EXPECT_EQ(1, reports.count(ipc::kMessageTooLong));
  EXPECT_EQ(le32(15) + "void#t::T::long" + le32(100), nextPayload(reader));

  EXPECT_THROW(ipc::IPCSender("../bad", nullptr, 8, 1),
               orbel::mox::util::MoxStatusExceptionWrapper);
  EXPECT_THROW(ipc::IPCSender("fine", nullptr, 0, 1), orbel::mox::util::MoxStatusExceptionWrapper);
  EXPECT_THROW(ipc::IPCReceiver("a/b", nullptr), orbel::mox::util::MoxStatusExceptionWrapper);
}

TEST(IpcCall, BlockedCallsReturnTimeOutAndDropLateAnswers) {
  std::string channel = ipctest::uniqueChannel("blocked");
  Reports senderReports, receiverReports;
  testclock::ManualClock clock;  // the calls' waits for their values
  ipc::IPCBlockedSender caller(
      channel, 256, 2, [&](const MoxStatus& s, ipc::IPCBlockedSender&) { senderReports.add(s); },
      clock);
  ipc::IPCBlockedReceiver answerer(
      channel, [&](const MoxStatus& s, ipc::IPCBlockedReceiver&) { receiverReports.add(s); });
  answerer.registerHandler<bool, int32_t>(
      ipctest::isEvenKey(),
      [](int callId, bool& even, std::tuple<int32_t>& a) {
        EXPECT_EQ(-1, callId);
        even = std::get<0>(a) % 2 == 0;
      },
      nullptr);
  // The slow method answers the value it is given; given kHeld, only once the test lets it.
  constexpr uint32_t kHeld = 2500;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  answerer.registerHandler<uint32_t, uint32_t>(
      ipctest::slowKey(),
      [released](int, uint32_t& back, std::tuple<uint32_t>& a) {
        if (std::get<0>(a) == kHeld) released.wait();
        back = std::get<0>(a);
      },
      nullptr);
  struct Adder {
    uint32_t add(uint32_t a, uint32_t b) { return a + b; }
  };
  answerer.registerHandler(ipctest::addKey(), &Adder::add, std::make_shared<Adder>());
  caller.connect();
  answerer.connect();
  ASSERT_TRUE(testclock::waitUntil([&] { return caller.isConnected() && answerer.isConnected(); }, 10000ms));

  EXPECT_TRUE(caller.call<bool>(ipctest::isEvenKey(), int32_t{10}));
  EXPECT_FALSE(caller.call<bool>(ipctest::isEvenKey(), int32_t{7}));
  EXPECT_EQ(0xFFFFFFFFu,
            caller.call<uint32_t>(ipctest::addKey(), uint32_t{0xFFFFFFF0}, uint32_t{15}));

  // A call waits 2 s for its value; the test shortens the wait. The call gives up at the end
  // of the wait, not a step before; the held call's answer comes only after that.
  EXPECT_EQ(2000u, caller.callTimeoutMs());
  caller.setCallTimeout(200);
  auto heldCall = [&] {
    try {
      caller.call<uint32_t>(ipctest::slowKey(), kHeld);
      ADD_FAILURE() << "no time-out";
    } catch (const orbel::mox::util::MoxStatusExceptionWrapper& error) {
      EXPECT_EQ(MoxStatusVal(3, 28, 10004), error.getStatus().first);
      EXPECT_EQ(MoxStatusVal(3, 28, 1006), error.getStatus().second);
    }
  };
  EXPECT_EQ(200ms, clock.timeTaken(heldCall, 10ms));
  release.set_value();
  caller.setCallTimeout(ipc::IPCBlockedSender::kCallTimeoutMs);
  // The next call is queued behind the held one; the late answer (kHeld) must not be taken
  // for its value.
  EXPECT_EQ(30u, caller.call<uint32_t>(ipctest::slowKey(), uint32_t{30}));
  EXPECT_EQ(5u, caller.call<uint32_t>(ipctest::addKey(), uint32_t{2}, uint32_t{3}));
  EXPECT_TRUE(caller.isConnected());
  EXPECT_EQ(0, senderReports.count(ipc::kNoHandler));
  EXPECT_EQ(0, receiverReports.count(ipc::kNoHandler));
}

TEST(IpcCall, ABlockedSenderTellsOfALostPeerAndConnectsAgain) {
  std::string channel = ipctest::uniqueChannel("relink");
  std::atomic<int> lost{0};
  ipc::IPCBlockedSender caller(channel, 256, 2, nullptr);
  caller.setDisconnectNotification([&] { ++lost; });
  caller.connect();
  IpcQueue& out = caller.sender().queue();
  IpcQueue& back = caller.receiver().queue();
  unsigned outBegun = 0, backBegun = 0;
  for (int round = 0; round < 2; ++round) {
    {
      ipc::IPCBlockedReceiver answerer(channel, nullptr);
      answerer.registerHandler<bool, int32_t>(
          ipctest::isEvenKey(),
          [](int, bool& even, std::tuple<int32_t>& a) { even = std::get<0>(a) % 2 == 0; }, nullptr);
      answerer.connect();
      ASSERT_TRUE(
          testclock::waitUntil([&] { return caller.isConnected() && answerer.isConnected(); }, 10000ms))
          << round;
      outBegun = out.connectsBegun();  // both connects have ended: the counts stand still
      backBegun = back.connectsBegun();
      EXPECT_TRUE(caller.call<bool>(ipctest::isEvenKey(), int32_t{round * 2}));
    }  // the answering end goes away
    ASSERT_TRUE(testclock::waitUntil([&] { return lost == round + 1; })) << round;
    EXPECT_FALSE(caller.isConnected());
  }
  // Only a watchdog of a connected queue tells of a lost peer. Once both queues have begun
  // connecting again, their watchdogs have stopped, and with no peer nothing can connect.
  ASSERT_TRUE(testclock::waitUntil(
      [&] { return out.connectsBegun() > outBegun && back.connectsBegun() > backBegun; }));
  EXPECT_EQ(2, lost.load());
}

// A call that ends the link closes its own receiver: the close does not wait for the thread
// it runs on, the call's value is never sent, later calls are not received, and the "peer
// closed" status of the close reaches nobody.
TEST(IpcCall, ABlockedReceiverClosedByItsOwnCallAnswersNothingMore) {
  std::string channel = ipctest::uniqueChannel("closeown");
  Reports receiverReports;
  testclock::ManualClock clock;  // the calls' waits for their values
  ipc::IPCBlockedSender caller(channel, 256, 2, nullptr, clock);
  auto answerer = std::make_unique<ipc::IPCBlockedReceiver>(
      channel, [&](const MoxStatus& s, ipc::IPCBlockedReceiver&) { receiverReports.add(s); });
  std::atomic<int> calls{0};
  std::atomic<bool> closedInside{false};
  ipc::IPCBlockedReceiver* self = answerer.get();
  answerer->registerHandler<bool, int32_t>(
      ipctest::isEvenKey(),
      [&, self](int, bool& even, std::tuple<int32_t>& a) {
        ++calls;
        even = true;
        if (std::get<0>(a) == 0) return;
        EXPECT_TRUE(self->onReceivingThread());
        self->close();  // returns at once: the thread it runs on ends after this call
        closedInside = self->isClosed();
      },
      nullptr);
  caller.connect();
  answerer->connect();
  ASSERT_TRUE(testclock::waitUntil([&] { return caller.isConnected() && answerer->isConnected(); }, 10000ms));
  EXPECT_FALSE(answerer->onReceivingThread());
  EXPECT_TRUE(caller.call<bool>(ipctest::isEvenKey(), int32_t{0}));

  EXPECT_EQ(1u, answerer->answersSent());

  caller.setCallTimeout(300);
  auto unanswered = [&] {
    EXPECT_THROW(caller.call<bool>(ipctest::isEvenKey(), int32_t{1}),
                 orbel::mox::util::MoxStatusExceptionWrapper);
  };
  EXPECT_EQ(300ms, clock.timeTaken(unanswered, 10ms));
  // The moved clock can end the call before the receiving thread, on the real one, has run
  // the handler: wait for it (a hang guard only).
  EXPECT_TRUE(testclock::waitUntil([&] { return closedInside.load(); }, 10000ms));
  // The receiving thread ends after the closing call: from then on nothing is taken or
  // answered, so the counts say all there is.
  answerer->receiver().waitUntilStopped();
  EXPECT_EQ(1u, answerer->answersSent());
  EXPECT_EQ(300ms, clock.timeTaken(unanswered, 10ms));
  EXPECT_EQ(2, calls.load());
  EXPECT_EQ(2u, answerer->receiver().callsTaken());
  answerer.reset();  // from another thread: waits for the receiving thread
  EXPECT_EQ(0, receiverReports.count(ipc::kQueuePeerClosed));
  std::lock_guard lock(receiverReports.mutex);
  for (const MoxStatus& s : receiverReports.seen)
    EXPECT_NE(MoxStatusVal(3, 28, ipc::kQueuePeerClosed), s.second) << s.toString();
}

// The link that a call closed is destroyed on another thread while that call still runs (the
// engine's shutdown): the destruction waits for the call to return before anything of the
// receiver goes. Before, the receiver's own members (its error callback) went first and the
// call's end ran on a half-destroyed receiver.
TEST(IpcCall, ABlockedReceiverClosedByItsOwnCallGoesOnlyAfterThatCall) {
  std::string channel = ipctest::uniqueChannel("closelate");
  testclock::ManualClock clock;  // the call's wait for its value
  ipc::IPCBlockedSender caller(channel, 256, 2, nullptr, clock);
  std::atomic<bool> gone{false}, closed{false}, goneDuringCall{false};
  std::shared_ptr<void> guard(nullptr, [&gone](void*) { gone = true; });
  auto answerer = std::make_unique<ipc::IPCBlockedReceiver>(
      channel, [guard = std::move(guard)](const MoxStatus&, ipc::IPCBlockedReceiver&) {});
  ipc::IPCBlockedReceiver* self = answerer.get();
  ipc::IPCReceiver* calls = &answerer->receiver();
  answerer->registerHandler<bool, int32_t>(
      ipctest::isEvenKey(),
      [&, self, calls](int, bool& even, std::tuple<int32_t>&) {
        self->close();
        closed = true;
        // Held until the destruction on the other thread waits for this call (or, were it
        // not to wait, until the receiver has gone).
        EXPECT_TRUE(testclock::waitUntil([&] { return gone.load() || calls->stopsWaiting() > 0; }));
        goneDuringCall = gone.load();
        even = true;
      },
      nullptr);
  caller.connect();
  answerer->connect();
  ASSERT_TRUE(testclock::waitUntil([&] { return caller.isConnected() && answerer->isConnected(); }, 10000ms));
  caller.setCallTimeout(400);
  auto unanswered = [&] {
    EXPECT_THROW(caller.call<bool>(ipctest::isEvenKey(), int32_t{1}),
                 orbel::mox::util::MoxStatusExceptionWrapper);  // closed: no answer
  };
  std::thread calling([&] { clock.timeTaken(unanswered, 10ms); });
  ASSERT_TRUE(testclock::waitUntil([&] { return closed.load(); }, 10000ms));
  answerer.reset();  // here, not on the receiving thread, while the call runs
  calling.join();
  EXPECT_TRUE(gone);
  EXPECT_FALSE(goneDuringCall) << "the receiver went while its call was running";
}
