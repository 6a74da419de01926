// The engine callback adapter with a recording table: each empty entry answers its default
// (0, 1 or -2) and calls nothing, byte arguments go on zero-extended, record arguments arrive
// as records; stop with flags 7 waits for a late ticket and gives up after its limit, 0x19 and
// 0 do not wait; seekInMode posts only mode 2.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "WaitUntil.h"
#include "engine/EngineCallbackAdapter.h"
#include "session/AbrLoggingManager.h"
#include "session/HttpTransport.h"
#include "session/MessageClientTransport.h"

#include <stdexcept>
#include <string>

namespace {

using namespace orbel::abr;

struct Calls {
  std::vector<std::vector<int64_t>> log;
  void* handle = nullptr;
};
Calls* gAdapterCalls = nullptr;

void note(EngineHandle h, std::vector<int64_t> args) {
  gAdapterCalls->handle = h;
  gAdapterCalls->log.push_back(std::move(args));
}

ElementCallbackTable recordingTable() {
  ElementCallbackTable t;
  t.e9 = [](EngineHandle h, int32_t a, uint32_t b, uint32_t c) { note(h, {9, a, b, c}); };
  t.e11 = [](EngineHandle h) -> uint64_t {
    note(h, {11});
    return ~uint64_t{0};
  };
  t.e16 = [](EngineHandle h, int32_t a) -> int32_t {
    note(h, {16, a});
    return 5;
  };
  t.e21 = [](EngineHandle h, int32_t a, int32_t b, int32_t c) { note(h, {21, a, b, c}); };
  t.e26 = [](EngineHandle h, const int32_t(*r)[3]) { note(h, {26, (*r)[0], (*r)[1], (*r)[2]}); };
  t.e29 = [](EngineHandle h, int32_t a, int32_t, int32_t, int32_t, int32_t, int32_t f) -> int32_t {
    note(h, {29, a, f});
    return 4;
  };
  t.e34 = [](EngineHandle h, int32_t a) -> int32_t {
    note(h, {34, a});
    return 99;
  };
  return t;
}

class TestEngine : public EngineCallbackAdapter {
 public:
  using EngineCallbackAdapter::EngineCallbackAdapter;
  enum class Completion { now, late, never };

  Completion completion = Completion::now;
  std::vector<std::vector<int64_t>> stops, seeks, states;
  int timeouts = 0;
  std::thread late;
  std::atomic<bool> lateReleasing{false};

  void setStopWait(std::chrono::milliseconds limit) { stopWait_ = limit; }
  std::pair<int32_t, int32_t> pending() const { return {pendingValue_, pendingKind_}; }
  ~TestEngine() override {
    if (late.joinable()) late.join();
  }

