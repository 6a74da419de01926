// Which thread runs a page text: "@" texts on the transport's thread, all others on the
// worker queue, one at a time in arrival order.
#include "TestPage.h"

#include "rpc/WebSocketIPCManager.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

class ProbeManager : public FaldrinRPC::WebSocketIPCManager {
 public:
  struct Run {
    std::string text;
    std::thread::id thread;
  };

  void registerMethods() override {
    struct Probe : FaldrinRPC::MethodHandler {
      ProbeManager& owner;
      explicit Probe(ProbeManager& o) : owner(o) {}
      void handle(const FaldrinRPC::RequestContext& context) override {
        {
          std::lock_guard lock(owner.mutex);
          owner.runs.push_back({context.request->text(), std::this_thread::get_id()});
        }
        owner.pageEndpoint()->impl().sendResult(json::Element(1), context.request->message().id(),
                                                context.connectionId);
      }
    };
    pageEndpoint()->impl().methods().add("probe", std::make_shared<Probe>(*this));
  }
  void connectionClosed(int32_t) override {}
  void connectionOpened(int32_t) override {}

  std::mutex mutex;
  std::vector<Run> runs;
};

std::string probe(int id) {
  return R"({"jsonrpc":"2.0","method":"probe","id":)" + std::to_string(id) + "}";
}

}  // namespace

TEST(TransportPaths, MarkedTextsRunOnTheTransportThreadTheRestInOrderOnTheQueue) {
  FaldrinRPC::overrideSessionActive(true);
  ProbeManager manager;
  manager.start("0", "0");
  FaldrinRPC::overrideSessionActive(std::nullopt);
  TestPage page;
  ASSERT_TRUE(page.connect(manager.transport().listeningPort(), {}));
  for (int i = 1; i <= 5; ++i) page.send(probe(i));
  page.send("@" + probe(6));
  for (int i = 0; i < 6; ++i) ASSERT_NE("", page.next());
  manager.stop();
  std::lock_guard lock(manager.mutex);
  ASSERT_EQ(6u, manager.runs.size());
  std::thread::id queue, transport;
  std::vector<std::string> queued;
  for (const auto& run : manager.runs) {
    if (run.text == probe(6)) {
      transport = run.thread;  // the "@" is gone from the text it handled
    } else {
      queued.push_back(run.text);
      if (queue == std::thread::id()) queue = run.thread;
      EXPECT_EQ(queue, run.thread);
    }
  }
  EXPECT_NE(std::thread::id(), transport);
  EXPECT_NE(queue, transport);
  EXPECT_NE(std::this_thread::get_id(), queue);
  EXPECT_EQ((std::vector<std::string>{probe(1), probe(2), probe(3), probe(4), probe(5)}), queued);
}
