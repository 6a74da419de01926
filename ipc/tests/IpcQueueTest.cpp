#include "IpcTestSupport.h"
#include "ManualClock.h"
#include "ManualTimerClock.h"

#include "common/MoxConfig.h"
#include "common/NamedEvent.h"
#include "ipc/IpcQueue.h"
#include "platform/SharedEvent.h"
#include "platform/SharedFile.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Role = IpcQueue::Role;

namespace {

// A handle of the test's own on the event of one slot ("_bcf_": became full, "_bce_": became
// free), whose waiter count shows a thread of the queue waiting on it.
bool openSlotEvent(sentrava::platform::SharedEvent& event, const std::string& queue,
                   const char* kind, int slot) {
  return event.open(namedObjectFolder(), "Local\\" + queue + kind + std::to_string(slot),
                    false) == 0;
}

// A connect's limit on a moved clock: the clock runs ahead of real time whenever the waiting
// end has settled, so a limit of seconds could end before the other end has done its part.
// A day of moved time is met only by a connect that never ends.
constexpr uint32_t kDayMs = 24 * 3600 * 1000;

// Connects both ends, the first on a thread of its own; `readerFirst` decides who starts.
// The second starts once the first has begun to wait for it. Each waits up to `limitMs`.
void connectPair(IpcQueue& writer, IpcQueue& reader, bool readerFirst = true,
                 uint32_t limitMs = 5000) {
  IpcQueue& first = readerFirst ? reader : writer;
  IpcQueue& second = readerFirst ? writer : reader;
  std::atomic<uint32_t> firstResult{99};
  const unsigned begun = first.connectsBegun();
  std::thread other([&] { firstResult = first.connect(limitMs); });
  EXPECT_TRUE(testclock::waitUntil([&] { return first.connectsBegun() > begun; }));
  EXPECT_EQ(0u, second.connect(limitMs));
  other.join();
  EXPECT_EQ(0u, firstResult.load());
}

// The opens of one queue's slot events from now on, as the system reports them, so that a test
// can act once a connect has opened so many of them.
class EventOpens {
 public:
  explicit EventOpens(const std::string& queue)
      : prefix_(queue + "_bc"), watch_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (watch_ >= 0 &&
        inotify_add_watch(watch_, (namedObjectFolder() + "/Local").c_str(), IN_OPEN) < 0) {
      ::close(watch_);
      watch_ = -1;
    }
  }
  ~EventOpens() {
    if (watch_ >= 0) ::close(watch_);
  }
  bool watching() const { return watch_ >= 0; }

