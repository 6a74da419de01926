// The page port's frames as they are on the wire, read by a raw socket: each text the server
// sends is one unmasked, final text frame with the shortest length form of RFC 6455 (7 bits up
// to 125, 16 bits up to 65535, 64 bits beyond) and the text unchanged; a text that is not UTF-8
// is refused and nothing is sent; a text for every connection reaches each; a received text
// reaches the listener unchanged; and all of this holds as well for texts sent from inside the
// listener's call, on the transport's own thread (a reply to the connection whose text it is,
// to another one, to every one).
#include "TestPage.h"
#include "WaitUntil.h"
#include "rpc/SessionWatch.h"
#include "rpc/WebSocketTransport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using TransportLayer::WebSocketTransport;

class Listener : public TransportLayer::TransportListener {
 public:
  void onOpen(int32_t id) override {
    std::lock_guard lock(mutex);
    opened.push_back(id);
    changed.notify_all();
  }
  void onClose(int32_t) override {}
  void onText(int32_t id, std::string&& text) override {
    std::lock_guard lock(mutex);
    texts.push_back(std::move(text));
    changed.notify_all();
  }
  // Waits (at most ten seconds) until `count` connections have opened; their ids.
  std::vector<int32_t> waitOpened(size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return opened.size() >= count; });
    return opened;
  }
  std::string waitText() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return !texts.empty(); });
    if (texts.empty()) return "(none)";
    std::string text = std::move(texts.front());
    texts.erase(texts.begin());
    return text;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int32_t> opened;
  std::vector<std::string> texts;
};

// A page's socket after the opening handshake; frames are read byte by byte as they arrive.
class RawPage {
 public:
  // receiveBuffer: the socket's receive buffer in bytes (0: the kernel's default).
  explicit RawPage(uint16_t port, int receiveBuffer = 0) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
      ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("no connection");
    const std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Protocol: SvDrm.WebSockets, osusername." +
        expectedUserName() + "\r\n\r\n";
    writeAll(request);
    std::string answer;
    while (answer.find("\r\n\r\n") == std::string::npos) answer += static_cast<char>(byte());
    if (answer.compare(0, 12, "HTTP/1.1 101") != 0) throw std::runtime_error("refused: " + answer);
  }
  ~RawPage() { ::close(socket_); }

  // The next frame's bytes: its header, then its payload.
  struct Frame {
    std::vector<unsigned char> header;
    std::string payload;
  };
  Frame frame() {
    Frame frame;
    frame.header = {byte(), byte()};
    size_t extended = (frame.header[1] & 0x7F) == 126 ? 2 : (frame.header[1] & 0x7F) == 127 ? 8 : 0;
    uint64_t length = frame.header[1] & 0x7F;
    if (extended) length = 0;
    for (size_t i = 0; i < extended; ++i) {
      frame.header.push_back(byte());
      length = length << 8 | frame.header.back();
    }
    frame.payload.resize(length);
    for (size_t at = 0; at < length;) at += bytes(frame.payload.data() + at, length - at);
    return frame;
  }

  // A masked client text frame.
  void sendText(const std::string& text) {
    std::string frame = {static_cast<char>(0x81), static_cast<char>(0x80 | text.size())};
    const char key[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(key, 4);
    for (size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ key[i & 3]);
    writeAll(frame);
  }

 private:
  unsigned char byte() {
    pollfd wait{socket_, POLLIN, 0};
    if (::poll(&wait, 1, 10000) != 1) throw std::runtime_error("nothing arrived");
    unsigned char c;
    bytes(&c, 1);
    return c;
  }
  // Some of the next `most` bytes (at least one), waiting up to 10 s for them.
  size_t bytes(void* into, size_t most) {
    pollfd wait{socket_, POLLIN, 0};
    if (::poll(&wait, 1, 10000) != 1) throw std::runtime_error("nothing arrived");
    const ssize_t n = ::recv(socket_, into, most, 0);
    if (n <= 0) throw std::runtime_error("the connection ended");
    return static_cast<size_t>(n);
  }
  void writeAll(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      sent += static_cast<size_t>(n);
    }
  }
  int socket_ = -1;
};

