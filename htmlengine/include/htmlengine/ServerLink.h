#pragma once
// The engine's two channels to the server: the blocking calls of ServerToHtmlOverlayInterface
// received on the request channel (their values go back on its "_Ret" channel), and the
// one-way calls of HtmlOverlayToServerInterface sent on the event channel. Both connect in
// the background, in 1000 ms slices while no server is there, and again after the server
// went away.

#include "htmlengine/ServerToHtmlOverlayInterface.h"

#include "common/MoxStatus.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ipc {
class IPCBlockedReceiver;
class IPCSender;
}  // namespace ipc

namespace htmlengine {

// The method keys: "<return type>#<object>::<interface>::<method>".
std::string serverCallKey(std::string_view returnType, std::string_view method);
std::string engineCallKey(std::string_view method);
// The channel names for a channel suffix.
std::string requestChannelName(const std::string& suffix);
std::string eventChannelName(const std::string& suffix);

class ServerLink {
 public:
  // What the channels report (never "peer closed", 1007); the engine passes nothing.
  using StatusObserver = std::function<void(const orbel::mox::util::MoxStatus&)>;

  // Registers the ten calls of `target` (kept while the link is open) and starts connecting.
  // Raises MoxStatusExceptionWrapper when a channel cannot be made (a bad suffix).
  ServerLink(const std::string& channelSuffix, std::shared_ptr<ServerToHtmlOverlayInterface> target,
             StatusObserver observer = nullptr);
  // Closes; from another thread than the receiving one it waits for that thread.
  ~ServerLink();
  ServerLink(const ServerLink&) = delete;
  ServerLink& operator=(const ServerLink&) = delete;

  // Nothing is received or sent afterwards. From inside a received call it returns at once;
  // the link must then be destroyed on another thread (after the call has returned). From
  // another thread, while a received call closes the link, it waits until that close is done.
  void close();
  bool onReceivingThread() const;
  bool isConnected() const;
  // Whether a close has finished: both channels are closed then, and take and send nothing.
  bool isClosed();
  // The server's calls taken off the request channel so far.
  uint64_t callsTaken() const;

  // One-way calls to the server; dropped (with a log line) while not connected.
  void sendMessage(const std::string& text);
  void sendKeyDown(int32_t windowsKeyCode, int32_t isSystemKey, bool shift, bool control, bool alt);

 private:
  void connectSender();

  std::shared_ptr<ipc::IPCBlockedReceiver> receiver_;
  std::unique_ptr<ipc::IPCSender> sender_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool closed_ = false;  // the close that set stopping_ is done
  bool lost_ = false;
  std::atomic<bool> senderConnected_{false};
  std::thread senderThread_;
};

}  // namespace htmlengine