  // Holds on until `count` opens have been seen in all; false after `limit` (a hang guard).
  bool await(int count, int limit = 20000) {
    while (seen_ < count) {
      pollfd ready{watch_, POLLIN, 0};
      if (::poll(&ready, 1, limit) <= 0) return false;
      alignas(inotify_event) char buffer[16384];
      ssize_t length = ::read(watch_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::strncmp(event->name, prefix_.c_str(), prefix_.size()) == 0)
          ++seen_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return true;
  }

 private:
  std::string prefix_;
  int watch_;
  int seen_ = 0;
};

uint32_t sendBytes(IpcQueue& writer, const std::string& bytes,
                   IpcQueue::Mode mode = IpcQueue::kTimed) {
  std::unique_ptr<IpcMessage> message;
  uint32_t result = writer.acquire(mode, 1000, message);
  if (result != 0 || !message) return result ? result : 1;
  message->output().write(bytes.data(), bytes.size());
  return writer.commit(std::move(message));
}

// Receives one message and gives back its bytes; "<none>" when none came.
std::string receiveBytes(IpcQueue& reader, uint32_t* resultOut = nullptr,
                         IpcQueue::Mode mode = IpcQueue::kTimed, unsigned ms = 1000) {
  std::unique_ptr<IpcMessage> message;
  uint32_t result = reader.receive(mode, ms, message);
  if (resultOut) *resultOut = result;
  if (!message) return "<none>";
  IpcInputStream& in = message->input();
  size_t used = in.remaining();
  std::string bytes(reinterpret_cast<const char*>(in.view(used)), used);
  EXPECT_EQ(0u, reader.releaseMessage(std::move(message)));
  return bytes;
}

mode_t modeOf(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The segment as another process would see it, for looking at and spoiling it.
struct SegmentView {
  sentrava::platform::SharedFile file;
  sentrava::platform::SharedMapping mapping;
  int32_t slotSize;
  explicit SegmentView(const std::string& name, int32_t size, int32_t count) : slotSize(size) {
    EXPECT_EQ(0, file.open(IpcQueue::segmentFolder(), name, false));
    EXPECT_EQ(0, mapping.map(file, 20 + uint64_t(size + 12) * count));
  }
  uint8_t* slot(int i) { return mapping.data() + 20 + i * (slotSize + 12); }
  void put32(uint8_t* at, int32_t v) { std::memcpy(at, &v, 4); }
};

}  // namespace

TEST(IpcQueue, ConnectsInBothStartOrdersAndLivesInPrivateFiles) {
  for (bool readerFirst : {true, false}) {
    std::string name = ipctest::uniqueChannel("order");
    IpcQueue writer(Role::Writer), reader(Role::Reader);
    ASSERT_EQ(0u, writer.open(name, 64, 2));
    ASSERT_EQ(0u, reader.setName(name));
    connectPair(writer, reader, readerFirst);
    EXPECT_TRUE(writer.isConnected());
    EXPECT_TRUE(reader.isConnected());
    EXPECT_EQ(64, reader.slotSize());
    EXPECT_EQ(2, reader.slotCount());
    EXPECT_EQ(0u, sendBytes(writer, "hello"));
    EXPECT_EQ("hello", receiveBytes(reader));

    std::string folder = IpcQueue::segmentFolder();
    EXPECT_EQ(*MoxConfig::getBaseDirectory() + "/sm/boost_interprocess", folder);
    EXPECT_EQ(0700u, modeOf(folder));
    EXPECT_EQ(0600u, modeOf(folder + "/" + name));
    EXPECT_EQ(20 + (64 + 12) * 2, [&] {
      struct stat s {};
      stat((folder + "/" + name).c_str(), &s);
      return static_cast<int>(s.st_size);
    }());
  }
}

TEST(IpcQueue, NamesAndGeometryAreFixedOnceOpen) {
  std::string name = ipctest::uniqueChannel("fixed");
  IpcQueue writer(Role::Writer), reader(Role::Reader);
  ASSERT_EQ(0u, writer.open(name, 16, 1));
  EXPECT_EQ(1001u, writer.open(name, 32, 1));
  EXPECT_EQ(16, writer.slotSize());
  ASSERT_EQ(0u, reader.setName(name));
  connectPair(writer, reader);
  EXPECT_EQ(1001u, reader.setName("other"));
  EXPECT_EQ(name, reader.name());

  IpcQueue bad(Role::Writer);
  for (auto [n, size, count] : {std::tuple{std::string("../x"), 16, 1},
                                {"a/b", 16, 1},
                                {"", 16, 1},
                                {"ok", 0, 1},
                                {"ok", 16, 0},
                                {"ok", -5, 2},
                                {"ok", INT32_MAX, INT32_MAX}})
    EXPECT_EQ(1002u, bad.open(n, size, count)) << n << " " << size << "x" << count;
  IpcQueue badReader(Role::Reader);
  EXPECT_EQ(1002u, badReader.setName("../../etc"));
}

TEST(IpcQueue, MessagesUpToTheSlotSizeFit) {
  std::string name = ipctest::uniqueChannel("fit");
  IpcQueue writer(Role::Writer), reader(Role::Reader);
  ASSERT_EQ(0u, writer.open(name, 8, 2));
  ASSERT_EQ(0u, reader.setName(name));
  connectPair(writer, reader);

  EXPECT_EQ(0u, sendBytes(writer, "12345678"));
  EXPECT_EQ("12345678", receiveBytes(reader));
  std::unique_ptr<IpcMessage> message;
  ASSERT_EQ(0u, writer.acquire(IpcQueue::kTimed, 1000, message));
  try {
    message->output().write("123456789", 9);
    ADD_FAILURE() << "nine bytes went into eight";
  } catch (const orbel::mox::util::MoxStatusExceptionWrapper& error) {
    EXPECT_EQ(orbel::mox::util::MoxStatusVal(3, 28, 10007), error.getStatus().first);
    EXPECT_EQ(3u, error.getStatus().second.getSeverity());
    EXPECT_EQ(28u, error.getStatus().second.getComponent());
  }
  EXPECT_EQ(0u, message->output().written());
  message.reset();  // dropped: committed empty
  EXPECT_EQ("", receiveBytes(reader));

  // Reading past the used bytes raises (3, 28, 10008).
  EXPECT_EQ(0u, sendBytes(writer, "abc"));
  ASSERT_EQ(0u, reader.receive(IpcQueue::kTimed, 1000, message));
  ASSERT_NE(nullptr, message);
  char buffer[4];
  try {
    message->input().read(buffer, 4);
    ADD_FAILURE() << "read four of three bytes";
  } catch (const orbel::mox::util::MoxStatusExceptionWrapper& error) {
    EXPECT_EQ(orbel::mox::util::MoxStatusVal(3, 28, 10008), error.getStatus().first);
  }
}

// Threads sharing one writer on a ring of two slots keep coming back to a slot another thread
// still holds; each call must arrive once, in its thread's order, and none over another.
TEST(IpcQueue, SendingThreadsSharingTwoSlotsLoseAndOverwriteNothing) {
  constexpr int kThreads = 4, kCalls = 3000;
  std::string name = ipctest::uniqueChannel("shared");
  IpcQueue writer(Role::Writer), reader(Role::Reader);
  ASSERT_EQ(0u, writer.open(name, 16, 2));
  ASSERT_EQ(0u, reader.setName(name));
  connectPair(writer, reader);

  std::vector<std::thread> senders;
  std::atomic<int> failedSends{0};
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i)
        if (sendBytes(writer, std::to_string(t) + ":" + std::to_string(i)) != 0) ++failedSends;
    });
  std::array<int, kThreads> next{};
  int received = 0, outOfOrder = 0;
  std::string firstWrong;
  while (received < kThreads * kCalls) {
    std::string bytes = receiveBytes(reader);
    if (bytes == "<none>") break;
    ++received;
    int t = bytes[0] - '0';
    if (t < 0 || t >= kThreads || bytes != std::to_string(t) + ":" + std::to_string(next[t])) {
      if (firstWrong.empty()) firstWrong = bytes;
      ++outOfOrder;
      if (t < 0 || t >= kThreads) continue;
    }
    next[t] = std::stoi(bytes.substr(2)) + 1;
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(0, failedSends.load());
  EXPECT_EQ(kThreads * kCalls, received);
  EXPECT_EQ(0, outOfOrder) << "first out of place: " << firstWrong;
  EXPECT_EQ("<none>", receiveBytes(reader, nullptr, IpcQueue::kNoWait));
}

