// The handle of a completion semaphore handed out by the decoder host (`TspOs`): the address
// of a `TspSemaphore` as an integer. 0 and kTspNoHandle (-1, the decoders' mark of an idle
// slot) are never valid handles; waiting on or closing either does nothing.
#pragma once

#include <cstdint>

class TspSemaphore;

using TspHandle = std::intptr_t;
inline constexpr TspHandle kTspNoHandle = -1;

inline TspHandle tspHandleOf(TspSemaphore* semaphore) {
  return reinterpret_cast<TspHandle>(semaphore);
}

// null for 0 and kTspNoHandle.
inline TspSemaphore* tspSemaphoreOf(TspHandle handle) {
  return handle == 0 || handle == kTspNoHandle ? nullptr : reinterpret_cast<TspSemaphore*>(handle);
}