// The header RFC 6455 gives an unmasked final text frame of `length` bytes.
std::vector<unsigned char> textHeader(uint64_t length) {
  std::vector<unsigned char> header = {0x81};
  if (length <= 125) {
    header.push_back(static_cast<unsigned char>(length));
  } else if (length <= 0xFFFF) {
    header.insert(header.end(), {126, static_cast<unsigned char>(length >> 8),
                                 static_cast<unsigned char>(length)});
  } else {
    header.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8)
      header.push_back(static_cast<unsigned char>(length >> shift));
  }
  return header;
}

class PagePort : public ::testing::Test {
 protected:
  void SetUp() override {
    transport.setPorts("0");
    transport.setSessionActive(true);
    ASSERT_EQ(WebSocketTransport::kDone, transport.start(&listener));
  }
  void TearDown() override { transport.stop(); }

  Listener listener;
  WebSocketTransport transport;
};

// The tests run as root in CI: a child that changes to "nobody" is another local user. It is
// refused whatever it sends, the page subprotocols with this user's name among them; the same
// handshake from a child that stays this user is admitted.
TEST_F(PagePort, AProcessOfAnotherUserIsRefusedWhateverSubprotocolsItSends) {
  ASSERT_EQ(0u, geteuid()) << "this case needs root, to start a process of another user";
  constexpr uid_t kNobody = 65534;
  const uint16_t port = transport.listeningPort();
  const std::vector<std::vector<std::string>> lists = {
      {"SvDrm.WebSockets", "osusername." + expectedUserName()},
      {"osusername." + expectedUserName()},
      {"SvDrm.WebSockets"},
      {}};
  for (const auto& protocols : lists)
    EXPECT_EQ(403, handshakeStatusAsUser(port, kNobody, protocols)) << protocols.size();
  EXPECT_EQ(101, handshakeStatusAsUser(port, geteuid(), lists[0]));
  EXPECT_EQ(1u, listener.waitOpened(1).size());  // only this user's page was reported
}

TEST_F(PagePort, EachTextIsOneUnmaskedFrameWithTheShortestLengthForm) {
  RawPage page(transport.listeningPort());
  const int32_t id = listener.waitOpened(1).at(0);
  std::vector<std::string> texts = {
      "",
      "{}",
      std::string(125, 'a'),
      std::string(126, 'b'),
      std::string(65535, 'c'),
      std::string(65536, 'd'),
      std::string(70001, 'e'),
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",  // UTF-8 beyond ASCII
      "12345678\xc3\xa9"};                          // after a whole ASCII word
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    // Taken (moved) and copied sends give the same frame.
    if (i % 2 == 0)
      EXPECT_EQ(WebSocketTransport::kDone, transport.sendText(id, std::string(text)));
    else
      EXPECT_EQ(WebSocketTransport::kDone, transport.sendText(id, text));
    RawPage::Frame frame = page.frame();
    EXPECT_EQ(textHeader(text.size()), frame.header) << text.size();
    EXPECT_EQ(text, frame.payload) << text.size();
  }
}

TEST_F(PagePort, ATextThatIsNotUtf8IsRefusedAndNothingIsSent) {
  RawPage page(transport.listeningPort());
  const int32_t id = listener.waitOpened(1).at(0);
  for (std::string bad : {std::string("\xff"), std::string("abcdefgh\xc3"),
                          std::string("\xc0\xaf"),                // overlong
                          std::string("\xed\xa0\x80 surrogate"),  // a UTF-16 surrogate
                          std::string("ok \xf4\x90\x80\x80")}) {  // beyond U+10FFFF
    EXPECT_EQ(WebSocketTransport::kFailure, transport.sendText(id, std::string(bad)));
    EXPECT_EQ(WebSocketTransport::kFailure, transport.sendText(-1, bad));
  }
  EXPECT_EQ(WebSocketTransport::kDone, transport.sendText(id, std::string("after")));
  EXPECT_EQ("after", page.frame().payload);  // the first frame the page gets
}

