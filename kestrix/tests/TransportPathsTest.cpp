// Which thread runs a page text, and in which order: "@" texts at once on the transport's
// thread; a small text of an idle connection at once on the transport's thread too; texts of
// a connection with work waiting, and large texts, on the worker queue, each connection's in
// arrival order; a slow request leaves the other connections' I/O to the transport's standby.
#include "TestPage.h"

#include "json/Reader.h"
#include "rpc/WebSocketIPCManager.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace {

class ProbeManager : public FaldrinRPC::WebSocketIPCManager {
 public:
  struct Run {
    int id;
    std::thread::id thread;
  };

  void registerMethods() override {
    struct Probe : FaldrinRPC::MethodHandler {
      ProbeManager& owner;
      explicit Probe(ProbeManager& o) : owner(o) {}
      void handle(const FaldrinRPC::RequestContext& context) override {
        int id = static_cast<int>(context.request->message().object().at("id").asNumber());
        {
          std::lock_guard lock(owner.mutex);
          owner.runs.push_back({id, std::this_thread::get_id()});
        }
        const std::string& method = context.request->message().object().at("method").asString();
        if (method == "block") {
          owner.blocking.set_value();
          owner.release.get_future().wait();
        } else if (method == "pause") {  // long enough for the standby to take the loop
          std::this_thread::sleep_for(std::chrono::milliseconds(
              3 * TransportLayer::WebSocketTransport::kStandbyDelayMilliseconds));
        }
        owner.pageEndpoint()->impl().sendResult(json::Element(1), context.request->message().id(),
                                                context.connectionId);
      }
    };
    auto probe = std::make_shared<Probe>(*this);
    pageEndpoint()->impl().methods().add("probe", probe);
    pageEndpoint()->impl().methods().add("block", probe);
    pageEndpoint()->impl().methods().add("pause", probe);
  }
  void connectionClosed(int32_t) override {}
  void connectionOpened(int32_t) override {
    std::lock_guard lock(mutex);
    if (transportThread == std::thread::id()) transportThread = std::this_thread::get_id();
  }

  std::mutex mutex;
  std::vector<Run> runs;
  std::thread::id transportThread;
  std::promise<void> blocking, release;
};

std::string probe(int id, size_t padding = 0, const char* method = "probe") {
  return R"({"jsonrpc":"2.0","method":")" + std::string(method) + R"(","params":{"pad":")" +
         std::string(padding, 'p') + R"("},"id":)" + std::to_string(id) + "}";
}

int replyId(const std::string& text) {
  if (text.empty()) return -1;
  return static_cast<int>(json::read(text).asObject().at("id").asNumber());
}

class TransportPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    FaldrinRPC::overrideSessionActive(true);
    manager.start("0", "0");
    FaldrinRPC::overrideSessionActive(std::nullopt);
  }
  void TearDown() override { manager.stop(); }
  uint16_t port() { return manager.transport().listeningPort(); }

  ProbeManager manager;
};

}  // namespace

TEST_F(TransportPaths, EachConnectionIsAnsweredInArrivalOrderWhicheverThreadRunsIt) {
  TestPage page;
  ASSERT_TRUE(page.connect(port(), {}));
  page.send(probe(1));  // idle: at once
  ASSERT_EQ(1, replyId(page.next()));
  // A large text goes to the parse queue; what follows it waits for it.
  page.send(probe(2, FaldrinRPC::WebSocketIPCManager::kLargeText));
  for (int i = 3; i <= 6; ++i) page.send(probe(i));
  page.send("@" + probe(7));  // at once, possibly before the ones waiting
  std::vector<int> order;
  for (int i = 0; i < 6; ++i) order.push_back(replyId(page.next()));
  std::vector<int> queued;
  for (int id : order)
    if (id != 7) queued.push_back(id);
  EXPECT_EQ((std::vector<int>{2, 3, 4, 5, 6}), queued);
  EXPECT_NE(order.end(), std::find(order.begin(), order.end(), 7));

  std::lock_guard lock(manager.mutex);
  ASSERT_EQ(7u, manager.runs.size());
  std::thread::id transport = manager.transportThread;
  ASSERT_NE(std::thread::id(), transport);
  for (const auto& run : manager.runs) {
    if (run.id == 1 || run.id == 7) {
      EXPECT_EQ(transport, run.thread) << run.id;
    } else if (run.id == 2) {
      EXPECT_NE(transport, run.thread);  // a large text never runs on the transport thread
    }
  }
}

TEST_F(TransportPaths, ASlowRequestLeavesTheOtherConnectionsIoToTheStandby) {
  TestPage slow;
  ASSERT_TRUE(slow.connect(port(), {}));
  slow.send(probe(1, 0, "block"));
  manager.blocking.get_future().wait();  // running, at once, on the transport thread
  // The handshake of a new page and a text to it need the I/O loop.
  TestPage other;
  ASSERT_TRUE(other.connect(port(), {}));
  // The page has the handshake's answer before the server has run its open handler (on the
  // standby, after the answer is written): a text to every page sent before then would not go
  // to this one.
  ASSERT_TRUE(testclock::waitUntil([&] { return manager.transport().connectionCount() == 2; },
                                   std::chrono::seconds(10)));
  other.send(probe(2));  // waits for the slow request: one request at a time
  manager.sendText(-1, "hello");
  EXPECT_EQ("hello", other.next());
  manager.release.set_value();
  EXPECT_EQ("hello", slow.next());  // queued before the reply
  EXPECT_EQ(1, replyId(slow.next()));
  EXPECT_EQ(2, replyId(other.next()));
  std::lock_guard lock(manager.mutex);
  ASSERT_EQ(2u, manager.runs.size());
  EXPECT_EQ(manager.transportThread, manager.runs[0].thread);
}

// After the standby has served the loop, what its handlers left queued (a write's completion,
// the next handler of a connection) still runs: every reply arrives without waiting for some
// unrelated event to wake the transport's thread.
TEST_F(TransportPaths, RepliesAfterTheStandbyServedTheLoopAreNotLeftWaiting) {
  TestPage slow;
  TestPage other;
  ASSERT_TRUE(slow.connect(port(), {}));
  ASSERT_TRUE(other.connect(port(), {}));
  constexpr int kNoEventWaitMs = 10000;  // a lost wake-up waits forever in this quiet test
  for (int round = 0; round < 20; ++round) {
    int id = 10 * round;
    slow.send(probe(id + 1, 0, "pause"));
    other.send(probe(id + 2));
    other.send(probe(id + 3));
    EXPECT_EQ(id + 1, replyId(slow.next(kNoEventWaitMs))) << "round " << round;
    EXPECT_EQ(id + 2, replyId(other.next(kNoEventWaitMs))) << "round " << round;
    EXPECT_EQ(id + 3, replyId(other.next(kNoEventWaitMs))) << "round " << round;
    if (HasFailure()) break;
  }
}
