// The writer side of the frame-ring tests: opens the ring of its parent (folder and parent id
// from the environment, as the capture program does) and plays one scenario, telling the
// test what happened on standard output, one line at a time.
//
//   pictar_ring_writer frames <count> <width> <height> <pitch>   <count> pattern frames
//   pictar_ring_writer exact                     a frame of exactly one slot, then one byte more
//   pictar_ring_writer full-timeout              fills the ring; the next write meets its
//                                                deadline on a clock of our own
//   pictar_ring_writer lock-timeout              a write while the test holds the lock, likewise
//   pictar_ring_writer hold-lock                 takes the ring's lock and keeps it
//   pictar_ring_writer stress <count>            <count> small numbered frames, as fast as it can
//   pictar_ring_writer program <behaviour>       a stand-in capture program on the handed control
//                                                channel (see runProgram)
//   PICTAR_FAKE=<behaviour> pictar_ring_writer [-sync]   the same, started as the capture program
//   pictar_ring_writer parent <program>          a server's side: makes a ring, starts <program>
//                                                on it, prints "child <pid>" once it answered,
//                                                then waits to be killed
#include "ManualClock.h"
#include "RingPattern.h"
#include "WaitUntil.h"
#include "capture/PictarIPC.h"
#include "platform/Spawn.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sp = sentrava::platform;
using namespace Pictar;

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string folder() {
  const char* value = std::getenv(kRingFolderVariable);
  return value ? value : "";
}

// Writes one pattern frame; its result as a line.
bool writePattern(IPC& ring, int32_t sequence, int32_t width, int32_t height, int32_t pitch) {
  std::vector<uint8_t> pixels = ringtest::patternPixels(sequence, width, height, pitch);
  FrameHeader header = ringtest::patternHeader(sequence, width, height, pitch);
  return ring.writeFrame({{kFrameHeaderBytes, &header},
                          {static_cast<int32_t>(pixels.size()), pixels.data()}});
}

int frames(IPC& ring, int count, int width, int height, int pitch) {
  for (int i = 0; i < count; ++i)
    say((writePattern(ring, i, width, height, pitch) ? "committed " : "refused ") +
        std::to_string(i));
  return 0;
}

int exact(IPC& ring) {
  std::vector<uint8_t> bytes(kSlotSize + 1, 0x5A);
  FrameHeader header = ringtest::patternHeader(7, 3840, 2160, 15360);
  int32_t rest = kSlotSize - kFrameHeaderBytes;
  say(ring.writeFrame({{kFrameHeaderBytes, &header}, {rest, bytes.data()}}) ? "exact committed"
                                                                            : "exact refused");
  header.width = 9999;  // would be visible if the refused frame's chunks were committed
  say(ring.writeFrame({{kFrameHeaderBytes, &header}, {rest + 1, bytes.data()}})
          ? "larger committed"
          : "larger refused");
  return 0;
}

// Runs `write` on a thread against a clock of our own and shows that it still waits one
// millisecond before the ring's deadline, then that it fails at the deadline.
int deadline(IPC& ring, testclock::ManualClock& clock, bool sleepsOnCondition,
             const std::function<void()>& write) {
  std::atomic<bool> done{false};
  std::string text = "none";
  int reads = clock.reads();
  std::thread writer([&] {
    try {
      write();
    } catch (const IPCException& error) {
      text = error.what();
    }
    done = true;
  });
  // One that spins on the lock reads the time and goes round: its first read is the deadline,
  // and a second read after the advance means it has looked at the moved time and gone on.
  bool waited = sleepsOnCondition
                    ? clock.awaitBlocked(1)
                    : testclock::waitUntil([&] { return clock.reads() > reads; });
  if (!waited) say("never waited");
  int begun = clock.begun();
  clock.advance(kRingDeadline - std::chrono::milliseconds(1));
  reads = clock.reads();
  if (sleepsOnCondition) clock.awaitBlocked(begun + 1);  // woken by the advance, asleep again
  else testclock::waitUntil([&] { return done || clock.reads() >= reads + 2; });
  say(done ? "ended early" : "waiting 1 ms before the deadline");
  clock.advance(std::chrono::milliseconds(1));
  writer.join();
  say("exception " + text);
  return 0;
}

int holdLock(IPC& ring) {
  uint32_t& word = ring.header()->mutex;
  if (!lockWord(word, sp::systemClock(), sp::systemClock().now() + std::chrono::seconds(2)))
    return 5;
  say("holding");
  for (;;) pause();
}

int stress(IPC& ring, int count) {
  for (int i = 0; i < count; ++i) {
    uint32_t words[8] = {};
    FrameHeader header = ringtest::patternHeader(i, 2, 1, 8);
    std::memcpy(words, &header, sizeof header);
    words[7] = static_cast<uint32_t>(i);
    if (!ring.writeFrame({{kFrameHeaderBytes, &header}, {4, &words[7]}})) return 6;
  }
  say("done");
  return 0;
}