TEST_F(PagePort, ATextForEveryConnectionReachesEachAndOthersGoToTheirOwn) {
  RawPage first(transport.listeningPort());
  listener.waitOpened(1);
  RawPage second(transport.listeningPort());
  const std::vector<int32_t> ids = listener.waitOpened(2);
  ASSERT_EQ(2u, ids.size());
  EXPECT_EQ(WebSocketTransport::kDone, transport.sendText(-1, std::string(300, 'x')));
  for (RawPage* page : {&first, &second}) {
    RawPage::Frame frame = page->frame();
    EXPECT_EQ(textHeader(300), frame.header);
    EXPECT_EQ(std::string(300, 'x'), frame.payload);
  }
  EXPECT_EQ(WebSocketTransport::kDone, transport.sendText(ids[1], std::string("two")));
  EXPECT_EQ(WebSocketTransport::kDone, transport.sendText(ids[0], std::string("one")));
  EXPECT_EQ("one", first.frame().payload);
  EXPECT_EQ("two", second.frame().payload);
  // No connection of that id: nothing to send, as before.
  EXPECT_EQ(WebSocketTransport::kDone, transport.sendText(ids[1] + 100, std::string("none")));
}

// Binary frames come from a thread of their own (the frame stream's) while the loop thread
// writes them. A page that reads nothing fills the socket's buffers; then a frame is dropped
// while two wait (one written, one queued), and once the page has read them the next is sent.
// (The back-pressure read websocketpp's count of buffered bytes without its lock, as the loop
// thread changed it: a data race under ThreadSanitizer.)
TEST_F(PagePort, ABinaryFrameIsDroppedWhileTwoWaitAndSentOnceThePageHasReadThem) {
  RawPage page(transport.listeningPort(), 16 << 10);
  const int32_t id = listener.waitOpened(1).at(0);
  const std::string payload(1 << 20, 'p');
  int sent = 0;
  int result = WebSocketTransport::kDone;
  for (; sent < 200; ++sent) {
    result = transport.sendBinary(id, payload.data(), static_cast<uint32_t>(payload.size()));
    if (result != WebSocketTransport::kDone) break;
  }
  ASSERT_EQ(WebSocketTransport::kDropped, result) << sent << " sent";
  ASSERT_GE(sent, 2);
  for (int i = 0; i < sent; ++i) {
    RawPage::Frame frame = page.frame();
    ASSERT_EQ(0x82, frame.header.at(0)) << i;  // final, binary
    ASSERT_EQ(payload, frame.payload) << i;
  }
  // The last write completes a moment after the page has its bytes.
  const std::string last(100, 'l');
  ASSERT_TRUE(testclock::waitUntil([&] {
    return transport.sendBinary(id, last.data(), static_cast<uint32_t>(last.size())) ==
           WebSocketTransport::kDone;
  }));
  EXPECT_EQ(last, page.frame().payload);

  // Then the page reads as the frames come: what is sent arrives, whole and in order, while
  // the loop thread writes and the sender looks at what waits.
  std::atomic<int> arrived{0};
  std::atomic<bool> whole{true};
  const std::string piece(256 << 10, 'q');
  std::thread reader([&] {
    try {
      for (;;) {
        RawPage::Frame frame = page.frame();
        if (frame.payload == "end") return;
        if (frame.payload != piece) whole = false;
        ++arrived;
      }
    } catch (const std::exception&) {
      whole = false;
    }
  });
  int done = 0;
  for (int i = 0; i < 200; ++i)
    if (transport.sendBinary(id, piece.data(), static_cast<uint32_t>(piece.size())) ==
        WebSocketTransport::kDone)
      ++done;
  const std::string end = "end";
  EXPECT_TRUE(testclock::waitUntil([&] {
    return transport.sendBinary(id, end.data(), static_cast<uint32_t>(end.size())) ==
           WebSocketTransport::kDone;
  }));
  reader.join();
  EXPECT_TRUE(whole.load());
  EXPECT_EQ(done, arrived.load());
  EXPECT_GT(done, 0);
}

// The ids of this process's threads named `name`.
std::vector<std::string> threadsNamed(const std::string& name) {
  std::vector<std::string> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    if (std::getline(comm, text) && text == name) found.push_back(task.path().filename());
  }
  return found;
}

