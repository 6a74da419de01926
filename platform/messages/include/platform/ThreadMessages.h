#pragma once
// Thread message queues: any thread may post a small message to a thread by its id, and the
// thread takes them in order with getMessage. A queue is made on first use by either side,
// so messages posted before the thread enters its loop wait for it.

#include <cstdint>
#include <sys/types.h>

namespace sentrava::platform {

using ThreadId = pid_t;  // the kernel's thread id

inline constexpr unsigned kQuitMessage = 0x0012;  // ends a message loop
inline constexpr unsigned kUserMessage = 0x0400;  // first message number free for programs

struct ThreadMessage {
  unsigned message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

ThreadId currentThreadId();

// Appends the message to the queue of `thread`; false for an id that names no thread of
// this process.
bool postThreadMessage(ThreadId thread, unsigned message, uintptr_t wParam = 0,
                       intptr_t lParam = 0);

// Waits for the next message of the calling thread. False when it is kQuitMessage (the
// message is still stored), true for every other message.
bool getMessage(ThreadMessage& message);

// Like getMessage, but waits at most `milliseconds`; false also when none came in time
// (then `message.message` is 0).
bool getMessageFor(ThreadMessage& message, unsigned milliseconds);

// Drops the calling thread's queue and what it still holds (at the end of a thread that
// had one).
void releaseThreadQueue();

}  // namespace sentrava::platform
