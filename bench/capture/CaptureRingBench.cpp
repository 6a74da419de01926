// From capture to commit: the frame grab writes a captured picture into the frame ring (the
// seven header words and the rows, one copy into the shared memory, then the commit under the
// ring's lock), while a reader in another thread takes each frame and gives its slot back, as
// the server does. The reference is a memcpy of the same bytes into a buffer of the same size.
// Both sides alternate, one frame each, and the medians are compared; the first committed
// frame is checked against the captured pixels before anything is timed.
//
//   bench_capture_ring [frames per size]
#include "capture/PictarIPC.h"
#include "platform/Spawn.h"
#include "program/FrameGrab.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;
using namespace Pictar;

namespace {

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A folder of our own on a memory file system when there is one: the ring's pages are then
// never written back to a disk while the figures are taken.
std::string benchFolder() {
  std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  return base + "/pictar-bench-" + std::to_string(getpid());
}

bool run(int width, int height, int frames) {
  const int pitch = width * 4;
  std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * height);
  std::mt19937 random(76);
  for (auto& byte : pixels) byte = static_cast<uint8_t>(random());

  std::string folder = benchFolder();
  IPC parent(true, false, folder);
  if (parent.create(2) != 0) {
    std::fprintf(stderr, "cannot make the ring in %s\n", folder.c_str());
    return false;
  }
  setenv(sentrava::platform::kParentProcessVariable, std::to_string(getpid()).c_str(), 1);
  auto child = std::make_shared<IPC>(false, false, folder);
  if (child->open() != 0) return false;
  FrameGrab grab([] { std::fprintf(stderr, "ring failure\n"); std::exit(1); });
  grab.setRing(child);
  GrabSurface surface{width, height, pitch, pixels.data()};

  // The check: the committed frame is the captured picture.
  grab.arm({1, 2, 3, 4});
  if (!grab.take(&surface)) return false;
  {
    std::shared_ptr<IPCQueueItem> item = parent.nextFrame();
    FrameHeader header;
    std::memcpy(&header, item->slot(), sizeof header);
    if (header.width != width || header.height != height || header.pitch != pitch ||
        header.leftInset != 1 || header.bottomInset != 4 ||
        std::memcmp(item->slot() + kFrameHeaderBytes, pixels.data(), pixels.size()) != 0) {
      std::fprintf(stderr, "%dx%d: the committed frame differs from the captured pixels\n", width, height);
      return false;
    }
  }

  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      try {
        parent.nextFrame()->release();
      } catch (const IPCException&) {
      }
    }
  });
  std::vector<uint8_t> target(kFrameHeaderBytes + pixels.size());
  std::vector<double> ours, reference;
  for (int i = 0; i < frames; ++i) {
    grab.arm({});
    auto start = Clock::now();
    grab.take(&surface);
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    pixels[0] = static_cast<uint8_t>(i);
    start = Clock::now();
    std::memcpy(target.data() + kFrameHeaderBytes, pixels.data(), pixels.size());
    reference.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  stop = true;
  grab.arm({});
  grab.take(&surface);  // lets a waiting reader go
  reader.join();
  volatile uint8_t sink = target[target.size() - 1];
  (void)sink;
  double a = median(ours), b = median(reference);
  std::printf("%dx%d: capture to commit %.3f ms, memcpy %.3f ms, ratio %.2f\n", width, height, a,
              b, a / b);
  parent.release();
  rmdir(folder.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? std::atoi(argv[1]) : 200;
  bool ok = run(1920, 1080, frames) && run(3840, 2160, frames / 2);
  return ok ? 0 : 1;
}
