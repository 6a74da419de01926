// The renderer plug-in's ends of the two channels, for the player's tests.
//   player_renderer_peer frames <channel>: reads frame messages and prints, per message,
//     "msg <bytes> <FNV-1a 64 of the bytes>" and, for short ones, "hex <bytes>"; stops after
//     the end-of-video marker (a 41-byte payload) and prints "end".
//   player_renderer_peer link <channel> <call>...: sends mute1, mute0, drop, or rate:<n> over
//     the renderer link and prints "sent".
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "ipc/IPCSender.h"
#include "ipc/IpcCodec.h"
#include "ipc/IpcQueue.h"
#include "renderer/RendererChannel.h"

namespace {

namespace rc = rendererchannel;

uint64_t fnv(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

int frames(const std::string& channel) {
  IpcQueue queue(IpcQueue::Role::Reader);
  if (queue.setName(channel) != 0 || queue.connect(20000) != 0) {
    std::printf("failed\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  const std::string key = rc::frameMethodKey();
  for (;;) {
    std::unique_ptr<IpcMessage> message;
    if (queue.receive(IpcQueue::kTimed, 20000, message) != 0 || !message) {
      std::printf("timeout\n");
      return 2;
    }
    const size_t used = static_cast<size_t>(message->usedBytes());
    const uint8_t* bytes = message->input().view(used);
    std::printf("msg %zu %016llx\n", used, static_cast<unsigned long long>(fnv(bytes, used)));
    if (used <= 512) {
      std::printf("hex ");
      for (size_t i = 0; i < used; ++i) std::printf("%02x", bytes[i]);
      std::printf("\n");
    }
    std::fflush(stdout);
    const size_t payloadAt = 4 + key.size();
    const bool marker = used > payloadAt + 4 && bytes[payloadAt] == 41 &&
                        bytes[payloadAt + 1] == 0 && bytes[payloadAt + 2] == 0 &&
                        bytes[payloadAt + 3] == 0;
    queue.releaseMessage(std::move(message));
    if (marker) break;
  }
  std::printf("end\n");
  std::fflush(stdout);
  return 0;
}

int link(const std::string& channel, int argc, char** argv) {
  ipc::IPCSender sender(
      channel, [](const orbel::mox::util::MoxStatus&, ipc::IPCSender&) {}, 256, 8);
  std::mutex mutex;
  std::condition_variable changed;
  bool playerGone = false;
  sender.setDisconnectCallback([&] {
    std::lock_guard lock(mutex);
    playerGone = true;
    changed.notify_all();
  });
  if (sender.connect(20000) != 0) {
    std::printf("failed\n");
    return 1;
  }
  for (int i = 0; i < argc; ++i) {
    std::string call = argv[i];
    if (call == "mute1" || call == "mute0")
      sender.send(rc::linkMethodKey(rc::kLinkMute), call == "mute1");
    else if (call == "drop")
      sender.send(rc::linkMethodKey(rc::kLinkFrameDropped));
    else if (call.rfind("rate:", 0) == 0)
      sender.send(rc::linkMethodKey(rc::kLinkRenderedRate),
                  static_cast<int32_t>(std::atoi(call.c_str() + 5)));
  }
  std::printf("sent\n");
  std::fflush(stdout);
  // The player reads what was sent; the test ends this process when it is done, or the
  // player's end goes. The limit is a hang guard.
  std::unique_lock lock(mutex);
  changed.wait_for(lock, std::chrono::seconds(30), [&] { return playerGone; });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "frames") == 0) return frames(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "link") == 0) return link(argv[2], argc - 3, argv + 3);
  std::fprintf(stderr, "usage: player_renderer_peer frames|link <channel> ...\n");
  return 64;
}
