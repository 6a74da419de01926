// The frame ring across two processes: this test program is the reader (the server's side),
// pictar_ring_writer the writer (the capture program's side).
#include "ChildProcess.h"
#include "ManualClock.h"
#include "WaitUntil.h"
#include "RingPattern.h"
#include "capture/PictarIPC.h"
#include "platform/SharedFile.h"
#include "platform/Spawn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sp = sentrava::platform;
using namespace Pictar;

namespace {

std::string ringFolder() {
  const char* root = std::getenv("SENTRAVA_TEST_ROOT");
  return std::string(root ? root : "/tmp") + "/ring";
}

std::string writerPath() {
  const char* path = std::getenv("PICTAR_RING_WRITER");
  return path ? path : "pictar_ring_writer";
}

std::vector<std::string> writerEnvironment() {
  return {std::string(kRingFolderVariable) + "=" + ringFolder(),
          std::string(sp::kParentProcessVariable) + "=" + std::to_string(getpid())};
}

// Starts the writer with a scenario and waits for its "opened".
bool startWriter(sp::ChildProcess& writer, const std::vector<std::string>& scenario) {
  std::vector<std::string> argv{writerPath()};
  argv.insert(argv.end(), scenario.begin(), scenario.end());
  return writer.start(argv, writerEnvironment()) && writer.readLine(10000) == "opened";
}

int32_t word(int32_t& value) { return std::atomic_ref<int32_t>(value).load(); }

// Checks one pattern frame in place: its header and every byte of its rows.
void expectPatternFrame(const IPC& ring, const IPCQueueItem& item, int32_t sequence,
                        int32_t width, int32_t height, int32_t pitch) {
  const uint8_t* base = reinterpret_cast<const uint8_t*>(ring.header());
  EXPECT_EQ(base + kRingHeaderBytes + static_cast<size_t>(item.index()) * kSlotSize, item.slot())
      << "the frame is read where the writer put it";
  FrameHeader header;
  std::memcpy(&header, item.slot(), sizeof header);
  FrameHeader expected = ringtest::patternHeader(sequence, width, height, pitch);
  EXPECT_EQ(0, std::memcmp(&expected, &header, sizeof header)) << "frame " << sequence;
  std::vector<uint8_t> pixels = ringtest::patternPixels(sequence, width, height, pitch);
  EXPECT_EQ(0, std::memcmp(pixels.data(), item.slot() + kFrameHeaderBytes, pixels.size()))
      << "frame " << sequence;
}

class RingTest : public testing::Test {
 protected:
  void TearDown() override { ring_.release(); }
  IPC ring_{true, false, ringFolder()};
};

}  // namespace

TEST_F(RingTest, HeadersAndPixelsAreReadInPlaceInTwoSlotAndSyncModes) {
  for (int slots : {2, 1}) {
    SCOPED_TRACE(slots);
    ASSERT_EQ(0, ring_.create(slots));
    EXPECT_EQ(slots, ring_.header()->slotCount);
    EXPECT_EQ(kSlotSize, ring_.header()->slotSize);
    sp::ChildProcess writer;
    ASSERT_TRUE(startWriter(writer, {"frames", "6", "64", "16", "272"}));
    for (int i = 0; i < 6; ++i) {
      std::shared_ptr<IPCQueueItem> item = ring_.nextFrame();
      EXPECT_EQ(i % slots, item->index());
      EXPECT_LE(word(ring_.header()->count), slots);
      expectPatternFrame(ring_, *item, i, 64, 16, 272);
      item->release();
    }
    for (int i = 0; i < 6; ++i) EXPECT_EQ("committed " + std::to_string(i), writer.readLine(5000));
    EXPECT_EQ(0, writer.wait(10000));
    EXPECT_EQ(0, word(ring_.header()->count));
    ring_.release();
  }
}

TEST_F(RingTest, AFrameOfExactlyOneSlotCommitsAndOneByteMoreDoesNot) {
  ASSERT_EQ(0, ring_.create(2));
  sp::ChildProcess writer;
  ASSERT_TRUE(startWriter(writer, {"exact"}));
  EXPECT_EQ("exact committed", writer.readLine(10000));
  EXPECT_EQ("larger refused", writer.readLine(10000));
  ASSERT_EQ(0, writer.wait(10000));
  RingHeader& header = *ring_.header();
  EXPECT_EQ(1, word(header.writeIndex));
  EXPECT_EQ(0, word(header.readIndex));
  EXPECT_EQ(1, word(header.count));
  std::shared_ptr<IPCQueueItem> item = ring_.nextFrame();
  FrameHeader frame;
  std::memcpy(&frame, item->slot(), sizeof frame);
  EXPECT_EQ(3840, frame.width);
  EXPECT_EQ(15360, frame.pitch);
  EXPECT_EQ(0x5A, item->slot()[kSlotSize - 1]);  // the last byte of the slot is the frame's
}

