#include "ipc/IPCSender.h"

#include "common/Log.h"

namespace ipc {

IPCSender::IPCSender(const std::string& channel, ErrorCallback onError, int32_t slotSize,
                     int32_t slotCount, sentrava::platform::MonotonicClock& clock)
    : channel_(channel),
      onError_(std::move(onError)),
      queue_(IpcQueue::Role::Writer, nullptr, clock) {
  if (uint32_t result = queue_.open(channel, slotSize, slotCount)) raise(kSenderOpenFailed, result);
}

IPCSender::~IPCSender() { queue_.close(); }

uint32_t IPCSender::connect(unsigned timeoutMs) { return queue_.connect(timeoutMs); }

uint32_t IPCSender::stop() { return queue_.close(); }

void IPCSender::setDisconnectCallback(std::function<void()> callback) {
  onDisconnect_ = std::move(callback);
  queue_.setDisconnectCallback(
      [this](void*) {
        if (onDisconnect_) onDisconnect_();
      },
      nullptr);
}

void IPCSender::sendWith(const std::string& key,
                         const std::function<void(IpcOutputStream&)>& writeArgs) {
  std::unique_ptr<IpcMessage> message;
  try {
    uint32_t result = queue_.acquire(IpcQueue::kTimed, slotWaitMs_.load(), message);
    if (result != kQueueOk || !message) raise(kNoFreeSlot, result ? result : kQueueTimedOut);
    IpcOutputStream& out = message->output();
    writeMethodKey(out, key);
    if (writeArgs) writeArgs(out);
    if (uint32_t committed = queue_.commit(std::move(message)))
      raise(kCommitFailedOrNoAnswer, committed);
  } catch (const orbel::mox::util::MoxStatusExceptionWrapper& error) {
    // A slot already taken goes out with what was written (the message's destructor
    // commits it); the reader finds the arguments short and drops the call.
    message.reset();
    SV_LOG(WRN, "ipc", "channel %s: call %s not sent (%s)", channel_.c_str(), key.c_str(),
           error.getStatus().first.toString().c_str());
    if (onError_) onError_(error.getStatus(), *this);
  }
}

}  // namespace ipc
