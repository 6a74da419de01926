#pragma once
// Arithmetic and exchange on 32-bit words shared between threads, each one step that no
// other thread sees half done (sequentially consistent).

#include <cstdint>

namespace sentrava::platform {

// The value after the step.
inline int32_t interlockedIncrement(volatile int32_t* word) {
  return __atomic_add_fetch(word, 1, __ATOMIC_SEQ_CST);
}
inline int32_t interlockedDecrement(volatile int32_t* word) {
  return __atomic_sub_fetch(word, 1, __ATOMIC_SEQ_CST);
}
// Stores `desired` when the word holds `expected`; true when it did.
inline bool interlockedCompareExchange(volatile int32_t* word, int32_t expected, int32_t desired) {
  return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST);
}

}  // namespace sentrava::platform