 protected:
  void stopSession(bool idle, bool reply, bool asynchronous, Ticket ticket) override {
    stops.push_back({idle, reply, asynchronous, ticket.notify(), ticket.number()});
    if (completion == Completion::now) ticket.release(nullptr);
    if (completion == Completion::late) {
      // Released once the stopping thread is asleep in its wait for the ticket.
      late = std::thread([this, ticket, stopper = gettid()]() mutable {
        testclock::waitUntil([&] { return testclock::threadIsAsleep(stopper); });
        lateReleasing = true;
        ticket.release(nullptr);
      });
    }
  }
  void postSeek(int32_t mode, int32_t value) override { seeks.push_back({mode, value}); }
  int32_t reportState(int32_t state, bool notify, bool commit) override {
    states.push_back({state, notify, commit});
    return 0;
  }
  void logStopTimeout() override { ++timeouts; }
};

TEST(EngineCallbackAdapter, EmptyEntriesAnswerTheirDefaultsAndCallNothing) {
  Calls calls;
  gAdapterCalls = &calls;
  EngineSettings settings;
  int context = 0;
  settings.context = &context;
  TestEngine engine(ElementCallbackTable{}, settings);
  EXPECT_EQ(engine.elementContext(), &context);
  EXPECT_EQ(engine.forward16(1), 0);
  EXPECT_EQ(engine.forward17(1), 0);
  EXPECT_EQ(engine.forward18(1, 2), 0);
  EXPECT_EQ(engine.forward19(1, 2), 1);
  EXPECT_EQ(engine.forward28(1, 2), -2);
  EXPECT_EQ(engine.forward29(1, 2, 3, 4, 5, 6), -2);
  EXPECT_EQ(engine.forward36(1, 2), 0);
  EXPECT_FALSE(engine.forward34(1));
  uint64_t pts = 5;
  EXPECT_FALSE(engine.currentPts(pts));
  EXPECT_EQ(pts, ~uint64_t{0});
  engine.forward0();
  engine.forward9(1, 2, 3);
  engine.forward21(1, 2, 3);
  engine.forward26(1, 2, 3);
  engine.deliverMedia(nullptr, 0, 0);
  EXPECT_TRUE(calls.log.empty());
  engine.setElementContext(nullptr);
  EXPECT_EQ(engine.elementContext(), nullptr);
}

TEST(EngineCallbackAdapter, PresentEntriesGetTheHandleAndTheirArguments) {
  Calls calls;
  gAdapterCalls = &calls;
  TestEngine engine(recordingTable(), EngineSettings{});
  engine.forward9(-1, 0xff, 0x80);
  EXPECT_EQ(engine.forward16(7), 5);
  engine.forward21(1, 2, 3);
  engine.forward26(4, 5, 6);
  EXPECT_EQ(engine.forward29(1, 2, 3, 4, 5, 6), 4);
  EXPECT_TRUE(engine.forward34(8));  // the entry's own answer is dropped
  uint64_t pts = 0;
  EXPECT_TRUE(engine.currentPts(pts));  // present, and no time stamp yet
  EXPECT_EQ(pts, ~uint64_t{0});
  EXPECT_EQ(calls.handle, engine.engineHandle());
  const std::vector<std::vector<int64_t>> expected = {
      {9, -1, 255, 128}, {16, 7}, {21, 1, 2, 3}, {26, 4, 5, 6}, {29, 1, 6}, {34, 8}, {11}};
  EXPECT_EQ(calls.log, expected);
}

TEST(EngineCallbackAdapter, StopFlagsDecideTicketWaitAndFinalState) {
  struct Case {
    uint32_t flags;
    TestEngine::Completion completion;
    std::vector<std::vector<int64_t>> stops;  // idle, reply, asynchronous, notify, number
    std::vector<int64_t> state;               // state, notify, commit
    int timeouts;
  };
  const std::vector<Case> cases = {
      {7, TestEngine::Completion::late, {{1, 1, 0, 0, 1}}, {0, 0, 1}, 0},
      {7, TestEngine::Completion::never, {{1, 1, 0, 0, 1}}, {0, 0, 1}, 1},
      {0x19, TestEngine::Completion::never, {{0, 0, 1, 1, 1}}, {3, 0, 0}, 0},
      {0, TestEngine::Completion::never, {}, {0, 0, 1}, 0},
      {0x11, TestEngine::Completion::never, {{0, 0, 0, 0, 1}}, {0, 0, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    TestEngine engine(ElementCallbackTable{}, EngineSettings{});
    engine.completion = c.completion;
    engine.setStopWait(
        std::chrono::milliseconds(c.completion == TestEngine::Completion::late ? 30000 : 50));
    EXPECT_EQ(engine.stop(c.flags), 0);
    EXPECT_EQ(engine.stops, c.stops);
    ASSERT_EQ(engine.states.size(), 1u);
    EXPECT_EQ(engine.states[0], c.state);
    EXPECT_EQ(engine.timeouts, c.timeouts);
    // The late ticket was waited for: its release had begun before stop returned.
    if (c.completion == TestEngine::Completion::late) EXPECT_TRUE(engine.lateReleasing);
  }
}

TEST(EngineCallbackAdapter, SeekInModePostsOnlyModeTwo) {
  TestEngine engine(ElementCallbackTable{}, EngineSettings{});
  EXPECT_EQ(engine.pending(), std::make_pair(1000, 0));
  EXPECT_EQ(engine.seekInMode(1, 700), 1);
  EXPECT_TRUE(engine.seeks.empty());
  EXPECT_EQ(engine.seekInMode(2, 500), 0);
  EXPECT_EQ(engine.seeks, (std::vector<std::vector<int64_t>>{{2, 500}}));
  EXPECT_EQ(engine.pending(), std::make_pair(500, 2));
  EXPECT_EQ(engine.activate(), 0);
  EXPECT_EQ(engine.states.back(), (std::vector<int64_t>{2, 1, 0}));
}

}  // namespace

namespace {

TEST(EngineCallbackAdapter, ThePlaybackClockAsksEntry11ForTheElementsTime) {
  Calls calls;
  gAdapterCalls = &calls;
  TestEngine engine(recordingTable(), EngineSettings{});
  engine.playbackClock().setPolling(true);
  engine.playbackClock().now(false);
  ASSERT_FALSE(calls.log.empty());
  EXPECT_EQ(calls.log.front(), (std::vector<int64_t>{11}));
  EXPECT_EQ(calls.handle, engine.engineHandle());
}

class RecordingRegistry : public EngineRegistry {
 public:
  void registerEngine(EngineCallbackAdapter* e) override {
    if (refuse) throw std::runtime_error("refused");
    log.push_back({1, e});
  }
  void unregisterEngine(EngineCallbackAdapter* e) override { log.push_back({0, e}); }
  bool refuse = false;
  std::vector<std::pair<int, EngineCallbackAdapter*>> log;
};

TEST(EngineCallbackAdapter, AnEngineIsRegisteredWhileItLivesAndARefusalLeavesNone) {
  RecordingRegistry registry;
  EngineCallbackAdapter* seen = nullptr;
  {
    TestEngine engine(ElementCallbackTable{}, EngineSettings{}, &registry);
    seen = &engine;
    ASSERT_EQ(registry.log.size(), 1u);
    EXPECT_EQ(registry.log[0], std::make_pair(1, seen));
  }
  ASSERT_EQ(registry.log.size(), 2u);
  EXPECT_EQ(registry.log[1], std::make_pair(0, seen));
  registry.refuse = true;
  EXPECT_THROW(TestEngine(ElementCallbackTable{}, EngineSettings{}, &registry), std::runtime_error);
  EXPECT_EQ(registry.log.size(), 2u);  // nothing to unregister
}

struct RelayConsumer : TransferListener {
  void onTransferData(HttpRequest* r, const TransferPiece* p, int32_t zero, int32_t) override {
    log.push_back("data " + std::to_string(p ? p->length : 0) + " " + std::to_string(zero) +
                  (r ? " r" : ""));
  }
  int32_t onTransferHeaders(HttpRequest*, int32_t status, int32_t) override {
    log.push_back("headers " + std::to_string(status));
    return 7;
  }
  void onTransferComplete(HttpRequest*, int32_t code, int32_t) override {
    log.push_back("complete " + std::to_string(code));
  }
  std::vector<std::string> log;
};

struct RecordingCompletions : TransferCompletionQueue {
  void asyncTransferCompleteTask(TransferListener* l, HttpRequest*, int64_t word) override {
    listener = l;
    words.push_back(word);
  }
  void asyncObjectDataFreedTask(int32_t, int32_t, int64_t) override {}
  TransferListener* listener = nullptr;
  std::vector<int64_t> words;
};

class QueuedEngine : public TestEngine {
 public:
  using TestEngine::TestEngine;
  RecordingCompletions completions;

 protected:
  TransferCompletionQueue* transferCompletions() override { return &completions; }
};

TEST(EngineCallbackAdapter, ACompletionIsQueuedWithTheTimeHighAndTheStatusLow) {
  QueuedEngine engine(ElementCallbackTable{}, EngineSettings{});
  struct Silent : TransferListener {
    void onTransferData(HttpRequest*, const TransferPiece*, int32_t, int32_t) override {}
    int32_t onTransferHeaders(HttpRequest*, int32_t, int32_t) override { return 0; }
    void onTransferComplete(HttpRequest*, int32_t, int32_t) override { ADD_FAILURE(); }
  } consumer;
  EngineCallbackAdapter::relayTransferComplete(&engine, nullptr, &consumer, -5);
  ASSERT_EQ(engine.completions.words.size(), 1u);
  EXPECT_EQ(engine.completions.listener, &consumer);
  const uint64_t word = static_cast<uint64_t>(engine.completions.words[0]);
  EXPECT_EQ(static_cast<int32_t>(word & 0xFFFFFFFFu), -5);
  // The playback clock's time: its first reading is its start, 0 ms.
  EXPECT_EQ(static_cast<uint32_t>(word >> 32), 0u);
}

TEST(EngineCallbackAdapter, TransferRelaysReachTheConsumerAndNothingWithoutOne) {
  TestEngine engine(ElementCallbackTable{}, EngineSettings{});
  RelayConsumer consumer;
  auto* request = reinterpret_cast<HttpRequest*>(&consumer);  // passed through, never read
  EXPECT_EQ(EngineCallbackAdapter::relayTransferHeader(&engine, request, nullptr, 200), 0);
  EngineCallbackAdapter::relayTransferData(&engine, request, nullptr, nullptr, 0);
  EngineCallbackAdapter::relayTransferComplete(&engine, request, nullptr, 0);
  EXPECT_TRUE(consumer.log.empty());
  uint8_t bytes[752] = {};
  TransferPiece piece{bytes, sizeof bytes};
  EXPECT_EQ(EngineCallbackAdapter::relayTransferHeader(&engine, request, &consumer, 206), 7);
  EngineCallbackAdapter::relayTransferData(&engine, request, &consumer, &piece, 0);
  EngineCallbackAdapter::relayTransferData(&engine, request, &consumer, nullptr, 0);
  EngineCallbackAdapter::relayTransferComplete(&engine, request, &consumer, 3);
  EXPECT_EQ(consumer.log, (std::vector<std::string>{"headers 206", "data 752 0 r", "data 0 0 r",
                                                    "complete 3"}));
  // The thread scope ends with the relay.
  EXPECT_TRUE(AbrLoggingManager::instance().current().name.empty());
}

}  // namespace
