// A real browser drives the server: headless Chromium loads a page that opens the WebSocket
// with the page subprotocols, calls "Init" and shows the answer.
#include "TestSupport.h"

#include "common/MoxConfig.h"
#include "kestrix/KestrixServer.h"
#include "kestrix/QuorvinAPIJsonWrapper.h"
#include "rpc/SessionWatch.h"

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

// A static file server (python3's http.server) on one address, ended with the test.
class PageServer {
 public:
  PageServer(const std::string& folder, const char* address) : port_(freePort(address)) {
    std::string port = std::to_string(port_);
    const char* argv[] = {"python3", "-m", "http.server", "--bind", address, "--directory",
                          folder.c_str(), port.c_str(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnp(&pid_, "python3", &quiet, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&quiet);
    for (int i = 0; i < 100 && !listening(address); ++i) usleep(50000);
  }
  ~PageServer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  uint16_t port() const { return port_; }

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
  pid_t pid_ = -1;
};

// The page's DOM after it has had its time, as headless Chromium prints it.
std::string loadInChromium(const std::string& url, const std::string& profile) {
  std::string command = "chromium --headless --no-sandbox --disable-gpu --disable-background-networking"
                        " --disable-component-update --disable-sync --no-first-run --user-data-dir=" +
                        profile + " --virtual-time-budget=4000 --dump-dom '" + url + "' 2>/dev/null";
  std::string dom;
  if (FILE* out = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (size_t got = fread(buffer, 1, sizeof buffer, out)) dom.append(buffer, got);
    pclose(out);
  }
  return dom;
}

const char* kPage = R"(<!doctype html>
<html><body><pre id="out">waiting</pre><script>
const out = document.getElementById('out');
const socket = new WebSocket('ws://127.0.0.1:PORT/', ['SvDrm.WebSockets', 'osusername.USER']);
socket.onopen = () => socket.send(JSON.stringify(
    {jsonrpc: '2.0', method: 'Init', params: {initText: 'page'}, id: 42}));
socket.onmessage = (event) => { out.textContent = 'ANSWER ' + event.data; };
socket.onerror = () => { out.textContent = 'REFUSED'; };
</script></body></html>
)";

}  // namespace

TEST(Browser, ChromiumPageCallsInitAndAForeignOriginIsRefused) {
  if (system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "chromium is not installed";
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

  {
    PageServer allowed(folder, "127.0.0.1");
    std::string dom = loadInChromium("http://127.0.0.1:" + std::to_string(allowed.port()) + "/page.html",
                                     testsupport::freshFolder("profile"));
    EXPECT_NE(std::string::npos, dom.find("ANSWER {\"jsonrpc\":\"2.0\",\"result\":{\"header\":{\"severity\":0"))
        << dom;
    EXPECT_NE(std::string::npos, dom.find("\"id\":42}")) << dom;
  }
  {
    // 127.0.0.2 is loopback too, but not an allowed origin.
    PageServer foreign(folder, "127.0.0.2");
    std::string dom = loadInChromium("http://127.0.0.2:" + std::to_string(foreign.port()) + "/page.html",
                                     testsupport::freshFolder("profile"));
    EXPECT_NE(std::string::npos, dom.find("REFUSED")) << dom;
  }
  server->terminate();
}
