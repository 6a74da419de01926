// A player's two channel ends for the renderer's tests, as a process of its own:
//   renderer_fake_player <brand> <player id> <command fifo>
// It makes the frame channel (the player's sender, sized by the shared frame-message
// capacity) and the link channel's receiver, then reads commands, one a line, from the fifo:
//   picture <w> <h> <display width> <rgb 0|1> <file>   the file's bytes as the picture
//   header <w> <h> <display width> <rgb 0|1> <bytes>    a picture of <bytes> zero bytes
//   empty                                               the end-of-video marker
//   rebind                                              new channel ends (for the next bind)
//   quit
// and prints, one a line: "bound" once the renderer holds both channels, "sent <n>" after each
// command's call went out (n counts them), and what the renderer sends: "a <0|1>",
// "frameDropped", "rate <n>".
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/MoxConfig.h"
#include "ipc/IPCReceiver.h"
#include "ipc/IPCSender.h"
#include "renderer/RendererChannel.h"

namespace {

namespace rc = rendererchannel;

std::mutex printLock;

void say(const std::string& line) {
  std::lock_guard<std::mutex> hold(printLock);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// One bind's channel ends.
struct PlayerEnds {
  std::shared_ptr<ipc::IPCSender> frames;
  std::shared_ptr<ipc::IPCReceiver> link;
  std::thread connecting;

  PlayerEnds(int32_t id) {
    frames = std::make_shared<ipc::IPCSender>(
        rc::channelName(rc::kFrameChannelBase, id),
        [](const orbel::mox::util::MoxStatus& s, ipc::IPCSender&) {
          say("frame channel status " + s.toString());
        },
        rc::kFrameMessageCapacity, rc::kFrameMessageSlots);
    link = std::make_shared<ipc::IPCReceiver>(
        rc::channelName(rc::kLinkChannelBase, id),
        [](const orbel::mox::util::MoxStatus&, ipc::IPCReceiver&) {});
    link->registerHandler<bool>(
        rc::linkMethodKey(rc::kLinkMute),
        [](bool blocked) { say(std::string("a ") + (blocked ? "1" : "0")); }, nullptr);
    link->registerHandler<>(rc::linkMethodKey(rc::kLinkFrameDropped),
                            std::function<void()>([] { say("frameDropped"); }), nullptr);
    link->registerHandler<int32_t>(
        rc::linkMethodKey(rc::kLinkRenderedRate),
        [](int32_t rate) { say("rate " + std::to_string(rate)); }, nullptr);
    std::shared_ptr<ipc::IPCSender> f = frames;
    std::shared_ptr<ipc::IPCReceiver> l = link;
    connecting = std::thread([f, l] {
      // The renderer opens the frame channel first, then makes the link channel.
      if (f->connect(0) == 0 && l->connect(0) == 0) say("bound");
    });
  }
  ~PlayerEnds() {
    frames->stop();
    link->stop();
    if (connecting.joinable()) connecting.join();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: renderer_fake_player <brand> <player id> <command fifo>\n");
    return 64;
  }
  MoxConfig::setActiveBrand(argv[1]);
  const int32_t id = std::stoi(argv[2]);
  auto ends = std::make_unique<PlayerEnds>(id);
  say("ready");
  std::ifstream commands(argv[3]);
  const std::string key = rc::frameMethodKey();
  int sent = 0;
  std::string line;
  while (std::getline(commands, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "quit") break;
    if (command == "rebind") {
      ends.reset();
      ends = std::make_unique<PlayerEnds>(id);
      say("sent " + std::to_string(++sent));
      continue;
    }
    int32_t width = 0, height = 0, displayWidth = 0;
    int rgb = 1;
    std::vector<uint8_t> picture;
    if (command == "picture") {
      std::string file;
      words >> width >> height >> displayWidth >> rgb >> file;
      std::ifstream in(file, std::ios::binary | std::ios::ate);
      picture.resize(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)));
      in.seekg(0);
      in.read(reinterpret_cast<char*>(picture.data()),
              static_cast<std::streamsize>(picture.size()));
    } else if (command == "header") {
      size_t bytes = 0;
      words >> width >> height >> displayWidth >> rgb >> bytes;
      picture.assign(bytes, 0);
    } else if (command == "empty") {
      picture.assign(1, '0');
      rgb = 0;
    } else {
      say("unknown command " + command);
      continue;
    }
    ends->frames->sendWith(key, [&](IpcOutputStream& out) {
      rc::writeFrameArguments(out, picture.data(), picture.size(), width, height, displayWidth,
                              rgb != 0);
    });
    say("sent " + std::to_string(++sent));
  }
  ends.reset();
  return 0;
}
