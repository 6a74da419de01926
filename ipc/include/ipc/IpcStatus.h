#pragma once
// Status values of the inter-process calls (severity 3, component 28) and the result codes
// of the shared-memory queue under them.

#include "common/Exceptions.h"
#include "common/MoxStatus.h"

#include <cstdint>

namespace ipc {

// Results of queue operations (IpcQueue); 1004 and 1005 are not used.
enum QueueResult : uint32_t {
  kQueueOk = 0,
  kQueueAlreadyOpen = 1001,   // the name or geometry of an open queue cannot change
  kQueueOpenFailed = 1002,    // the segment or its events could not be made or opened
  kQueueNotConnected = 1003,  // not connected, closing, or a slot that had to be skipped
  kQueueTimedOut = 1006,      // the segment or the peer did not come in time
  kQueuePeerClosed = 1007,    // the peer has closed the queue
};

// Codes of the call layer.
enum CallStatus : uint32_t {
  kSenderOpenFailed = 10001,
  kReceiverOpenFailed = 10002,
  kNoFreeSlot = 10003,
  kCommitFailedOrNoAnswer = 10004,
  kReleaseFailed = 10005,
  kNoHandler = 10006,
  kMessageTooLong = 10007,
  kMessageTooShort = 10008,
  kReceiveFailed = 10009,
};

inline constexpr uint32_t kComponent = 28;

// (3, 28, code) with (3, 28, cause) as its cause; a cause of 0 repeats the status.
inline orbel::mox::util::MoxStatus callStatus(uint32_t code, uint32_t cause = 0) {
  orbel::mox::util::MoxStatusVal status(3, kComponent, code);
  return orbel::mox::util::MoxStatus(
      status, cause ? orbel::mox::util::MoxStatusVal(3, kComponent, cause) : status);
}

[[noreturn]] inline void raise(uint32_t code, uint32_t cause = 0) {
  throw orbel::mox::util::MoxStatusExceptionWrapper(callStatus(code, cause));
}

}  // namespace ipc