// The timed waits are measured on a clock the test moves in 5 ms steps, each once the queue
// waits again: they end at their limit, not a step before or after.
TEST(IpcQueue, ModesOfWaiting) {
  std::string name = ipctest::uniqueChannel("modes");
  testclock::ManualClock clock;
  IpcQueue writer(Role::Writer, nullptr, clock), reader(Role::Reader, nullptr, clock);
  ASSERT_EQ(0u, writer.open(name, 16, 3));
  ASSERT_EQ(0u, reader.setName(name));
  clock.timeTaken([&] { connectPair(writer, reader, true, kDayMs); }, 10ms);

  uint32_t result = 99;
  EXPECT_EQ("<none>", receiveBytes(reader, &result, IpcQueue::kNoWait));
  EXPECT_EQ(0u, result);
  std::string received;
  auto timedReceive = [&] { received = receiveBytes(reader, &result, IpcQueue::kTimed, 100); };
  EXPECT_EQ(100ms, clock.timeTaken(timedReceive, 5ms));
  EXPECT_EQ("<none>", received);
  EXPECT_EQ(0u, result);

  // Three slots: three sends fill them; a fourth acquire without waiting gets nothing.
  for (const char* text : {"one", "two", "three"})
    EXPECT_EQ(0u, sendBytes(writer, text, IpcQueue::kNoWait));
  std::unique_ptr<IpcMessage> fourth;
  EXPECT_EQ(0u, writer.acquire(IpcQueue::kNoWait, 0, fourth));
  EXPECT_EQ(nullptr, fourth);
  result = 99;
  EXPECT_EQ(100ms,
            clock.timeTaken([&] { result = writer.acquire(IpcQueue::kTimed, 100, fourth); }, 5ms));
  EXPECT_EQ(0u, result);
  EXPECT_EQ(nullptr, fourth);

  // A wait without limit ends as soon as the slot is released: the slot is released once the
  // sender waits on the slot's event.
  sentrava::platform::SharedEvent freed;
  ASSERT_TRUE(openSlotEvent(freed, name, "_bce_", 0));
  std::thread consumer([&] {
    ASSERT_TRUE(testclock::waitUntil([&] { return freed.waiting() > 0; }, 60s));
    EXPECT_EQ("one", receiveBytes(reader));
  });
  EXPECT_EQ(0u, sendBytes(writer, "four", IpcQueue::kWait));
  consumer.join();
  for (const char* text : {"two", "three", "four"}) EXPECT_EQ(text, receiveBytes(reader));
}

