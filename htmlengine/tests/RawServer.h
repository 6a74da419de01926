#pragma once
// The server's side of the engine's link, raw: calls written byte for byte, answers and
// events read as bytes.

#include "htmlengine/ServerLink.h"
#include "ipc/IPCBlocked.h"
#include "ipc/IpcQueue.h"

#include <atomic>
#include <string>
#include <thread>

namespace enginetest {

// The server's side, raw: calls written byte for byte, answers and events read as bytes.
struct RawServer {
  explicit RawServer(const std::string& suffix)
      : calls(htmlengine::requestChannelName(suffix), nullptr, 50000, 100),
        answers(IpcQueue::Role::Reader),
        events(IpcQueue::Role::Reader) {
    answers.setName(htmlengine::requestChannelName(suffix) + ipc::kReturnChannelSuffix);
    events.setName(htmlengine::eventChannelName(suffix));
  }
  bool connect() {
    std::atomic<uint32_t> a{1}, e{1};
    std::thread ta([&] { a = answers.connect(10000); });
    std::thread te([&] { e = events.connect(10000); });
    uint32_t c = calls.connect(10000);
    ta.join();
    te.join();
    return c == 0 && a == 0 && e == 0;
  }
  void send(const std::string& key, const std::string& arguments) {
    calls.sendWith(key, [&](IpcOutputStream& out) { out.write(arguments.data(), arguments.size()); });
  }
  // A blocking call: its answer's bytes after the return key ("<none>" when none came).
  std::string call(const std::string& key, const std::string& arguments, unsigned ms = 10000) {
    send(key, arguments);
    std::string answer = next(answers, ms);
    std::string head = std::string(4, '\0') + ipc::returnValueKey();
    return answer.size() >= head.size() ? answer.substr(head.size()) : answer;
  }
  static std::string next(IpcQueue& queue, unsigned ms, IpcQueue::Mode mode = IpcQueue::kTimed) {
    std::unique_ptr<IpcMessage> message;
    if (queue.receive(mode, ms, message) != 0 || !message) return "<none>";
    size_t used = message->input().remaining();
    std::string bytes(reinterpret_cast<const char*>(message->input().view(used)), used);
    queue.releaseMessage(std::move(message));
    return bytes;
  }
  ipc::IPCSender calls;
  IpcQueue answers;
  IpcQueue events;
};


}  // namespace enginetest
