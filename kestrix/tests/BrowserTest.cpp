// A real browser drives the server: headless Chromium loads a page that opens the WebSocket
// with the page subprotocols, calls "Init" and shows the answer.
#include "TestSupport.h"

#include "common/MoxConfig.h"
#include "kestrix/ConnClosedSync.h"
#include "kestrix/FrameStreamSession.h"
#include "kestrix/KestrixServer.h"
#include "kestrix/QuorvinAPIJsonWrapper.h"
#include "rpc/SessionWatch.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <fstream>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

uint16_t freePort(const char* address) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  inet_pton(AF_INET, address, &where.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
  socklen_t length = sizeof where;
  getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
  close(fd);
  return ntohs(where.sin_port);
}

pid_t spawn(const std::vector<std::string>& args, const std::string& output) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  pid_t pid = -1;
  posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

void end(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (testclock::waitUntil([&] { return waitpid(pid, nullptr, WNOHANG) == pid; },
                           std::chrono::seconds(5)))
    return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A static file server (python3's http.server) on one address; its request log tells
// what the page reported.
class PageServer {
 public:
  PageServer(const std::string& folder, const char* address)
      : port_(freePort(address)), log_(folder + "/" + address + ".log") {
    pid_ = spawn({"python3", "-m", "http.server", "--bind", address, "--directory", folder,
                  std::to_string(port_)},
                 log_);
    testclock::waitUntil([&] { return listening(address); }, std::chrono::seconds(5));
  }
  ~PageServer() { end(pid_); }
  uint16_t port() const { return port_; }

  // Waits until the log holds one of the texts; returns it, or "" after the time-out.
  std::string waitFor(const std::vector<std::string>& texts, int seconds) {
    std::string found;
    testclock::waitUntil(
        [&] {
          std::ifstream in(log_);
          std::string all((std::istreambuf_iterator<char>(in)), {});
          for (const auto& t : texts)
            if (all.find(t) != std::string::npos) {
              found = t;
              return true;
            }
          return false;
        },
        std::chrono::seconds(seconds), std::chrono::milliseconds(100));
    return found;
  }

 private:
  bool listening(const char* address) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port_);
    inet_pton(AF_INET, address, &where.sin_addr);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    close(fd);
    return ok;
  }
  uint16_t port_;
  std::string log_;
  pid_t pid_ = -1;
};

// Headless Chromium showing one page until it is ended.
class Browser {
 public:
  explicit Browser(const std::string& url)
      : pid_(spawn({"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                    "--disable-background-networking", "--disable-component-update",
                    "--disable-sync", "--no-first-run", "--remote-debugging-port=0",
                    "--user-data-dir=" + testsupport::freshFolder("profile"), url},
                   "/dev/null")) {}
  ~Browser() { end(pid_); }

 private:
  pid_t pid_;
};

// The page calls "Init"; once it has the answer it reports it and asks for "Shutdown",
// which ends its session: the closed-connections synchronizer is signalled.
const char* kPage = R"(<!doctype html>
<html><body><pre id="out">waiting</pre><script>
const out = document.getElementById('out');
const socket = new WebSocket('ws://127.0.0.1:PORT/', ['SvDrm.WebSockets', 'osusername.USER']);
socket.onopen = () => socket.send(JSON.stringify(
    {jsonrpc: '2.0', method: 'Init', params: {initText: '10.1'}, id: 42}));
socket.onmessage = (event) => {
  out.textContent = event.data;
  const answer = JSON.parse(event.data);
  if (answer.id === 42) {
    fetch('/answered?severity=' + answer.result.header.severity);
    socket.send(JSON.stringify({jsonrpc: '2.0', method: 'Shutdown', id: 43}));
  }
};
socket.onerror = () => { out.textContent = 'REFUSED'; fetch('/refused'); };
</script></body></html>
)";

// The page of a WebGL player: after "Init" it reports that it is ready, then reads the header
// of each binary frame packet it receives and reports the picture's size and the payload's.
const char* kFramePage = R"(<!doctype html>
<html><body><script>
const socket = new WebSocket('ws://127.0.0.1:PORT/', ['SvDrm.WebSockets', 'osusername.USER']);
socket.binaryType = 'arraybuffer';
socket.onopen = () => socket.send(JSON.stringify(
    {jsonrpc: '2.0', method: 'Init', params: {initText: '10.1'}, id: 1}));
