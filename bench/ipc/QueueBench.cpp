// Pictures through the queue: a sending thread writes full-HD payloads as one byte-block
// argument of a typed call, a receiving thread copies each out of its slot (the receiver owns
// what it takes). The reference is the same two copies done with memcpy alone.
//   bench_ipc_queue [frames per size]
#include "ipc/IPCReceiver.h"
#include "ipc/IPCSender.h"
#include "platform/Folders.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Two copies of `bytes` per frame, as the queue makes them.
double referenceSeconds(size_t bytes, int frames) {
  std::vector<uint8_t> source(bytes, 1), middle(bytes), target(bytes);
  auto start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    source[0] = static_cast<uint8_t>(i);
    std::memcpy(middle.data(), source.data(), bytes);
    std::memcpy(target.data(), middle.data(), bytes);
  }
  volatile uint8_t sink = target[bytes - 1];
  (void)sink;
  return seconds(Clock::now() - start);
}

double queueSeconds(size_t bytes, int frames) {
  std::string channel = "bench_frames_" + std::to_string(getpid()) + "_" + std::to_string(bytes);
  const std::string key =
      ipc::makeMethodKey("void", "player", "IPCFrameInterface", "onFrameReceived");
  ipc::IPCSender sender(channel, nullptr, static_cast<int32_t>(bytes + 256), 3);
  ipc::IPCReceiver receiver(channel, nullptr);
  std::vector<uint8_t> received(bytes);
  std::atomic<int> count{0};
  receiver.registerHandler<uint32_t, ipc::Bytes>(
      key,
      [&](uint32_t, ipc::Bytes picture) {
        std::memcpy(received.data(), picture.data(), std::min(picture.size(), received.size()));
        ++count;
      },
      nullptr);
  std::thread connecting([&] { receiver.connect(5000); });
  if (sender.connect(5000) != 0) return -1;
  connecting.join();

  std::vector<uint8_t> picture(bytes, 1);
  auto start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    picture[0] = static_cast<uint8_t>(i);
    sender.send(key, static_cast<uint32_t>(i), ipc::Bytes(picture));
  }
  while (count < frames) std::this_thread::sleep_for(std::chrono::microseconds(100));
  double elapsed = seconds(Clock::now() - start);
  receiver.stop();
  sender.stop();
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? std::atoi(argv[1]) : 200;
  // Keep the configuration and the segments out of the user's own folders.
  char root[] = "/tmp/sentrava-bench.XXXXXX";
  if (!mkdtemp(root)) return 1;
  setenv("XDG_DATA_HOME", root, 1);
  setenv("HOME", root, 1);
  sentrava::platform::overrideProgramFolder(root);

  struct Size {
    const char* what;
    size_t bytes;
  } sizes[] = {{"1080p 4:2:0 (3.1 MB)", 1920 * 1080 * 3 / 2},
               {"1080p ARGB (8.3 MB)", 1920 * 1080 * 4}};
  for (const Size& size : sizes) {
    double queue = queueSeconds(size.bytes, frames);
    double reference = referenceSeconds(size.bytes, frames);
    double megabytes = static_cast<double>(size.bytes) * frames / 1e6;
    std::printf("%-22s queue %7.1f frames/s %8.0f MB/s | memcpy x2 %8.0f MB/s | ratio %.2f\n",
                size.what, frames / queue, megabytes / queue, megabytes / reference,
                queue / reference);
  }
  std::string cleanup = std::string("rm -rf '") + root + "'";
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
