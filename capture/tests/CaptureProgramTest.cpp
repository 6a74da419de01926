// Pictar64 itself on a virtual X screen with no window manager: this test is its parent (the
// server's side of the ring and the channel) and draws the windows it captures.
#include "ChildProcess.h"
#include "FixtureWindows.h"
#include "VirtualScreen.h"
#include "capture/PictarIPC.h"
#include "platform/Spawn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

namespace sp = sentrava::platform;
using namespace Pictar;

namespace {

std::string programFolder() {
  const char* root = std::getenv("SENTRAVA_TEST_ROOT");
  return std::string(root ? root : "/tmp") + "/program";
}

std::string pictarPath() {
  const char* path = std::getenv("PICTAR64");
  return path ? path : "Pictar64";
}

FrameHeader headerOf(const IPCQueueItem& item) {
  FrameHeader header;
  std::memcpy(&header, item.slot(), sizeof header);
  return header;
}

// Whether the frame's pixels are the pattern's from (x0, y0) on (the fourth byte aside).
bool framePixelsArePattern(const IPCQueueItem& item, const x11test::Pattern& pattern, int x0,
                           int y0) {
  FrameHeader header = headerOf(item);
  const uint8_t* pixels = item.slot() + kFrameHeaderBytes;
  for (int y = 0; y < header.height; ++y)
    for (int x = 0; x < header.width; ++x) {
      uint32_t value;
      std::memcpy(&value, pixels + static_cast<size_t>(y) * header.pitch + x * 4, 4);
      if ((value & 0xFFFFFF) != pattern(x0 + x, y0 + y)) return false;
    }
  return header.width > 0 && header.height > 0;
}

class CaptureProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.started()) << screen_.failure();
    display_ = sp::X11Display::open(screen_.display());
    ASSERT_NE(nullptr, display_);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      sp::waitForChild(pid_, 10000);
    }
  }

  // Starts Pictar64 on a new ring and waits for its hello.
  void start(bool sync) {
    ring_ = std::make_unique<IPC>(true, sync, programFolder());
    ASSERT_EQ(0, ring_->create(sync ? 1 : 2));
    sp::SpawnRequest request;
    request.program = pictarPath();
    if (sync) request.arguments = {"-sync"};
    request.handOver = {{ring_->childChannel(), 3}};
    request.extraEnvironment = {std::string(kRingFolderVariable) + "=" + programFolder(),
                                std::string(sp::kControlChannelVariable) + "=3",
                                screen_.environmentEntry()};
    ASSERT_EQ(0, sp::spawnProcess(request, pid_));
    ring_->closeChildChannel();
    ASSERT_EQ(0, ring_->waitForChild(pid_));
  }
  void target(sp::X11Window window) {
    uint32_t result = 0;
    ASSERT_EQ(0, ring_->sendMessage({kTargetWindow, 4, {window, 0, 0}}, 2000, &result));
    ASSERT_EQ(1u, result);
  }
  int32_t committed() { return std::atomic_ref<int32_t>(ring_->header()->count).load(); }

  x11test::VirtualScreen screen_{640, 480};
  std::unique_ptr<sp::X11Display> display_;
  std::unique_ptr<IPC> ring_;
  pid_t pid_ = 0;
};

}  // namespace

TEST_F(CaptureProgramTest, ACoveredTargetIsCapturedWithoutItsCover) {
  x11test::Pattern pattern = x11test::placePattern(0x21);
  sp::X11Window window = x11test::makeFixtureWindow(*display_, 50, 40, 200, 150, pattern);
  x11test::makeFixtureWindow(*display_, 100, 80, 100, 100, x11test::solidPattern(0xFF00FF));
  start(false);
  target(window);
  for (int frame = 0; frame < 2; ++frame) {
    std::shared_ptr<IPCQueueItem> item = ring_->nextFrame();
    FrameHeader header = headerOf(*item);
    EXPECT_EQ(0, header.leftInset);
    EXPECT_EQ(0, header.topInset);
    EXPECT_EQ(0, header.rightInset);
    EXPECT_EQ(0, header.bottomInset);
    EXPECT_EQ(200, header.width);
    EXPECT_EQ(150, header.height);
    EXPECT_GE(header.pitch, 800);
    EXPECT_TRUE(framePixelsArePattern(*item, pattern, 0, 0)) << "frame " << frame;
  }
}

