// The handle of a completion semaphore handed out by the decoder host (`TspOs`): the address
// of a `TspSemaphore` as an integer. 0 is never a valid handle; callers that need an "idle"
// marker may use 0 or -1.
#pragma once

#include <cstdint>

class TspSemaphore;

using TspHandle = std::intptr_t;

inline TspHandle tspHandleOf(TspSemaphore* semaphore) {
    return reinterpret_cast<TspHandle>(semaphore);
}

// null for 0 and -1.
inline TspSemaphore* tspSemaphoreOf(TspHandle handle) {
    return handle == 0 || handle == -1 ? nullptr : reinterpret_cast<TspSemaphore*>(handle);
}
