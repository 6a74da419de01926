#pragma once
// PLAYER_TSAN_BUILD is defined in a ThreadSanitizer build (clang or GCC), with the two calls
// that tell ThreadSanitizer of a hand-over between threads it cannot see (GLib and GStreamer
// are not instrumented): a release where one thread hands over, an acquire where the other
// takes over.

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLAYER_TSAN_BUILD 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define PLAYER_TSAN_BUILD 1
#endif

#ifdef PLAYER_TSAN_BUILD
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif
