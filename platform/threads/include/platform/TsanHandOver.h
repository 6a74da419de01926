#pragma once
// Telling ThreadSanitizer of a hand-over between threads that it cannot see: GLib and
// GStreamer are not instrumented, so a block one thread makes and hands on through them (a
// bus message, a buffer and the data of its free notify, a pipeline) looks unordered with
// the other thread's use. SENTRAVA_TSAN_BUILD is defined in a ThreadSanitizer build (clang or
// GCC); handOver where one thread hands the block on, takeOver where the other takes it.
// Elsewhere both are nothing.

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SENTRAVA_TSAN_BUILD 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define SENTRAVA_TSAN_BUILD 1
#endif

#ifdef SENTRAVA_TSAN_BUILD
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace sentrava::platform {

inline void handOver([[maybe_unused]] const void* block) {
#ifdef SENTRAVA_TSAN_BUILD
  __tsan_release(const_cast<void*>(block));
#endif
}

inline void takeOver([[maybe_unused]] const void* block) {
#ifdef SENTRAVA_TSAN_BUILD
  __tsan_acquire(const_cast<void*>(block));
#endif
}

}  // namespace sentrava::platform