// A capture program that captures nothing of the screen: it says hello on the channel it was
// handed, answers every message, and on each capture request writes one pattern frame of
// 64 × 32 pixels (or, by `behaviour`, a frame whose header lies). Behaviours:
//   plain         as above
//   wrong-hello   says hello with another process's id first
//   silent        says hello but never answers
//   forged-pitch  the frames' pitch is below four bytes a pixel
//   forged-size   the frames claim one row more than a slot holds
//   forged-wrap   the frames claim rows whose bytes, counted in 32 bits, wrap to nothing
//   timer         writes a frame every 10 ms as well, as the timer of the real program would
//   no-frames     answers, and writes no frame
//   late-frames   writes no frame for its first six capture requests
//   wide          the frames are 3840 pixels wide, with a pitch of 15360
int runProgram(IPC& ring, const std::string& behaviour) {
  ControlChannel channel(sp::controlChannelFromEnvironment());
  if (!channel.isOpen()) return 7;
  if (behaviour == "wrong-hello") channel.send({kHello, 4, {static_cast<uint32_t>(getpid()) + 1}});
  channel.send({kHello, 4, {static_cast<uint32_t>(getpid()), 0, 0}});
  int32_t sequence = 0;
  int requests = 0;
  auto capture = [&] {
    if (behaviour == "no-frames" || (behaviour == "late-frames" && ++requests <= 6)) return;
    int32_t width = behaviour == "wide" ? 3840 : 64;
    int32_t height = behaviour == "wide" ? 2 : 32, pitch = width * 4;
    std::vector<uint8_t> pixels = ringtest::patternPixels(sequence, width, height, pitch);
    FrameHeader header = ringtest::patternHeader(sequence, width, height, pitch);
    if (behaviour == "forged-pitch") header.pitch = 4 * width - 1;
    if (behaviour == "forged-size") header.height = kSlotSize / pitch + 1;
    if (behaviour == "forged-wrap") header.height = 0x01000000;  // × 256: 2^32, 0 in 32 bits
    ring.writeFrame({{kFrameHeaderBytes, &header},
                     {static_cast<int32_t>(pixels.size()), pixels.data()}});
    ++sequence;
  };
  for (;;) {
    ControlMessage message;
    ReceiveResult got = channel.receive(message, behaviour == "timer" ? 10 : -1);
    if (got == ReceiveResult::kTimedOut) {
      capture();
      continue;
    }
    if (got != ReceiveResult::kMessage && got != ReceiveResult::kMalformed) return 99;
    if (behaviour == "silent") continue;
    bool fits = got == ReceiveResult::kMessage && byteCountFits(message);
    uint32_t answered = got == ReceiveResult::kMessage ? message.type : 0;
    if (fits && message.type == kCaptureNow) capture();
    channel.send({kAcknowledge, 8, {answered, fits ? 1u : 0u, 0}});
    if (fits && message.type == kCloseProgram) return 0;
  }
}

int beParent(const std::string& program) {
  IPC ring(true, false, folder());
  if (ring.create(2) != 0) return 4;
  sp::SpawnRequest request;
  request.program = program;
  request.handOver = {{ring.childChannel(), 3}};
  request.extraEnvironment = {std::string(kRingFolderVariable) + "=" + folder(),
                              std::string(sp::kControlChannelVariable) + "=3"};
  pid_t child = 0;
  if (sp::spawnProcess(request, child) != 0) return 5;
  ring.closeChildChannel();
  if (ring.waitForChild(child) != 0) return 6;
  say("child " + std::to_string(child));
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  // Started as the capture program itself (no scenario, or only "-sync"): the behaviour comes
  // from PICTAR_FAKE.
  const char* fake = std::getenv("PICTAR_FAKE");
  if (fake != nullptr && (argc < 2 || std::strcmp(argv[1], "-sync") == 0)) {
    IPC ring(false, argc >= 2, folder());
    if (ring.open() != 0) return 3;
    return runProgram(ring, fake);
  }
  if (argc < 2) return 2;
  std::string scenario = argv[1];
  if (scenario == "parent" && argc >= 3) return beParent(argv[2]);
  auto number = [&](int i) { return i < argc ? std::atoi(argv[i]) : 0; };
  testclock::ManualClock clock;
  bool manual = scenario == "full-timeout" || scenario == "lock-timeout";
  IPC ring(false, false, folder(), manual ? &clock : nullptr);
  if (ring.open() != 0) {
    if (scenario != "program") say("open failed");
    return 3;
  }
  if (scenario != "program") say("opened");
  if (scenario == "frames") return frames(ring, number(2), number(3), number(4), number(5));
  if (scenario == "exact") return exact(ring);
  if (scenario == "full-timeout") {
    int slots = ring.header()->slotCount;
    for (int i = 0; i < slots; ++i) writePattern(ring, i, 4, 4, 16);
    return deadline(ring, clock, true, [&] { writePattern(ring, slots, 4, 4, 16); });
  }
  if (scenario == "lock-timeout")
    return deadline(ring, clock, false, [&] { writePattern(ring, 0, 4, 4, 16); });
  if (scenario == "hold-lock") return holdLock(ring);
  if (scenario == "stress") return stress(ring, number(2));
  if (scenario == "program" && argc >= 3) return runProgram(ring, argv[2]);
  return 2;
}
