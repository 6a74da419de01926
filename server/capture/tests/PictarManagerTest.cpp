// The capture client against stand-in capture programs (pictar_ring_writer started by the
// client as its capture program, with a behaviour in PICTAR_FAKE) and against Pictar64 itself
// on a virtual X screen.
#include "FixtureWindows.h"
#include "ManualClock.h"
#include "VirtualScreen.h"
#include "WaitUntil.h"
#include "server/capture/PictarManager.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <thread>

namespace sp = sentrava::platform;
using namespace Pictar;

namespace {

std::string clientFolder() {
  const char* root = std::getenv("SENTRAVA_TEST_ROOT");
  return std::string(root ? root : "/tmp") + "/client";
}

PictarSettings fakeProgram(const std::string& behaviour) {
  PictarSettings settings;
  const char* writer = std::getenv("PICTAR_RING_WRITER");
  settings.program = writer ? writer : "pictar_ring_writer";
  settings.ringFolder = clientFolder();
  settings.extraEnvironment = {"PICTAR_FAKE=" + behaviour};
  return settings;
}

struct Sent {
  uint32_t type;
  uint32_t windows[3];
  bool operator==(const Sent& other) const {
    return type == other.type && std::equal(windows, windows + 3, other.windows);
  }
};

// Runs a capture that will wait for the ring's deadline, and moves the clock past it.
std::shared_ptr<CaptureResult> captureAcrossTheDeadline(PictarManager& manager,
                                                        testclock::ManualClock& clock,
                                                        WindowHandle target) {
  int begun = clock.begun();
  auto pending = std::async(std::launch::async, [&] { return manager.capture(target, nullptr, 0); });
  EXPECT_TRUE(clock.awaitBlocked(begun + 1));
  clock.advance(kRingDeadline);
  return pending.get();
}

// Until the reaper has recorded how a child of the manager ended.
bool endRecorded(const PictarManager& manager, int status) {
  return testclock::waitUntil([&] { return manager.lastExitStatus() == status; });
}

}  // namespace

TEST(PictarManager, SendsTheTargetAndTheExcludedListOnlyWhenTheyChange) {
  std::vector<Sent> sent;
  PictarSettings settings = fakeProgram("plain");
  settings.onSend = [&](const ControlMessage& m) {
    sent.push_back({m.type, {m.windows[0], m.windows[1], m.windows[2]}});
  };
  PictarManager manager(true, settings);
  EXPECT_EQ(0u, manager.serverWindow()) << "the program shows no window";
  const WindowHandle a = 0x400001, x = 0x500001, y = 0x500002, z = 0x500003;
  const Sent capture{kCaptureNow, {0, 0, 0}};
  struct Step {
    std::vector<WindowHandle> excluded;
    std::vector<Sent> expected;
  } steps[] = {
      {{x, y}, {{kTargetWindow, {a, 0, 0}}, {kExcludedWindows, {x, y, 0}}, capture}},
      {{y, x}, {capture}},  // the same set in another order
      {{x, y, z}, {{kExcludedWindows, {x, y, z}}, capture}},
      {{x, y}, {{kExcludedWindows, {x, y, 0}}, capture}},  // fewer again
      {{}, {{kExcludedWindows, {0, 0, 0}}, capture}},
      {{}, {capture}},
  };
  for (const Step& step : steps) {
    sent.clear();
    std::shared_ptr<CaptureResult> frame = manager.capture(a, step.excluded.data(),
                                                           static_cast<int>(step.excluded.size()));
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ(step.expected, sent) << step.excluded.size() << " excluded";
  }

  // Four windows: refused before any excluded list is sent; the stored list stays.
  sent.clear();
  const WindowHandle four[] = {x, y, z, 0x500004};
  try {
    manager.capture(a, four, 4);
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& error) {
    EXPECT_STREQ(kTooManyExcludedText, error.what());
  }
  EXPECT_TRUE(sent.empty());
  sent.clear();
  ASSERT_NE(nullptr, manager.capture(a, nullptr, 0));
  EXPECT_EQ((std::vector<Sent>{capture}), sent);
}

TEST(PictarManager, FramesAreReadInPlaceAndRowPixelsComeFromThePitch) {
  PictarManager manager(true, fakeProgram("wide"));
  std::shared_ptr<CaptureResult> frame = manager.capture(0x400001, nullptr, 0);
  ASSERT_NE(nullptr, frame);
  EXPECT_EQ(3840, frame->getWidth());
  EXPECT_EQ(2, frame->getHeight());
  EXPECT_EQ(3840, frame->getRowPixels()) << "a pitch of 15360 bytes";
  EXPECT_EQ(0, frame->getLeftInset());
  // The first frame's pattern: each pixel names its column and row.
  EXPECT_EQ(0u, frame->getPixels()[0]);
  EXPECT_EQ(1u << 12 | 5u, frame->getPixels()[3840 + 5]);
}

