// The server's link to the HTML engine against a stand-in program (it records its arguments
// and stays; the test plays the engine's channels byte for byte): the start rule, the
// command line, every call's body of the shared table, the waits that end calls and the
// engine, and the engine's own end.
#include "OverlayWireTable.h"

#include "htmlengine/EngineNames.h"
#include "ipc/IPCBlocked.h"
#include "rpc/SessionWatch.h"
#include "server/overlay/HtmlOverlayWin.h"

#include "common/MoxConfig.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

using namespace std::chrono_literals;
using renderer::HtmlOverlayWin;

namespace {

std::string fakeFolder() {
  const char* folder = std::getenv("FAKE_ENGINE_FOLDER");
  return folder ? folder : "";
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Listener : public renderer::HtmlOverlayListener {
 public:
  void sendMessageCallback(const std::string& message) override { note("sendMessageCallback " + message); }
  void onKeyDownEvent(uint32_t key, bool system, bool shift, bool ctrl, bool alt) override {
    note("onKeyDownEvent " + std::to_string(key) + " " + std::to_string(system) + " " +
         std::to_string(shift) + " " + std::to_string(ctrl) + " " + std::to_string(alt));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void note(const std::string& s) {
    std::lock_guard lock(mutex_);
    seen_.push_back(s);
  }
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

// The engine's channels, played by the test: records each call's bytes after the key and
// answers the blocking ones with the table's value (echoing the call's sequence number),
// unless told to stay silent.
class EngineEnd {
 public:
  explicit EngineEnd(const std::string& suffix)
      : receiver_(std::string(htmlengine::kRequestChannelWord) + suffix, nullptr),
        events_(std::string(htmlengine::kEventChannelWord) + suffix, nullptr, 6000, 100) {
    for (const overlaywire::Call& call : overlaywire::serverCalls())
      receiver_.receiver().registerHandler(call.key, std::make_shared<Raw>(*this, call));
    receiver_.connect();
    eventThread_ = std::thread([this] {
      while (events_.connect(1000) == ipc::kQueueTimedOut && !stop_) {
      }
    });
  }
  ~EngineEnd() {
    stop_ = true;
    events_.stop();
    eventThread_.join();
  }
  std::vector<std::pair<std::string, std::string>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void sendEvent(const overlaywire::Call& call) {
    events_.sendWith(call.key, [&](IpcOutputStream& out) { out.write(call.arguments.data(), call.arguments.size()); });
  }
  bool eventsConnected() { return events_.queue().isConnected(); }
  std::atomic<bool> silent{false};

 private:
  class Raw : public ipc::IPCReceiver::Handler {
   public:
    Raw(EngineEnd& end, overlaywire::Call call) : end_(end), call_(std::move(call)) {}
    void dispatch(int, const std::string& key, IpcMessage& slot) override {
      IpcInputStream& in = slot.input();
      size_t used = in.remaining();
      std::string rest(reinterpret_cast<const char*>(in.view(used)), used);
      {
        std::lock_guard lock(end_.mutex_);
        end_.calls_.emplace_back(call_.method, rest);
      }
      bool blocking = key.rfind("void#", 0) != 0 && call_.method != "shutdown";
      if (!blocking || end_.silent || rest.size() < 4) return;
      std::string answer = *call_.value + rest.substr(rest.size() - 4);  // the value, the sequence
      end_.receiver_.sender().sendWith(ipc::returnValueKey(), [&](IpcOutputStream& out) {
        out.write(answer.data(), answer.size());
      });
    }

   private:
    EngineEnd& end_;
    overlaywire::Call call_;
  };

  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> calls_;
  ipc::IPCBlockedReceiver receiver_;
  ipc::IPCSender events_;
  std::atomic<bool> stop_{false};
  std::thread eventThread_;
};

// Calls to an engine end that answers get a wait long enough for a loaded machine; the silent
// case shortens it itself.
renderer::HtmlOverlaySettings shortSettings() {
  renderer::HtmlOverlaySettings s;
  s.programFolder = fakeFolder();
  s.callTimeoutMs = 10000;
  s.shutdownWaitMs = 300;
  s.connectWaitMs = 10000;
  return s;
}

struct Record {
  Record() : path(testing::TempDir() + "/fake-engine-" + std::to_string(getpid()) + ".txt") {
    std::filesystem::remove(path);
    setenv("FAKE_ENGINE_RECORD", path.c_str(), 1);
  }
  ~Record() { std::filesystem::remove(path); }
  std::string path;
};

}  // namespace

TEST(HtmlOverlayWin, DefaultWaitsAreTheDesignedOnes) {
  renderer::HtmlOverlaySettings s = renderer::HtmlOverlaySettings::fromConfig();
  EXPECT_EQ(2000u, s.callTimeoutMs);
  EXPECT_EQ(ipc::IPCBlockedSender::kCallTimeoutMs, s.callTimeoutMs);
  EXPECT_EQ(10000u, s.shutdownWaitMs);
  EXPECT_EQ(10000u, s.connectWaitMs);
}

TEST(HtmlOverlayWin, TheTableOfCallsAgainstTheStandInEngine) {
  ASSERT_TRUE(std::filesystem::exists(fakeFolder() + "/" + std::string(htmlengine::kProgramName)));
  Record record;
  MoxConfig::setActiveBrand("testbrand");
  auto listener = std::make_shared<Listener>();
  auto link = std::make_shared<HtmlOverlayWin>(0, 4242, listener, shortSettings());
  // The channel suffix: the user's prefix and a random nonce of this link.
  EXPECT_EQ(0u, link->channelSuffix().find(userObjectPrefix()));
  EXPECT_EQ(userObjectPrefix().size() + 16, link->channelSuffix().size());
  EXPECT_NE(link->channelSuffix(), HtmlOverlayWin(0, 0, listener, shortSettings()).channelSuffix());

  // The blank address starts nothing and sends nothing.
  link->setUrl(std::string(htmlengine::kFirstPageAddress));
  EXPECT_FALSE(link->isRunning());
  EXPECT_FALSE(std::filesystem::exists(record.path));
  EXPECT_EQ(0u, link->getHwnd());
  EXPECT_FALSE(link->setWindowRect(1, 2, 3, 4, 0, 0));

  EngineEnd engine(link->channelSuffix());
  link->setUrl("http://127.0.0.1:8/page");
  ASSERT_TRUE(link->isRunning());
  EXPECT_EQ(0x00A0B0C1u, link->engineWindow());
  std::vector<std::string> argv = readLines(record.path);
  ASSERT_EQ(5u, argv.size());
  EXPECT_EQ(fakeFolder() + "/" + std::string(htmlengine::kProgramName), argv[0]);
  EXPECT_EQ("--brand=testbrand", argv[1]);
  EXPECT_EQ("--owner-window=4242", argv[2]);
  EXPECT_EQ("--channel-suffix=" + link->channelSuffix(), argv[3]);
  EXPECT_EQ("parent=" + std::to_string(getpid()), argv[4]);

  // A second address goes without a second start.
  link->setUrl("http://127.0.0.1:8/page");
  EXPECT_EQ(5u, readLines(record.path).size());

  EXPECT_EQ(0x00A0B0C1u, link->getHwnd());
  link->showWindow();
  link->hideWindow();
  EXPECT_TRUE(link->setWindowRect(10, 20, 110, 220, 0xFFFFFFFF, 0x10));
  link->callScript(R"({"a":1})");
  link->setFocus();
  link->setBrowserHwnd(0x1234);
  link->setAttachedMode(true, 0x5678);
  pid_t pid = link->enginePid();
  EXPECT_TRUE(link->shutdownEngine());  // the stand-in stays: killed after the wait
  EXPECT_FALSE(link->isRunning());
  EXPECT_EQ(HtmlOverlayWin::kForcedExitCode, link->lastExitStatus());
  EXPECT_NE(0, kill(pid, 0));  // gone (and reaped)

  // What the engine's end received: getHwnd and setUrl of the start, setUrl again, then the
  // table in its order; blocking calls carry their 4-byte sequence number, the others none.
  auto calls = engine.calls();
  std::vector<overlaywire::Call> table = overlaywire::serverCalls();
  std::vector<overlaywire::Call> expected = {table[0], table[1], table[1]};
  for (const overlaywire::Call& c : table)
    if (c.method != "setUrl") expected.push_back(c);
  ASSERT_EQ(expected.size(), calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(expected[i].method, calls[i].first) << i;
    bool blocking = expected[i].value.has_value();
    EXPECT_EQ(expected[i].arguments.size() + (blocking ? 4 : 0), calls[i].second.size()) << expected[i].method;
    EXPECT_EQ(expected[i].arguments, calls[i].second.substr(0, expected[i].arguments.size()))
        << expected[i].method;
  }
}

TEST(HtmlOverlayWin, EventsReachTheListenerAndAGoneListenerRaisesOnTheReceiverThread) {
  Record record;
  auto listener = std::make_shared<Listener>();
  auto link = std::make_shared<HtmlOverlayWin>(0, 0, listener, shortSettings());
  EngineEnd engine(link->channelSuffix());
  link->setUrl("http://127.0.0.1:8/");
  ASSERT_TRUE(link->isRunning());
  ASSERT_TRUE(testclock::waitUntil([&] { return engine.eventsConnected(); }, 10000ms));
  std::vector<overlaywire::Call> events = overlaywire::engineCalls();
  for (const overlaywire::Call& call : events) engine.sendEvent(call);
  ASSERT_TRUE(testclock::waitUntil([&] { return listener->seen().size() == events.size(); }, 5000ms));
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].decoded, listener->seen()[i]);

  listener.reset();
  try {
    link->sendMessageCallback("late");
    ADD_FAILURE() << "no exception";
  } catch (const orbel::mox::util::MoxStatusExceptionWrapper& error) {
    EXPECT_EQ(orbel::mox::util::MoxStatusVal(3, 16, 1049076), error.getStatus().first);
  }
  engine.sendEvent(events[0]);  // raises on the receiver thread, which goes on
  EXPECT_EQ(0x00A0B0C1u, link->getHwnd());
  EXPECT_TRUE(link->isRunning());
}

TEST(HtmlOverlayWin, SilentHungGoneAndAbsentEngines) {
  Record record;
  auto listener = std::make_shared<Listener>();
  // Silent: getHwnd gives 0 when the call wait ends.
  {
    renderer::HtmlOverlaySettings silentWait = shortSettings();
    silentWait.callTimeoutMs = 300;
    auto link = std::make_shared<HtmlOverlayWin>(0, 0, listener, silentWait);
    EngineEnd engine(link->channelSuffix());
    engine.silent = true;
    link->setUrl("http://127.0.0.1:8/");
    ASSERT_TRUE(link->isRunning());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0u, link->getHwnd());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);

    // Gone by itself: not running, and the next address starts it again.
    pid_t first = link->enginePid();
    kill(first, SIGTERM);
    ASSERT_TRUE(testclock::waitUntil([&] { return !link->isRunning(); }, 10000ms));
    EXPECT_EQ(128 + SIGTERM, link->lastExitStatus());
    EXPECT_EQ(0u, link->getHwnd());  // no channel
    link->setUrl("http://127.0.0.1:8/");
    EXPECT_TRUE(link->isRunning());
    EXPECT_NE(first, link->enginePid());
    EXPECT_EQ(10u, readLines(record.path).size());  // two starts
  }  // destroyed while running: shutdown, the wait, the kill
  // Absent: an engine that never opens its side ends the connect at its bound and is ended.
  renderer::HtmlOverlaySettings s = shortSettings();
  s.connectWaitMs = 300;
  auto link = std::make_shared<HtmlOverlayWin>(0, 0, listener, s);
  auto start = std::chrono::steady_clock::now();
  link->setUrl("http://127.0.0.1:8/");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5000ms);
  EXPECT_FALSE(link->isRunning());
  EXPECT_EQ(HtmlOverlayWin::kForcedExitCode, link->lastExitStatus());
  EXPECT_EQ(0u, link->getHwnd());
}