TEST_F(RingTest, DiscardDropsTheUnreadFramesAndKeepsAHeldOneCounted) {
  ASSERT_EQ(0, ring_.create(2));
  RingHeader& header = *ring_.header();
  ring_.discardFrames();  // nothing committed: nothing changes
  EXPECT_EQ(0, word(header.count));
  EXPECT_EQ(0, word(header.readIndex));
  EXPECT_EQ(0, word(header.writeIndex));

  sp::ChildProcess two;
  ASSERT_TRUE(startWriter(two, {"frames", "2", "4", "4", "16"}));
  ASSERT_EQ(0, two.wait(10000));
  ASSERT_EQ(2, word(header.count));
  ring_.discardFrames();
  EXPECT_EQ(0, word(header.count));
  EXPECT_EQ(word(header.writeIndex), word(header.readIndex));

  // Two more, the first of them held while the discard runs.
  sp::ChildProcess more;
  ASSERT_TRUE(startWriter(more, {"frames", "2", "4", "4", "16"}));
  ASSERT_EQ(0, more.wait(10000));
  std::shared_ptr<IPCQueueItem> held = ring_.nextFrame();
  const int32_t heldIndex = held->index();
  ring_.discardFrames();
  EXPECT_EQ(1, word(header.count)) << "the held frame stays counted";
  EXPECT_EQ(heldIndex, word(header.readIndex));
  EXPECT_EQ((heldIndex + 1) % 2, word(header.writeIndex)) << "the next frame goes after it";
  expectPatternFrame(ring_, *held, 0, 4, 4, 16);  // still the held frame's pixels
  held->release();
  EXPECT_EQ(0, word(header.count)) << "its release never takes the count below zero";
  EXPECT_EQ(word(header.writeIndex), word(header.readIndex));

  // The ring goes on: the next frame written is the next one read.
  sp::ChildProcess next;
  ASSERT_TRUE(startWriter(next, {"frames", "1", "4", "4", "16"}));
  ASSERT_EQ(0, next.wait(10000));
  std::shared_ptr<IPCQueueItem> item = ring_.nextFrame();
  EXPECT_EQ((heldIndex + 1) % 2, item->index());
  expectPatternFrame(ring_, *item, 0, 4, 4, 16);
}

TEST_F(RingTest, EachExceptionTextComesOnItsDeadlineAndNotBefore) {
  testclock::ManualClock clock;
  IPC reader(true, false, ringFolder() + "-reader", &clock);
  ASSERT_EQ(0, reader.create(1));

  // The reader with nothing committed. A reader that waits on the condition is asleep on
  // the clock again after the advance has woken it; one that spins on the lock has read the
  // moved time and gone round once more (its first read is the deadline).
  auto expectReaderDeadline = [&](const char* text, bool spins) {
    std::atomic<bool> done{false};
    std::string what;
    int begun = clock.begun();
    int reads = clock.reads();
    std::thread taking([&] {
      try {
        reader.nextFrame();
      } catch (const IPCException& error) {
        what = error.what();
      }
      done = true;
    });
    if (spins)
      ASSERT_TRUE(testclock::waitUntil([&] { return clock.reads() > reads; }));
    else
      ASSERT_TRUE(clock.awaitBlocked(begun + 1));
    clock.advance(kRingDeadline - std::chrono::milliseconds(1));
    reads = clock.reads();
    ASSERT_TRUE(testclock::waitUntil([&] {
      return done || (spins ? clock.reads() >= reads + 2
                            : clock.begun() >= begun + 2 && clock.blocked() >= 1);
    }));
    EXPECT_FALSE(done) << text << " came before its deadline";
    clock.advance(std::chrono::milliseconds(1));
    taking.join();
    EXPECT_EQ(text, what);
  };
  expectReaderDeadline(kNotEmptyText, false);

  // The reader while the writer process holds the lock.
  {
    sp::ChildProcess holder;
    std::vector<std::string> environment = writerEnvironment();
    environment[0] = std::string(kRingFolderVariable) + "=" + ringFolder() + "-reader";
    ASSERT_TRUE(holder.start({writerPath(), "hold-lock"}, environment));
    ASSERT_EQ("opened", holder.readLine(10000));
    ASSERT_EQ("holding", holder.readLine(10000));
    expectReaderDeadline(kMutexText, true);
    holder.kill(SIGKILL);
  }

  // The writer with every slot full, on the writer's own clock.
  ASSERT_EQ(0, ring_.create(2));
  sp::ChildProcess full;
  ASSERT_TRUE(startWriter(full, {"full-timeout"}));
  EXPECT_EQ("waiting 1 ms before the deadline", full.readLine(10000));
  EXPECT_EQ(std::string("exception ") + kNotFullText, full.readLine(10000));
  EXPECT_EQ(0, full.wait(10000));

  // The writer while this process holds the lock.
  ring_.release();
  ASSERT_EQ(0, ring_.create(2));
  ASSERT_TRUE(lockWord(ring_.header()->mutex, sp::systemClock(), sp::systemClock().now()));
  sp::ChildProcess locked;
  ASSERT_TRUE(startWriter(locked, {"lock-timeout"}));
  EXPECT_EQ("waiting 1 ms before the deadline", locked.readLine(10000));
  EXPECT_EQ(std::string("exception ") + kMutexText, locked.readLine(10000));
  EXPECT_EQ(0, locked.wait(10000));
  unlockWord(ring_.header()->mutex);
}

