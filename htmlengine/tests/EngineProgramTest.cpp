// The engine program as the server starts it: three switches, the server's pid in the
// environment, headless Chromium on the pipe (no TCP port), its profile folder, the sandbox
// rule, and its ends (the server's exit, the window's close, a refused brand).
#include "PageServer.h"
#include "TestSupport.h"
#include "VirtualScreen.h"

#include "htmlengine/EngineNames.h"
#include "platform/X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>

using namespace std::chrono_literals;
namespace sp = sentrava::platform;

namespace {

const char kBrand[] = "EngineTest";

std::string engineProgram() {
  const char* path = std::getenv("HTML_ENGINE");
  return path ? path : "";
}

std::string userDataRoot() {
  return std::string(std::getenv("XDG_DATA_HOME")) + "/sentrava/LocalLow/Arvenco/Sentrava";
}

// Logs of the engine's group on its standard output.
void configureLogs() {
  std::string folder = userDataRoot() + "/" + kBrand;
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/sentrava.props") << "HtmlOverlay.log.stdout=true\nHtmlOverlay.log.mask=255\ncef.log.stdout=true\ncef.log.mask=255\n";
}

// A process of /proc may end while it is read (Chromium's helpers come and go): the read then
// fails with ESRCH, which a stream iterator throws; readFile gives what it read.
pid_t parentOf(pid_t pid) {
  std::string text = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  char state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// The process and all its descendants.
std::set<pid_t> processTree(pid_t root) {
  std::set<pid_t> tree{root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      pid_t pid = std::atoi(entry.path().filename().c_str());
      if (pid > 0 && !tree.count(pid) && tree.count(parentOf(pid))) grew = tree.insert(pid).second;
    }
  }
  return tree;
}

std::string commandLineOf(pid_t pid) {
  std::string text = testsupport::readFile("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

pid_t chromiumOf(pid_t engine) {
  for (pid_t pid : processTree(engine))
    if (pid != engine && commandLineOf(pid).find("--remote-debugging-pipe") != std::string::npos)
      return pid;
  return 0;
}

// The inodes of every listening TCP socket of the machine.
std::set<std::string> listeningInodes() {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);
    while (std::getline(file, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == "0A") inodes.insert(inode);
    }
  }
  return inodes;
}

// The socket inodes the processes hold.
std::set<std::string> socketsHeld(const std::set<pid_t>& pids) {
  std::set<std::string> inodes;
  for (pid_t pid : pids) {
    std::error_code error;
    // Stepped with the error code too: the process may end while its table is read.
    for (std::filesystem::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && fd != end; fd.increment(error)) {
      std::error_code gone;  // a descriptor closed since the listing
      std::string target = std::filesystem::read_symlink(fd->path(), gone).string();
      if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  return inodes;
}

sp::X11Window findWindowOfClass(Display* display, const std::string& wanted) {
  ::Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  sp::X11Window found = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XClassHint hint{};
    if (XGetClassHint(display, children[i], &hint)) {
      if (hint.res_class && wanted == hint.res_class) found = static_cast<sp::X11Window>(children[i]);
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
  }
  XFree(children);
  return found;
}

std::vector<std::string> engineArguments(const std::string& suffix) {
  return {engineProgram(), "--" + std::string(htmlengine::kBrandSwitch) + "=" + kBrand,
          "--" + std::string(htmlengine::kOwnerWindowSwitch) + "=0",
          "--" + std::string(htmlengine::kChannelSuffixSwitch) + "=" + suffix};
}

}  // namespace

TEST(EngineProgram, RunsChromiumOnThePipeInItsProfileAndEndsWithTheServer) {
  configureLogs();
  sp::ChildProcess server;
  ASSERT_TRUE(server.start({"/bin/sleep", "60"}));
  sp::ChildProcess engine;
  ASSERT_TRUE(engine.start(engineArguments("t1"), {"SENTRAVA_PARENT_PID=" + std::to_string(server.pid())}));
  pid_t chromium = 0;
  ASSERT_TRUE(testclock::waitUntil([&] { return (chromium = chromiumOf(engine.pid())) != 0; }, 20000ms, 20ms));
  // The child is found as soon as it exists; the browser's own command line comes once the
  // system's start script has handed over to it.
  std::string line;
  EXPECT_TRUE(testclock::waitUntil(
      [&] {
        line = commandLineOf(chromium);
        return line.find("--headless") != std::string::npos;
      },
      10000ms, 20ms))
      << line;
  std::string profile = userDataRoot() + "/" + kBrand + "/localStorage/";
  EXPECT_NE(std::string::npos, line.find("--user-data-dir=" + profile)) << line;
  EXPECT_EQ(geteuid() == 0, line.find("--no-sandbox") != std::string::npos) << line;
  EXPECT_TRUE(testclock::waitUntil([&] { return std::filesystem::is_directory(profile); }, 10000ms, 20ms));
  // Give Chromium's helpers the time to start, then look at every socket of the tree.
  std::string sandboxLine;
  for (int i = 0; i < 400 && sandboxLine.empty(); ++i) {
    std::string log = engine.readLine(50);
    if (log.find("sandbox") != std::string::npos) sandboxLine = log;
  }
  if (geteuid() == 0) EXPECT_NE(std::string::npos, sandboxLine.find("--no-sandbox")) << sandboxLine;
  std::set<std::string> listening = listeningInodes(), held = socketsHeld(processTree(engine.pid()));
  for (const std::string& inode : held) EXPECT_EQ(0u, listening.count(inode)) << "listening socket " << inode;
  EXPECT_EQ(-1, engine.wait(0));  // still running
  server.kill(SIGKILL);
  server.wait(5000);
  int code = engine.wait(15000);
  std::string rest;
  if (code != 0)
    for (std::string l; !(l = engine.readLine(100)).empty();) rest += l + "\n";
  EXPECT_EQ(0, code) << rest;
}

namespace {

void sendClose(Display* d, sp::X11Window window) {
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = window;
  close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  XSendEvent(d, window, False, NoEventMask, &close);
  XSync(d, False);
}

std::string restOf(sp::ChildProcess& engine) {
  std::string rest;
  for (std::string l; !(l = engine.readLine(100)).empty();) rest += l + "\n";
  return rest;
}

}  // namespace

// Without a server's pid the engine stays; closing its window closes the main browser and
// ends it with 0, also when the close comes before the browser exists.
TEST(EngineProgram, WithoutAServerStaysUntilItsWindowIsClosed) {
  configureLogs();
  x11test::VirtualScreen screen(1600, 1000);
  ASSERT_TRUE(screen.started()) << screen.failure();
  auto display = sp::X11Display::open(screen.display());
  ASSERT_TRUE(display);
  Display* d = display->get();
  for (bool early : {false, true}) {
    sp::ChildProcess engine;
    ASSERT_TRUE(engine.start(engineArguments(early ? "t3" : "t2"),
                             {screen.environmentEntry(), "SENTRAVA_PARENT_PID=0"}));
    sp::X11Window window = 0;
    ASSERT_TRUE(testclock::waitUntil([&] {
      return (window = findWindowOfClass(d, std::string(htmlengine::kWindowClassName))) != 0;
    }, 20000ms, 5ms));
    if (!early) {
      ASSERT_TRUE(testclock::waitUntil([&] { return chromiumOf(engine.pid()) != 0; }, 20000ms, 20ms));
      EXPECT_EQ(-1, engine.wait(300));  // no server to watch: it stays
    }
    sendClose(d, window);
    int code = engine.wait(15000);
    EXPECT_EQ(0, code) << (early ? "closed early\n" : "") << (code != 0 ? restOf(engine) : "");
  }
}

TEST(EngineProgram, ARefusedBrandEndsItAtOnce) {
  sp::ChildProcess engine;
  ASSERT_TRUE(engine.start({engineProgram(), "--brand=../elsewhere"}));
  EXPECT_EQ(1, engine.wait(10000));
}