let reported = false;
socket.onmessage = (event) => {
  if (typeof event.data === 'string') { fetch('/ready'); return; }
  const header = new DataView(event.data);
  if (reported) return;
  reported = true;
  fetch('/frame?header=' + header.getUint32(0) + '&width=' + header.getUint32(16) +
        '&height=' + header.getUint32(20) + '&bytes=' + event.data.byteLength);
};
</script></body></html>
)";

}  // namespace

TEST(Browser, AChromiumPageReceivesTheBinaryFramePackets) {
  if (system("command -v chromium >/dev/null 2>&1") != 0)
    GTEST_FAIL() << "chromium is not installed (scripts/setup.sh installs it)";
  MoxConfig::setActiveBrand("testbrand");
  FaldrinRPC::overrideSessionActive(false);
  auto server = std::make_shared<KestrixServer>();
  std::string brand = "testbrand";
  server->init(0, 0, brand, false);
  FaldrinRPC::overrideSessionActive(std::nullopt);
  uint16_t port = server->server()->transport().listeningPort();
  std::string folder = testsupport::freshFolder("framepage");
  std::string page = kFramePage;
  page.replace(page.find("PORT"), 4, std::to_string(port));
  page.replace(page.find("USER"), 4, expectedUserName());
  std::ofstream(folder + "/page.html") << page;
  {
    PageServer pages(folder, "127.0.0.1");
    Browser browser("http://127.0.0.1:" + std::to_string(pages.port()) + "/page.html");
    ASSERT_EQ("/ready", pages.waitFor({"/ready"}, 90));
    // The first page connection of a new server has the id 1.
    FrameStreamSession::Options options;
    options.rateMeterThread = false;
    FrameStreamSession session(1, 7, true, &*server->server(), options);
    std::vector<uint8_t> picture(320 * 240 * 3 / 2, 128);
    WebGLFrame frame;
    frame.data = picture.data();
    frame.size = static_cast<int32_t>(picture.size());
    frame.width = 320, frame.height = 240, frame.displayWidth = 320;
    frame.frameInterval = webglFrameInterval(25, 1);
    frame.format = FramePixelFormat::yuv;
    // Frames every 20 ms, as a player hands them on, until three have gone (one still in
    // flight holds the next back).
    int sent = 0;
    testclock::waitUntil(
        [&] {
          sent += session.onVideoFrame(frame);
          return sent >= 3;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(20));
    EXPECT_GT(sent, 0);
    const std::string expected =
        "/frame?header=76&width=320&height=240&bytes=" + std::to_string(76 + picture.size());
    EXPECT_EQ(expected, pages.waitFor({expected, "/frame?"}, 60));
  }
  server->terminate();
}

TEST(Browser, ChromiumPageCallsInitAndAForeignOriginIsRefused) {
  if (system("command -v chromium >/dev/null 2>&1") != 0)
    GTEST_FAIL() << "chromium is not installed (scripts/setup.sh installs it)";
  MoxConfig::setActiveBrand("testbrand");
  FaldrinRPC::overrideSessionActive(false);  // the page must name its user
  auto server = std::make_shared<KestrixServer>();
  std::string brand = "testbrand";
  server->init(0, 0, brand, false);
  FaldrinRPC::overrideSessionActive(std::nullopt);
  uint16_t port = server->server()->transport().listeningPort();

  std::string folder = testsupport::freshFolder("page");
  std::string page = kPage;
  page.replace(page.find("PORT"), 4, std::to_string(port));
  page.replace(page.find("USER"), 4, expectedUserName());
  std::ofstream(folder + "/page.html") << page;

  getConnClosedSync()->reset();
  {
    PageServer allowed(folder, "127.0.0.1");
    Browser browser("http://127.0.0.1:" + std::to_string(allowed.port()) + "/page.html");
    EXPECT_EQ("/answered?severity=0", allowed.waitFor({"/answered?severity=0", "/refused"}, 90));
    EXPECT_TRUE(getConnClosedSync()->timedWait(30000));  // the page's "Shutdown" ended its session
  }
  {
    // 127.0.0.2 is loopback too, but not an allowed origin.
    PageServer foreign(folder, "127.0.0.2");
    Browser browser("http://127.0.0.2:" + std::to_string(foreign.port()) + "/page.html");
    EXPECT_EQ("/refused", foreign.waitFor({"/answered", "/refused"}, 90));
  }
  server->terminate();
}
