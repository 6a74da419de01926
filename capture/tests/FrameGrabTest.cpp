// The frame grab writing into a ring that this process also reads: the child's side opens the
// parent's file as the capture program would.
#include "ManualClock.h"
#include "capture/PictarIPC.h"
#include "platform/Spawn.h"
#include "program/CaptureProgram.h"
#include "program/FrameGrab.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace sp = sentrava::platform;
using namespace Pictar;

namespace {

std::string grabFolder() {
  const char* root = std::getenv("SENTRAVA_TEST_ROOT");
  return std::string(root ? root : "/tmp") + "/grab";
}

int32_t countOf(IPC& ring) { return std::atomic_ref<int32_t>(ring.header()->count).load(); }

class FrameGrabTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv(sp::kParentProcessVariable, std::to_string(getpid()).c_str(), 1);
    ASSERT_EQ(0, parent_.create(2));
    // The child's side takes the parent's id from the environment when it is made.
    child_ = std::make_shared<IPC>(false, false, grabFolder(), &clock_);
    ASSERT_EQ(0, child_->open());
    grab_.setRing(child_);
  }
  void TearDown() override { unsetenv(sp::kParentProcessVariable); }

  testclock::ManualClock clock_;
  IPC parent_{true, false, grabFolder()};
  std::shared_ptr<IPC> child_;
  int failures_ = 0;
  FrameGrab grab_{[this] { ++failures_; }};
};

}  // namespace

TEST(FrameChunks, SevenHeaderWordsThenThePixels) {
  FrameHeader header{1, 2, 3, 4, 5, 6, 20};
  uint8_t pixels[120];
  std::vector<FrameChunk> chunks = frameChunks(header, pixels);
  ASSERT_EQ(8u, chunks.size());
  const int32_t words[7] = {1, 2, 3, 4, 5, 6, 20};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(4, chunks[i].size);
    EXPECT_EQ(words[i], *static_cast<const int32_t*>(chunks[i].data));
  }
  EXPECT_EQ(120, chunks[7].size);
  EXPECT_EQ(pixels, chunks[7].data);
  FrameHeader huge{0, 0, 0, 0, 1, 100000, 100000};
  EXPECT_EQ(INT32_MAX, frameChunks(huge, pixels)[7].size) << "no slot takes it";
}

TEST_F(FrameGrabTest, OneFramePerArmAndANullPictureKeepsItArmed) {
  std::vector<uint8_t> pixels(16 * 8 * 4, 0x3C);
  GrabSurface surface{16, 8, 64, pixels.data()};
  EXPECT_FALSE(grab_.take(&surface)) << "not armed: nothing";
  grab_.arm({1, 2, 3, 4});
  EXPECT_FALSE(grab_.take(nullptr));
  EXPECT_TRUE(grab_.armed()) << "no picture keeps it armed";
  EXPECT_TRUE(grab_.take(&surface));
  EXPECT_FALSE(grab_.armed());
  EXPECT_FALSE(grab_.take(&surface)) << "a second picture after one tick writes nothing";
  EXPECT_EQ(1, countOf(parent_));

  std::shared_ptr<IPCQueueItem> item = parent_.nextFrame();
  FrameHeader header;
  std::memcpy(&header, item->slot(), sizeof header);
  EXPECT_EQ(1, header.leftInset);
  EXPECT_EQ(2, header.topInset);
  EXPECT_EQ(3, header.rightInset);
  EXPECT_EQ(4, header.bottomInset);
  EXPECT_EQ(16, header.width);
  EXPECT_EQ(8, header.height);
  EXPECT_EQ(64, header.pitch);
  EXPECT_EQ(0, std::memcmp(pixels.data(), item->slot() + kFrameHeaderBytes, pixels.size()));
}

TEST_F(FrameGrabTest, APictureOfNoSizeDisarmsWithoutAFrame) {
  for (GrabSurface empty : {GrabSurface{0, 10, 0, nullptr}, GrabSurface{10, 0, 40, nullptr}}) {
    grab_.arm({});
    EXPECT_FALSE(grab_.take(&empty));
    EXPECT_FALSE(grab_.armed());
  }
  EXPECT_EQ(0, countOf(parent_));
}

TEST_F(FrameGrabTest, AFullSizePictureFitsAndALargerPitchIsDroppedAndTheProgramGoesOn) {
  std::vector<uint8_t> pixels(15364u * 2160u, 0x11);
  GrabSurface fits{3840, 2160, 15360, pixels.data()};
  grab_.arm({});
  EXPECT_TRUE(grab_.take(&fits));
  GrabSurface wider{3840, 2160, 15364, pixels.data()};
  grab_.arm({});
  EXPECT_FALSE(grab_.take(&wider));
  EXPECT_FALSE(grab_.armed());
  EXPECT_EQ(1, countOf(parent_));
  EXPECT_EQ(0, failures_);
}

TEST_F(FrameGrabTest, ARingThatFailsEndsTheProgram) {
  std::vector<uint8_t> pixels(64, 0);
  GrabSurface surface{4, 4, 16, pixels.data()};
  for (int i = 0; i < 2; ++i) {  // both slots full, nobody reading
    grab_.arm({});
    ASSERT_TRUE(grab_.take(&surface));
  }
  grab_.arm({});
  std::thread writing([&] { grab_.take(&surface); });
  ASSERT_TRUE(clock_.awaitBlocked(1));
  clock_.advance(kRingDeadline);
  writing.join();
  EXPECT_EQ(1, failures_) << "notFull.timed_wait timeout ends it";
  EXPECT_EQ(kRingFailureExitCode, 99);
}

TEST(CaptureProgramArguments, OnlyAFirstArgumentBeginningWithSyncSelectsSyncMode) {
  struct Case {
    std::vector<const char*> argv;
    bool sync;
  } cases[] = {{{"Pictar64"}, false},
               {{"Pictar64", "-sync"}, true},
               {{"Pictar64", "-synchronous"}, true},
               {{"Pictar64", "-syn"}, false},
               {{"Pictar64", "x", "-sync"}, false},
               {{"Pictar64", "-sync", "ignored"}, true}};
  for (const Case& c : cases)
    EXPECT_EQ(c.sync, syncModeFromArguments(static_cast<int>(c.argv.size()), c.argv.data()))
        << (c.argv.size() > 1 ? c.argv[1] : "(none)");
}