TEST(IpcQueue, ClosingEndsThePeersWaits) {
  std::string name = ipctest::uniqueChannel("close");
  IpcQueue writer(Role::Writer), reader(Role::Reader);
  ASSERT_EQ(0u, writer.open(name, 16, 1));
  ASSERT_EQ(0u, reader.setName(name));
  connectPair(writer, reader);
  EXPECT_EQ(0u, sendBytes(writer, "last"));

  // The wait has no limit, so only the close can end it: the join returning is the proof.
  // The times are compared, never measured: the wait began before the close and ended after.
  std::atomic<bool> waiting{false};
  std::atomic<Clock::rep> began{0}, ended{0};
  std::atomic<uint32_t> result{99};
  std::thread waiter([&] {
    EXPECT_EQ("last", receiveBytes(reader, nullptr,
                                   IpcQueue::kWait));  // sent before the close: still delivered
    std::unique_ptr<IpcMessage> message;
    began = Clock::now().time_since_epoch().count();
    waiting = true;
    result = reader.receive(IpcQueue::kWait, 0, message);
    ended = Clock::now().time_since_epoch().count();
  });
  sentrava::platform::SharedEvent full;
  ASSERT_TRUE(openSlotEvent(full, name, "_bcf_", 0));
  ASSERT_TRUE(testclock::waitUntil([&] { return waiting.load() && full.waiting() > 0; }, 60s));
  const Clock::rep closed = Clock::now().time_since_epoch().count();
  writer.close();
  waiter.join();
  EXPECT_EQ(1007u, result.load());
  EXPECT_LT(began.load(), closed);
  EXPECT_GE(ended.load(), closed);

  std::unique_ptr<IpcMessage> message;
  EXPECT_EQ(1003u, writer.acquire(IpcQueue::kNoWait, 0, message));
  EXPECT_EQ(1003u, writer.connect(100));  // a closed queue stays closed
}

// A close that comes while the reader's connect is finishing (here while it opens the events
// of many slots) ends the connect: the queue is not connected afterwards and no watchdog
// runs on. Before, such a connect finished after the close; its watchdog went on beating for
// the writer after the queue was gone and at its end destroyed the queue's state on its own
// thread, which ended the process (std::terminate).
TEST(IpcQueue, ACloseDuringTheConnectLeavesItClosed) {
  int raced = 0;
  for (int round = 0; round < 8; ++round) {
    std::string name = ipctest::uniqueChannel("closeconnect");
    testclock::ManualClock clock;  // the reader's
    IpcQueue writer(Role::Writer);
    auto reader = std::make_unique<IpcQueue>(Role::Reader, nullptr, clock);  // goes first
    ASSERT_EQ(0u, writer.open(name, 16, 200));
    ASSERT_EQ(0u, reader->setName(name));
    std::atomic<uint32_t> writerResult{99}, readerResult{99};
    std::thread writing([&] { writerResult = writer.connect(5000); });
    ASSERT_TRUE(testclock::waitUntil([&] { return writer.connectsBegun() > 0; }));
    // The reader announces itself and sleeps until its next look at the writer's state; the
    // writer meanwhile finds it and opens the events of its 200 slots.
    std::thread connecting([&] { readerResult = reader->connect(5000); });
    writing.join();
    ASSERT_EQ(0u, writerResult.load());
    ASSERT_TRUE(testclock::waitUntil([&] { return clock.blocked() > 0 || readerResult != 99; }));
    // Woken, the reader finds the writer there and opens the same 400 events; the close
    // comes once it has opened a different number of them each round. (A reader that looked
    // after the writer had finished never slept and is closed once connected.)
    if (readerResult == 99) {
      EventOpens opens(name);
      ASSERT_TRUE(opens.watching());
      clock.advance(std::chrono::milliseconds(20));
      ASSERT_TRUE(opens.await(50 * round)) << "round " << round;
    }
    reader->close();
    connecting.join();
    EXPECT_FALSE(reader->isConnected()) << "round " << round << ": connected after the close";
    raced += readerResult == 1003u;
  }
  EXPECT_GT(raced, 0) << "no close fell inside a connect";
}

