#pragma once
// The calling end of a typed inter-process channel: writes calls into one queue.

#include "ipc/IpcCodec.h"
#include "ipc/IpcQueue.h"

#include <atomic>
#include <functional>
#include <string>

namespace ipc {

class IPCSender {
 public:
  using ErrorCallback = std::function<void(const orbel::mox::util::MoxStatus&, IPCSender&)>;
  static constexpr unsigned kSlotWaitMs = 5000;

  // Opens the writer queue, whose waits are measured on `clock`; raises
  // MoxStatusExceptionWrapper (3, 28, 10001) with the queue's result as the cause when it
  // cannot.
  IPCSender(const std::string& channel, ErrorCallback onError, int32_t slotSize, int32_t slotCount,
            sentrava::platform::MonotonicClock& clock = sentrava::platform::systemClock());
  ~IPCSender();
  IPCSender(const IPCSender&) = delete;
  IPCSender& operator=(const IPCSender&) = delete;

  uint32_t connect(unsigned timeoutMs);  // 0, 1003 or 1006
  // How long a call waits for a free slot: kSlotWaitMs unless set (tests shorten it).
  void setSlotWait(unsigned ms) { slotWaitMs_ = ms; }
  unsigned slotWaitMs() const { return slotWaitMs_; }
  uint32_t stop();                       // closes the queue
  void setDisconnectCallback(std::function<void()> callback);

  // Sends one call. Failures never reach the caller: they go to the error callback, and
  // the call is dropped (no free slot within the slot wait, 5 s: 10003; too long for a slot: 10007; the
  // commit failed: 10004).
  template <class... Args>
  void send(const std::string& key, const Args&... args) {
    sendWith(key, [&](IpcOutputStream& out) { writeArguments(out, args...); });
  }
  // The same with the arguments written by `writeArgs`.
  void sendWith(const std::string& key, const std::function<void(IpcOutputStream&)>& writeArgs);

  const std::string& channel() const { return channel_; }
  IpcQueue& queue() { return queue_; }

 private:
  std::string channel_;
  ErrorCallback onError_;
  IpcQueue queue_;
  std::function<void()> onDisconnect_;
  std::atomic<unsigned> slotWaitMs_{kSlotWaitMs};
};

}  // namespace ipc
