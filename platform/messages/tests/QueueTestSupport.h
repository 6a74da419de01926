#pragma once
// Shared by the message tests.

#include "platform/ThreadMessages.h"

namespace queuetest {

// Takes whatever is left on the calling thread's queue.
inline void drainOwnQueue() {
  sentrava::platform::ThreadMessage message;
  while (sentrava::platform::getMessageFor(message, 0) || message.message != 0) {}
}

}  // namespace queuetest