TEST(IpcQueue, ASecondReaderIsTurnedAway) {
  std::string name = ipctest::uniqueChannel("second");
  testclock::ManualClock secondClock;
  IpcQueue writer(Role::Writer), reader(Role::Reader), second(Role::Reader, nullptr, secondClock);
  ASSERT_EQ(0u, writer.open(name, 16, 1));
  ASSERT_EQ(0u, reader.setName(name));
  ASSERT_EQ(0u, second.setName(name));
  connectPair(writer, reader);
  // The second reader's connect, on a clock the test moves, gives up at its limit.
  uint32_t result = 99;
  EXPECT_EQ(300ms, secondClock.timeTaken([&] { result = second.connect(300); }, 10ms));
  EXPECT_EQ(1006u, result);
  EXPECT_EQ(0u, sendBytes(writer, "still mine"));
  EXPECT_EQ("still mine", receiveBytes(reader));
}

TEST(IpcQueue, AReaderWaitsForAWriterThatComesLateOrAgain) {
  std::string name = ipctest::uniqueChannel("again");
  // The reader's waits are measured on a clock the test moves.
  testclock::ManualClock clock;
  IpcQueue reader(Role::Reader, nullptr, clock);
  ASSERT_EQ(0u, reader.setName(name));
  uint32_t result = 99;
  EXPECT_EQ(300ms, clock.timeTaken([&] { result = reader.connect(300); }, 10ms));
  EXPECT_EQ(1006u, result);  // no segment yet

  for (int round = 0; round < 2; ++round) {
    // A writer comes (again); the reader connects (again) and takes its messages.
    IpcQueue writer(Role::Writer);
    ASSERT_EQ(0u, writer.open(name, 32, 2));
    // The moved clock runs ahead of the writer's connect, which waits on the real one.
    clock.timeTaken([&] { connectPair(writer, reader, round == 0, kDayMs); }, 10ms);
    std::string text = "round " + std::to_string(round);
    EXPECT_EQ(0u, sendBytes(writer, text));
    EXPECT_EQ(text, receiveBytes(reader));
  }  // each writer closes as it goes
}

TEST(IpcQueue, SpoiltSlotsAreRefusedAndSkipped) {
  struct Case {
    const char* what;
    int32_t index;
    int32_t used;
  } cases[] = {
      {"used bytes past the slot", 0, 33},
      {"negative used bytes", 0, -5},
      {"the smallest int", 0, INT32_MIN},
      {"the largest int", 0, INT32_MAX},
      {"an index out of the ring", 7, 4},
      {"another slot's index", 1, 4},
      {"the skip mark", 0, -1},
  };
  for (const Case& c : cases) {
    std::string name = ipctest::uniqueChannel("spoilt");
    IpcQueue writer(Role::Writer), reader(Role::Reader);
    ASSERT_EQ(0u, writer.open(name, 32, 2));
    ASSERT_EQ(0u, reader.setName(name));
    connectPair(writer, reader);
    SegmentView segment(name, 32, 2);

    ASSERT_EQ(0u, sendBytes(writer, "good"));
    segment.put32(segment.slot(0) + 4, c.index);
    segment.put32(segment.slot(0) + 8, c.used);
    uint32_t result = 0;
    EXPECT_EQ("<none>", receiveBytes(reader, &result, IpcQueue::kTimed, 200)) << c.what;
    EXPECT_EQ(1003u, result) << c.what;
    EXPECT_EQ(0, segment.slot(0)[0]) << c.what << ": the slot is free again";
    EXPECT_TRUE(reader.isConnected());
    segment.put32(segment.slot(0) + 4, 0);  // the writer writes the indexes only at the handshake

    // The ring goes on: slot 1, then slot 0 again.
    for (const char* text : {"next", "after"}) {
      ASSERT_EQ(0u, sendBytes(writer, text));
      EXPECT_EQ(text, receiveBytes(reader)) << c.what;
    }
    // Waiting without limit, a spoilt slot is passed over on the way to the next message.
    ASSERT_EQ(0u, sendBytes(writer, "spoilt"));
    ASSERT_EQ(0u, sendBytes(writer, "fine"));
    segment.put32(segment.slot(1) + 8, c.used == -1 ? -1 : 1000);
    EXPECT_EQ("fine", receiveBytes(reader, nullptr, IpcQueue::kWait)) << c.what;
  }
}