TEST_F(CaptureProgramTest, ATargetPartlyOffTheScreenGivesItsInsetAndANarrowerFrame) {
  x11test::Pattern right = x11test::placePattern(0x31);
  x11test::Pattern left = x11test::placePattern(0x32);
  sp::X11Window offRight = x11test::makeFixtureWindow(*display_, 540, 100, 200, 50, right);
  sp::X11Window offLeft = x11test::makeFixtureWindow(*display_, -80, 300, 120, 60, left);
  start(false);
  target(offRight);
  {
    std::shared_ptr<IPCQueueItem> item = ring_->nextFrame();
    FrameHeader header = headerOf(*item);
    EXPECT_EQ(100, header.rightInset);
    EXPECT_EQ(0, header.leftInset);
    EXPECT_EQ(100, header.width);
    EXPECT_EQ(50, header.height);
    EXPECT_TRUE(framePixelsArePattern(*item, right, 0, 0));
  }
  target(offLeft);
  ring_->discardFrames();  // frames of the first target may be waiting
  for (;;) {
    std::shared_ptr<IPCQueueItem> item = ring_->nextFrame();
    FrameHeader header = headerOf(*item);
    if (header.width == 100 && header.height == 50) continue;  // the first target's
    EXPECT_EQ(80, header.leftInset);
    EXPECT_EQ(0, header.rightInset);
    EXPECT_EQ(40, header.width);
    EXPECT_EQ(60, header.height);
    EXPECT_TRUE(framePixelsArePattern(*item, left, 80, 0));
    break;
  }
}

TEST_F(CaptureProgramTest, InSyncModeFramesComeOnlyOnRequest) {
  x11test::Pattern pattern = x11test::placePattern(0x41);
  sp::X11Window window = x11test::makeFixtureWindow(*display_, 10, 10, 64, 48, pattern);
  start(true);
  target(window);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, ring_->sendMessage({kPing, 0, {0, 0, 0}}, 2000));
  EXPECT_EQ(0, committed()) << "no timer runs in sync mode";
  for (int request = 0; request < 2; ++request) {
    ring_->discardFrames();
    ASSERT_EQ(0, ring_->sendMessage({kCaptureNow, 0, {0, 0, 0}}, 2000));
    EXPECT_EQ(1, committed()) << "one frame for one request";
    std::shared_ptr<IPCQueueItem> item = ring_->nextFrame();
    EXPECT_TRUE(framePixelsArePattern(*item, pattern, 0, 0));
    item->release();
    ASSERT_EQ(0, ring_->sendMessage({kPing, 0, {0, 0, 0}}, 2000));
    EXPECT_EQ(0, committed());
  }
}

TEST_F(CaptureProgramTest, ACloseMessageEndsItWithZero) {
  start(true);
  EXPECT_EQ(0, ring_->requestClose());
  EXPECT_EQ(0, sp::waitForChild(pid_, 10000));
  pid_ = 0;
}

// The parent is a process of its own here (pictar_ring_writer's "parent"); this test adopts
// the orphaned capture program to read how it ended.
TEST_F(CaptureProgramTest, ItEndsWith99SoonAfterItsParent) {
  ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
  sp::ChildProcess parent;
  const char* writer = std::getenv("PICTAR_RING_WRITER");
  ASSERT_NE(nullptr, writer);
  ASSERT_TRUE(parent.start({writer, "parent", pictarPath()},
                           {std::string(kRingFolderVariable) + "=" + programFolder(),
                            screen_.environmentEntry()}));
  std::string line = parent.readLine(20000);
  ASSERT_EQ(0u, line.rfind("child ", 0)) << line;
  pid_t child = std::atoi(line.c_str() + 6);
  auto killed = std::chrono::steady_clock::now();
  parent.kill(SIGKILL);
  EXPECT_EQ(128 + SIGKILL, parent.wait(10000));
  EXPECT_EQ(99, sp::waitForChild(child, 10000));
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                    killed);
  RecordProperty("parent_to_child_end_ms", static_cast<int>(took.count()));
  std::printf("the capture program ended %lld ms after its parent\n",
              static_cast<long long>(took.count()));
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}