TEST(PictarManager, FiveFailedCapturesEndTheChildByForceAndTheSixthStartsANewOne) {
  testclock::ManualClock clock;
  PictarSettings settings = fakeProgram("late-frames");
  settings.clock = &clock;
  PictarManager manager(true, settings);
  const pid_t first = manager.childProcessId();
  ASSERT_GT(first, 0);
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(nullptr, captureAcrossTheDeadline(manager, clock, 0x400001)) << "capture " << i;
    EXPECT_EQ(i, manager.failureCount());
  }
  EXPECT_EQ(0, manager.childProcessId()) << "stopped by force at the fifth";
  EXPECT_TRUE(endRecorded(manager, kForcedExitCode)) << manager.lastExitStatus();

  // The sixth starts a new child; failing on, it is not stopped again.
  EXPECT_EQ(nullptr, captureAcrossTheDeadline(manager, clock, 0x400001));
  const pid_t second = manager.childProcessId();
  EXPECT_NE(0, second);
  EXPECT_NE(first, second);
  for (int i = 7; i <= 11; ++i) {
    EXPECT_EQ(nullptr, captureAcrossTheDeadline(manager, clock, 0x400001));
    EXPECT_EQ(i, manager.failureCount());
    EXPECT_EQ(second, manager.childProcessId()) << "no second stop before a success";
  }
  // Its seventh request brings a frame: the count starts again.
  EXPECT_NE(nullptr, manager.capture(0x400001, nullptr, 0));
  EXPECT_EQ(0, manager.failureCount());
}

TEST(PictarManager, ForgedHeadersAreRefusedAsFailedCaptures) {
  for (const char* behaviour : {"forged-pitch", "forged-size", "forged-wrap"}) {
    PictarManager manager(true, fakeProgram(behaviour));
    EXPECT_EQ(nullptr, manager.capture(0x400001, nullptr, 0)) << behaviour;
    EXPECT_EQ(1, manager.failureCount()) << behaviour;
    // The refused frame's slot was given back: the next request is written and refused too.
    EXPECT_EQ(nullptr, manager.capture(0x400001, nullptr, 0)) << behaviour;
    EXPECT_EQ(2, manager.failureCount()) << behaviour;
  }
}

TEST(PictarManager, HeaderChecksAreMadeInSixtyFourBits) {
  struct Case {
    FrameHeader header;
    bool fits;
  } cases[] = {
      {{0, 0, 0, 0, 3840, 2160, 15360}, true},             // 28 + 33177600: 4 bytes to spare
      {{0, 0, 0, 0, 3840, 2161, 15360}, false},
      {{0, 0, 0, 0, 1, 1, 4}, true},
      {{0, 0, 0, 0, 10, 10, 39}, false},                    // pitch below 4 × width
      {{0, 0, 0, 0, 0, 10, 40}, false},
      {{0, 0, 0, 0, 10, 0, 40}, false},
      {{0, 0, 0, 0, -10, 10, 40}, false},
      {{-1, 0, 0, 0, 10, 10, 40}, false},
      {{0, 0, 0, -1, 10, 10, 40}, false},
      {{0, 0, 0, 0, 64, 0x01000000, 256}, false},           // 2^32 bytes: 0 in 32 bits
      {{0, 0, 0, 0, 0x40000000, 1, 0x7FFFFFFF}, false},     // 4 × width past 32 bits
      {{0, 0, 0, 0, 1, 0x7FFFFFFF, 0x7FFFFFFF}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.fits, frameHeaderFits(c.header, kSlotSize))
        << c.header.width << "x" << c.header.height << " pitch " << c.header.pitch;
}

class PictarManagerOnScreen : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.started()) << screen_.failure();
    display_ = sp::X11Display::open(screen_.display());
    ASSERT_NE(nullptr, display_);
  }
  x11test::VirtualScreen screen_{320, 240};
  std::unique_ptr<sp::X11Display> display_;
};

TEST_F(PictarManagerOnScreen, AKilledCaptureProgramIsStartedAgainByTheNextCapture) {
  x11test::Pattern pattern = x11test::placePattern(0x77);
  sp::X11Window window = x11test::makeFixtureWindow(*display_, 20, 30, 120, 80, pattern);
  PictarSettings settings;
  const char* pictar = std::getenv("PICTAR64");
  settings.program = pictar ? pictar : "Pictar64";
  settings.extraEnvironment = {screen_.environmentEntry()};  // the ring in the ipc layer's folder
  std::vector<uint32_t> types;
  settings.onSend = [&](const ControlMessage& m) { types.push_back(m.type); };
  PictarManager manager(false, settings);

  auto expectPattern = [&](const std::shared_ptr<CaptureResult>& frame) {
    ASSERT_NE(nullptr, frame);
    ASSERT_EQ(120, frame->getWidth());
    ASSERT_EQ(80, frame->getHeight());
    for (int y = 0; y < 80; y += 7)
      for (int x = 0; x < 120; x += 5)
        ASSERT_EQ(pattern(x, y), frame->getPixels()[y * frame->getRowPixels() + x] & 0xFFFFFF);
  };
  expectPattern(manager.capture(window, nullptr, 0));
  EXPECT_EQ(std::vector<uint32_t>{kTargetWindow}, types);

  const pid_t first = manager.childProcessId();
  ASSERT_GT(first, 0);
  ASSERT_EQ(0, kill(first, SIGKILL));
  ASSERT_TRUE(endRecorded(manager, 128 + SIGKILL)) << manager.lastExitStatus();
  types.clear();
  expectPattern(manager.capture(window, nullptr, 0));
  EXPECT_NE(first, manager.childProcessId());
  EXPECT_EQ(std::vector<uint32_t>{kTargetWindow}, types) << "a new child is told its target";
}
