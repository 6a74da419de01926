// One 1080p BGRx picture through the player's frame path to the renderer's frame channel:
// caps, the picture's record, the queries of the player model and the one copy into the
// channel's slot; a reading thread releases each message. The reference copies the same bytes
// once with memcpy. Prints the medians of alternating rounds and the ratio (ours / memcpy).
//   bench_player_frame_path [pictures per round] [rounds]
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "ipc/IpcQueue.h"
#include "player/Player.h"
#include "renderer/RendererChannel.h"

#include "Median.h"

using Clock = std::chrono::steady_clock;

namespace {

using sentrava::bench::median;

struct NoPresentation : PresentationListener {
  void clearVideo(int32_t) override {}
  void setRunning(int32_t, bool) override {}
  void frameReceived(int32_t, const FrameBuffer*, const FrameInfo*) override {}
  bool isPresenting(int32_t) override { return false; }
  void stopPresenting(int32_t, int32_t) override {}
  void captionsChanged(const CaptionWindowRecord*) override {}
  void pipelineClosed() override {}
};

}  // namespace

int main(int argc, char** argv) {
  const int pictures = argc > 1 ? std::atoi(argv[1]) : 60;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  gst_init(nullptr, nullptr);
  const int width = 1920, height = 1080;
  const size_t size = static_cast<size_t>(width) * height * 4;

  auto presentation = std::make_shared<NoPresentation>();
  std::shared_ptr<PlayerListener> listener;  // none: reports are dropped
  auto callbacks = std::make_shared<player::RendererPipelineCallbacks>(
      900, std::weak_ptr<PresentationListener>(presentation),
      std::weak_ptr<PlayerListener>(listener), true);
  player::PlayerSetup setup;
  setup.handle = 900;
  setup.record.words[1] = 1;
  auto p = std::make_shared<player::Player>(setup, callbacks);
  p->initialise();

  IpcQueue reader(IpcQueue::Role::Reader);
  std::atomic<bool> done{false};
  std::atomic<long> received{0};
  std::atomic<uint64_t> checksum{0};
  std::atomic<int> matched{-1};  // the first message against the picture: 1 equal, 0 not
  std::vector<uint8_t> expected(size);
  reader.setName(callbacks->frameChannel());
  std::thread reading([&] {
    if (reader.connect(10000) != 0) return;
    while (!done) {
      std::unique_ptr<IpcMessage> message;
      if (reader.receive(IpcQueue::kTimed, 100, message) == 0 && message) {
        const size_t used = static_cast<size_t>(message->usedBytes());
        const uint8_t* bytes = message->input().view(used);
        checksum += bytes[used / 2];
        if (matched < 0) {
          const size_t at = 4 + rendererchannel::frameMethodKey().size() + 4 + 40;
          matched = used >= at + size && std::memcmp(bytes + at, expected.data(), size) == 0;
        }
        reader.releaseMessage(std::move(message));
        ++received;
      }
    }
  });
  while (!callbacks->frameChannelConnected())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // The picture with its 40 bytes of head-room, as the streaming element makes it.
  GstMemory* memory = gst_allocator_alloc(nullptr, size + 40, nullptr);
  GstMapInfo map;
  gst_memory_map(memory, &map, GST_MAP_WRITE);
  for (size_t i = 0; i < size + 40; ++i) map.data[i] = static_cast<uint8_t>(i * 7);
  gst_memory_unmap(memory, &map);
  gst_memory_resize(memory, 40, size);
  GstBuffer* buffer = gst_buffer_new();
  gst_buffer_append_memory(buffer, memory);
  GstCaps* caps = gst_caps_from_string(
      "video/x-raw, format=(string)BGRx, width=(int)1920, height=(int)1080, "
      "framerate=(fraction)16666667/1, pixel-aspect-ratio=(fraction)1/1");
  GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);

  // Same output first: the message carries the picture's bytes unchanged.
  std::vector<uint8_t> source(size), target(size);
  gst_buffer_extract(buffer, 0, source.data(), size);
  expected = source;

  std::vector<double> ours, reference;
  for (int r = 0; r < rounds; ++r) {
    const long before = received;
    auto start = Clock::now();
    for (int i = 0; i < pictures; ++i) p->processVideoSample(sample);
    while (received < before + pictures) std::this_thread::yield();
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
                   pictures);
    start = Clock::now();
    for (int i = 0; i < pictures; ++i) {
      source[0] = static_cast<uint8_t>(i);
      std::memcpy(target.data(), source.data(), size);
    }
    reference.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
                        pictures);
  }
  volatile uint8_t keep = target[size - 1];
  (void)keep;
  done = true;
  reading.join();
  if (matched != 1) {
    std::printf("the frame message does not carry the picture\n");
    return 1;
  }
  const double a = median(ours), b = median(reference);
  std::printf(
      "frame path 1080p BGRx to the renderer: %.3f ms/picture; memcpy of %zu bytes: %.3f ms; "
      "ratio %.2f (%ld messages)\n",
      a, size, b, a / b, received.load());
  gst_sample_unref(sample);
  gst_caps_unref(caps);
  gst_buffer_unref(buffer);
  p->shutdown();
  return 0;
}