TEST_F(RingTest, CreateRefusesAnExistingNameAndNoSlots) {
  ASSERT_EQ(0, sp::preparePrivateFolder(ringFolder()));
  std::string path = ringFolder() + "/" + ring_.sharedMemoryName();
  EXPECT_EQ(2, ring_.create(0));
  EXPECT_NE(0, access(path.c_str(), F_OK)) << "slotCount 0 makes nothing";

  int planted = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(planted, 0);
  ::close(planted);
  EXPECT_EQ(4, ring_.create(2));
  EXPECT_FALSE(ring_.isOpen());
  unlink(path.c_str());

  ASSERT_EQ(0, ring_.create(1));
  struct stat status {};
  ASSERT_EQ(0, stat(path.c_str(), &status));
  EXPECT_EQ(0600u, status.st_mode & 0777);
  EXPECT_EQ(static_cast<off_t>(kRingHeaderBytes + kSlotSize), status.st_size);
  EXPECT_EQ("pictar_shm_" + std::to_string(getpid()), ring_.sharedMemoryName());
  EXPECT_EQ(L"pictar_window_" + std::to_wstring(getpid()), ring_.windowName());
  EXPECT_EQ(L"MagnifierWindow", IPC::windowClassName());
  ring_.release();
  EXPECT_NE(0, access(path.c_str(), F_OK)) << "the parent's release removes the ring's name";

  IPC child(false, false, ringFolder());
  EXPECT_EQ(2, child.create(1));
  EXPECT_EQ(2, ring_.open());
}

TEST_F(RingTest, AHundredThousandFramesWithStrayWakesKeepTheCountInBounds) {
  constexpr int kFrames = 100000;
  ASSERT_EQ(0, ring_.create(2));
  RingHeader& header = *ring_.header();
  std::atomic<bool> stop{false};
  std::thread noise([&] {
    std::mt19937 random(75);
    while (!stop.load()) {
      // A notification with nothing changed, and a bare wake: both let a waiter go early.
      if (random() % 2) notifyCondition(header.notFull, kNotifyOne, sp::systemClock());
      else notifyCondition(header.notEmpty, kNotifyOne, sp::systemClock());
      wakeWithoutNotification(random() % 2 ? header.notEmpty : header.notFull);
      std::this_thread::yield();
    }
  });
  sp::ChildProcess writer;
  ASSERT_TRUE(startWriter(writer, {"stress", std::to_string(kFrames)}));
  int outOfBounds = 0, outOfOrder = 0;
  for (int i = 0; i < kFrames; ++i) {
    std::shared_ptr<IPCQueueItem> item = ring_.nextFrame();
    int32_t count = word(header.count);
    outOfBounds += count < 1 || count > 2;
    uint32_t sequence;
    std::memcpy(&sequence, item->slot() + kFrameHeaderBytes, 4);
    outOfOrder += sequence != static_cast<uint32_t>(i);
    item->release();
  }
  stop = true;
  noise.join();
  EXPECT_EQ(0, outOfBounds);
  EXPECT_EQ(0, outOfOrder);
  EXPECT_EQ("done", writer.readLine(10000));
  EXPECT_EQ(0, writer.wait(10000));
  EXPECT_EQ(0, word(header.count));
}

