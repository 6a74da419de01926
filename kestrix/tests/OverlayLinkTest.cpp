// The overlay link: the second endpoint, whose texts travel through an overlay controller,
// and the message relays between the pages and the overlay page.
#include "RunningServer.h"

#include "common/Exceptions.h"
#include "common/MoxConfig.h"
#include "json/Reader.h"
#include "server/overlay/OverlayService.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>

namespace {

// An overlay controller that keeps what it is given for the overlay page.
class TestController : public OverlayController {
 public:
  void setBridge(std::weak_ptr<OverlayLinkBridge> bridge) override {
    std::lock_guard lock(mutex_);
    bridge_ = std::move(bridge);
  }
  int deliverText(const std::string& text) override {
    std::lock_guard lock(mutex_);
    texts_.push_back(text);
    changed_.notify_all();
    return 0;
  }
  // The next text for the overlay page ("" after the time-out).
  std::string next(int milliseconds = 10000) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                           [&] { return !texts_.empty(); }))
      return "";
    std::string text = texts_.front();
    texts_.pop_front();
    return text;
  }
  std::shared_ptr<OverlayLinkBridge> bridge() {
    std::lock_guard lock(mutex_);
    return bridge_.lock();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::weak_ptr<OverlayLinkBridge> bridge_;
  std::deque<std::string> texts_;
};

constexpr uint32_t kNoOverlayPage = 0xFEF70000u;  // (3, 23, 0x170000)

class OverlayRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    MoxConfig::setActiveBrand("testbrand");
    running = std::make_unique<RunningServer>(true);
    for (auto& page : pages) ASSERT_TRUE(page.open(running->port()));
  }
  void attach() {
    running->api().attachOverlayController(controller);
    ASSERT_TRUE(controller->bridge());
  }

  std::unique_ptr<RunningServer> running;
  RpcPage pages[2];
  std::shared_ptr<TestController> controller = std::make_shared<TestController>();
};

}  // namespace

TEST_F(OverlayRelay, TheFullStartMakesTheOverlayServiceTheAttachedModeAndTheLink) {
  // The attached overlay replaces the least service: it knows the installed fonts.
  std::shared_ptr<quorvinapi::AttachedModeService> attached = running->api().attachedModeService();
  ASSERT_TRUE(attached);
  EXPECT_FALSE(pages[0].call("GetFontList").at("fonts").asArray().empty());
  // A page's message reaches the overlay page through the service.
  EXPECT_EQ(0, headerOf(pages[0].call("SendMessage", R"({"message":"hello"})")).severity);
  // The overlay page's texts reach the server through the service's link: a request of
  // the overlay page relays its message to every page.
  auto service = std::static_pointer_cast<renderer::OverlayService>(attached);
  ASSERT_TRUE(service->overlay());
  auto controller = std::static_pointer_cast<renderer::WinRenderer>(service->overlay());
  controller->sendMessageCallback(
      R"({"jsonrpc":"2.0","method":"SendMessage","params":{"message":"fromOverlay"},"id":9})");
  for (auto& page : pages) {
    json::Object relayed = page.notification();
    EXPECT_EQ("Message.Relay", relayed.at("method").asString());
    EXPECT_EQ("fromOverlay", relayed.at("params").asObject().at("message").asString());
  }
  EXPECT_EQ(0, headerOf(pages[0].call("Init", R"({"initText":"10.1"})")).severity);
}

TEST_F(OverlayRelay, APageMessageReachesOnlyTheOverlayPage) {
  attach();
  json::Object result = pages[0].call("SendMessage", R"({"message":"to%20overlay"})");
  EXPECT_EQ(0, headerOf(result).severity);
  json::Object relayed = parse(controller->next());
  EXPECT_EQ("Message.Relay", relayed.at("method").asString());
  EXPECT_EQ("to%20overlay", relayed.at("params").asObject().at("message").asString());
  EXPECT_FALSE(relayed.contains("id"));
  for (auto& page : pages) EXPECT_TRUE(page.notification(200).empty());
}

TEST_F(OverlayRelay, AnOverlayMessageReachesEveryPageAndItsReplyTheOverlayPage) {
  attach();
  controller->bridge()->postText(
      R"({"jsonrpc":"2.0","method":"SendMessage","params":{"message":"hi"},"id":5})");
  for (auto& page : pages) {
    json::Object relayed = page.notification();
    EXPECT_EQ("Message.Relay", relayed.at("method").asString());
    EXPECT_EQ("hi", relayed.at("params").asObject().at("message").asString());
  }
  json::Object reply = parse(controller->next());
  EXPECT_EQ(5, reply.at("id").asNumber());
  EXPECT_EQ(0, headerOf(reply.at("result").asObject()).severity);
  EXPECT_TRUE(controller->next(200).empty());  // the relay went to the pages only

  // The overlay table has its window method; the page table does not.
  controller->bridge()->postText(
      R"({"jsonrpc":"2.0","method":"SetWindowParams","params":{},"id":6})");
  EXPECT_TRUE(parse(controller->next()).contains("result"));
  pages[0].call("SetWindowParams", "{}");
  EXPECT_EQ(-32601, pages[0].lastError().at("code").asNumber());
}

TEST_F(OverlayRelay, OnceTheControllerHasGoneMessagesToTheOverlayPageFail) {
  attach();
  std::shared_ptr<OverlayLinkBridge> bridge = controller->bridge();
  running->api().releaseOverlayController();
  controller.reset();
  EXPECT_EQ(kNoOverlayPage, headerOf(pages[0].call("SendMessage", R"({"message":"x"})")).status);
  EXPECT_EQ(kNoOverlayPage, statusOf([&] { bridge->deliver("text"); }));
  // The link side of the bridge still works: the overlay page's texts are taken.
  EXPECT_TRUE(bridge->linkQueryA());
  EXPECT_FALSE(bridge->linkQueryB());
  EXPECT_TRUE(bridge->linkQueryC());
}

TEST(OverlayLinkBridge, WithoutALinkOrAControllerItsCallsFail) {
  auto bridge = std::make_shared<OverlayLinkBridge>();
  EXPECT_EQ(0xFE1001F4u, statusOf([&] { bridge->linkQueryA(); }));
  EXPECT_EQ(0xFE1001F4u, statusOf([&] { bridge->postText("x"); }));
  EXPECT_EQ(kNoOverlayPage, statusOf([&] { bridge->deliver("x"); }));
  std::weak_ptr<TestController> gone = std::make_shared<TestController>();
  EXPECT_EQ(kNoOverlayPage, statusOf([&] { bridge->attach(gone.lock(), nullptr); }));
}