// A profile of the server tells the writing of frames from the decoding by these names: the
// loop thread and its standby carry them while the transport runs, and they go with it.
TEST(PagePortThreads, TheLoopAndItsStandbyAreNamedWhileTheTransportRuns) {
  Listener listener;
  WebSocketTransport transport;
  transport.setPorts("0");
  ASSERT_EQ(WebSocketTransport::kDone, transport.start(&listener));
  // The loop has named itself before start() returns; the standby, which the loop starts,
  // names itself as it begins (until then it carries the name it was started with, the loop's).
  EXPECT_TRUE(testclock::waitUntil([] { return threadsNamed("WsStandby").size() == 1; }));
  EXPECT_EQ(1u, threadsNamed("WsLoop").size());
  transport.stop();
  EXPECT_TRUE(threadsNamed("WsLoop").empty());
  EXPECT_TRUE(threadsNamed("WsStandby").empty());
}

// Sends, from inside onText (on the transport's thread), what the test has queued for the
// connection whose text arrives, and keeps each send's result.
class SendingListener : public Listener {
 public:
  struct Send {
    int32_t to;  // kSender: the connection whose text it is
    std::string text;
  };
  static constexpr int32_t kSender = -2;
  void onText(int32_t id, std::string&& text) override {
    std::vector<Send> sends;
    {
      std::lock_guard lock(mutex);
      sends = std::move(queued);
    }
    std::vector<int> got;
    for (Send& send : sends)
      got.push_back(transport->sendText(send.to == kSender ? id : send.to, std::move(send.text)));
    {
      std::lock_guard lock(mutex);
      results.insert(results.end(), got.begin(), got.end());
    }
    Listener::onText(id, std::move(text));
  }
  WebSocketTransport* transport = nullptr;
  std::vector<Send> queued;  // under mutex
  std::vector<int> results;  // under mutex
};

TEST(PagePortFromItsThread, RepliesAndOtherSendsInsideTheListenersCallGoWhereTheySay) {
  SendingListener listener;
  WebSocketTransport transport;
  listener.transport = &transport;
  transport.setPorts("0");
  transport.setSessionActive(true);
  ASSERT_EQ(WebSocketTransport::kDone, transport.start(&listener));
  {
    RawPage first(transport.listeningPort());
    listener.waitOpened(1);
    RawPage second(transport.listeningPort());
    const std::vector<int32_t> ids = listener.waitOpened(2);
    ASSERT_EQ(2u, ids.size());
    const std::string reply(200, 'r');
    {
      std::lock_guard lock(listener.mutex);
      listener.queued = {{SendingListener::kSender, "\xff"},  // not UTF-8: refused, not sent
                         {SendingListener::kSender, reply},
                         {ids[1], "to the second"},
                         {-1, "to every one"},
                         {ids[1] + 100, "to none"},
                         {SendingListener::kSender, "caf\xc3\xa9"}};
    }
    first.sendText("ask");
    EXPECT_EQ("ask", listener.waitText());
    {
      std::lock_guard lock(listener.mutex);
      EXPECT_EQ((std::vector<int>{WebSocketTransport::kFailure, WebSocketTransport::kDone,
                                  WebSocketTransport::kDone, WebSocketTransport::kDone,
                                  WebSocketTransport::kDone, WebSocketTransport::kDone}),
                listener.results);
      // The second connection's text: the reply goes to it, not to the first.
      listener.queued = {{SendingListener::kSender, "back to the second"}};
    }
    RawPage::Frame frame = first.frame();
    EXPECT_EQ(textHeader(reply.size()), frame.header);
    EXPECT_EQ(reply, frame.payload);
    EXPECT_EQ("to every one", first.frame().payload);
    EXPECT_EQ("caf\xc3\xa9", first.frame().payload);
    EXPECT_EQ("to the second", second.frame().payload);
    EXPECT_EQ("to every one", second.frame().payload);
    second.sendText("ask too");
    EXPECT_EQ("ask too", listener.waitText());
    EXPECT_EQ("back to the second", second.frame().payload);
    EXPECT_EQ(WebSocketTransport::kDone, transport.sendText(ids[0], std::string("last")));
    EXPECT_EQ("last", first.frame().payload);  // nothing else reached the first meanwhile
  }
  transport.stop();
}

TEST_F(PagePort, AReceivedTextReachesTheListenerUnchanged) {
  RawPage page(transport.listeningPort());
  listener.waitOpened(1);
  const std::string text = R"({"jsonrpc":"2.0","method":"Init","id":"caf\u00e9"} )";
  page.sendText(text);
  EXPECT_EQ(text, listener.waitText());
}

}  // namespace