TEST(IpcQueue, AGeometryThatDoesNotFitTheSegmentIsRefused) {
  struct Case {
    int32_t size, count;
  } cases[] = {{64, 1000}, {-1, 2}, {0, 2}, {64, 0}, {INT32_MAX, INT32_MAX}, {1 << 30, 64}};
  for (const Case& c : cases) {
    std::string name = ipctest::uniqueChannel("geometry");
    IpcQueue writer(Role::Writer), reader(Role::Reader);
    ASSERT_EQ(0u, writer.open(name, 64, 2));
    ASSERT_EQ(0u, reader.setName(name));
    SegmentView segment(name, 64, 2);
    // A writer that lies about the geometry as it completes the handshake.
    std::thread liar([&] {
      testclock::waitUntil(
          [&] { return std::atomic_ref<uint8_t>(segment.mapping.data()[1]).load() == 1; });
      segment.put32(segment.mapping.data() + 12, c.size);
      segment.put32(segment.mapping.data() + 16, c.count);
      std::atomic_ref<uint8_t>(segment.mapping.data()[0]).store(1, std::memory_order_release);
    });
    EXPECT_EQ(1002u, reader.connect(2000)) << c.size << "x" << c.count;
    liar.join();
    EXPECT_FALSE(reader.isConnected());
  }
}

TEST(IpcQueue, EveryConnectedEndBeatsEvenWithoutACallback) {
  auto clock = std::make_shared<sentrava::platform::ManualTimerClock>();
  std::string name = ipctest::uniqueChannel("beat");
  IpcQueue writer(Role::Writer, clock), reader(Role::Reader, clock);
  ASSERT_EQ(0u, writer.open(name, 16, 1));
  ASSERT_EQ(0u, reader.setName(name));
  std::atomic<int> lost{0};
  writer.setDisconnectCallback([&](void*) { ++lost; }, nullptr);  // the reader sets none
  connectPair(writer, reader);
  // Both watchdogs wait out one period at a time; eight periods are more than the five
  // missed beats after which a peer is lost.
  ASSERT_TRUE(clock->awaitWaiting(2));
  for (int period = 1; period <= 8; ++period) {
    clock->advance(std::chrono::milliseconds(IpcQueue::kWatchdogPeriodMs));
    ASSERT_TRUE(clock->awaitWaiting(2)) << "period " << period;
  }
  EXPECT_EQ(0, lost.load()) << "a live reader without a callback was declared dead";

  reader.close();  // the state byte tells the writer at its next look
  clock->advance(std::chrono::milliseconds(IpcQueue::kWatchdogPeriodMs));
  testclock::waitUntil([&] { return lost != 0; }, 20s);  // a hang guard
  EXPECT_EQ(1, lost.load());
}

TEST(IpcQueue, ASilentPeerIsLostAtItsFifthMissedBeat) {
  // The reader's watchdog runs on a clock that never moves, so the reader never beats.
  auto clock = std::make_shared<sentrava::platform::ManualTimerClock>();
  auto stopped = std::make_shared<sentrava::platform::ManualTimerClock>();
  std::string name = ipctest::uniqueChannel("silent");
  IpcQueue writer(Role::Writer, clock), reader(Role::Reader, stopped);
  ASSERT_EQ(0u, writer.open(name, 16, 1));
  ASSERT_EQ(0u, reader.setName(name));
  std::atomic<int> lost{0};
  writer.setDisconnectCallback([&](void*) { ++lost; }, nullptr);
  connectPair(writer, reader);
  ASSERT_TRUE(clock->awaitWaiting(1));
  for (int missed = 1; missed <= 4; ++missed) {
    clock->advance(std::chrono::milliseconds(IpcQueue::kWatchdogPeriodMs));
    ASSERT_TRUE(clock->awaitWaiting(1)) << "beat " << missed;
    EXPECT_EQ(0, lost.load()) << "lost after " << missed << " missed beats";
  }
  clock->advance(std::chrono::milliseconds(IpcQueue::kWatchdogPeriodMs));
  testclock::waitUntil([&] { return lost != 0; }, 20s);  // a hang guard
  EXPECT_EQ(1, lost.load());
}
