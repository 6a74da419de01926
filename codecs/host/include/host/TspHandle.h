// The handle of a completion semaphore handed out by the decoder host (`TspOs`): a value of the
// host's handle table (common/HandleTable.h), never the semaphore's address, so that a stale,
// forged or empty handle names nothing. Values count up from 1 and are never given out twice;
// 0 and kTspNoHandle (-1, the decoders' mark of an idle slot) are never valid. Waiting on,
// signalling or closing a handle that names nothing does nothing.
#pragma once

#include <cstdint>

class TspSemaphore;

using TspHandle = std::intptr_t;
inline constexpr TspHandle kTspNoHandle = -1;

// Adds one count to the semaphore the handle names, with the table locked, so that a close on
// another thread cannot free it meanwhile; false when the handle names nothing. The worker
// pools release their completions with it.
bool tspSignalHandle(TspHandle handle);

// A handle for a semaphore its caller keeps (the worker pools' own tests use one): it names
// the semaphore from the lease's making to its end. `TspOs::closeHandle` leaves it alone;
// waits and signals reach the semaphore. The handle is 0 when memory ran out.
class TspHandleLease {
 public:
  explicit TspHandleLease(TspSemaphore& semaphore);
  ~TspHandleLease();
  TspHandleLease(const TspHandleLease&) = delete;
  TspHandleLease& operator=(const TspHandleLease&) = delete;

  TspHandle handle() const { return handle_; }

 private:
  TspHandle handle_;
};