TEST_F(RingTest, APythonReaderSeesTheDocumentedLayout) {
  ASSERT_EQ(0, ring_.create(2));
  sp::ChildProcess writer;
  ASSERT_TRUE(startWriter(writer, {"frames", "2", "5", "3", "20"}));
  ASSERT_EQ(0, writer.wait(10000));
  std::shared_ptr<IPCQueueItem> held = ring_.nextFrame();
  std::string script = ringFolder() + "/reader.py";
  FILE* file = std::fopen(script.c_str(), "w");
  ASSERT_NE(nullptr, file);
  std::fputs(
      "import mmap, struct, sys, os\n"
      "with open(sys.argv[1], 'r+b') as f:\n"
      "    size = os.fstat(f.fileno()).st_size\n"
      "    m = mmap.mmap(f.fileno(), 0)\n"
      "    slots, slot_size, w, r, count, lock = struct.unpack_from('<5iI', m, 0)\n"
      "    cond = struct.unpack_from('<6I', m, 24)\n"
      "    frame = struct.unpack_from('<7i', m, 48 + slot_size)\n"
      "    print(slots, slot_size, w, r, count, lock, size == 48 + slots * slot_size)\n"
      "    print(*cond)\n"
      "    print(*frame)\n",
      file);
  std::fclose(file);
  sp::ChildProcess python;
  ASSERT_TRUE(python.start(
      {"/usr/bin/python3", script, ringFolder() + "/" + ring_.sharedMemoryName()}));
  EXPECT_EQ("2 33177632 0 0 2 0 True", python.readLine(10000));
  EXPECT_EQ("0 0 0 0 0 0", python.readLine(10000));  // nobody waits, nothing pending
  EXPECT_EQ("1 2 3 4 5 3 20", python.readLine(10000));  // frame 1's header in slot 1
  EXPECT_EQ(0, python.wait(10000));
}

TEST_F(RingTest, TheChildIsTakenOnlyByItsOwnHelloAndEndsOnClose) {
  testclock::ManualClock clock;
  auto start = [&](IPC& ring, const char* behaviour, pid_t& pid) {
    ASSERT_EQ(0, ring.create(1));
    sp::SpawnRequest request;
    request.program = writerPath();
    request.arguments = {"program", behaviour};
    request.handOver = {{ring.childChannel(), 3}};
    request.extraEnvironment = writerEnvironment();
    request.extraEnvironment.push_back(std::string(sp::kControlChannelVariable) + "=3");
    ASSERT_EQ(0, sp::spawnProcess(request, pid));
    ring.closeChildChannel();
  };

  IPC ring(true, true, ringFolder(), &clock);
  pid_t pid = 0;
  start(ring, "wrong-hello", pid);
  EXPECT_EQ(1, ring.requestClose()) << "no child before its hello";
  ASSERT_EQ(0, ring.waitForChild(pid));
  EXPECT_TRUE(ring.childFound());
  EXPECT_EQ(0u, ring.childWindow());
  uint32_t result = 9;
  EXPECT_EQ(0, ring.sendMessage({kTargetWindow, 4, {0x400001, 0, 0}}, 200, &result));
  EXPECT_EQ(1u, result);
  EXPECT_EQ(0, ring.sendMessage({kTargetWindow, 12, {0x400001, 0, 0}}, 200, &result));
  EXPECT_EQ(0u, result) << "a byte count that does not fit its type is refused";
  EXPECT_EQ(0, ring.sendMessage({77, 0, {0, 0, 0}}, 200, &result));
  EXPECT_EQ(0u, result) << "an unknown type changes nothing";
  EXPECT_EQ(0, ring.requestClose());
  EXPECT_EQ(0, sp::waitForChild(pid, 10000));
  ring.release();

  // A child that says hello and then answers nothing is given up on after 30 s of the clock.
  IPC silent(true, true, ringFolder(), &clock);
  start(silent, "silent", pid);
  std::atomic<int> waited{-1};
  int reads = clock.reads();
  std::thread waiting([&] { waited = silent.waitForChild(pid); });
  // Its first read is the deadline; by the third it has looked at the time and gone on.
  ASSERT_TRUE(testclock::waitUntil([&] { return waited != -1 || clock.reads() >= reads + 3; }));
  EXPECT_EQ(-1, waited.load());
  clock.advance(kChildStartDeadline);
  waiting.join();
  EXPECT_EQ(3, waited.load());
  kill(pid, SIGKILL);
  EXPECT_EQ(128 + SIGKILL, sp::waitForChild(pid, 10000));
}
