#pragma once
// Threads that run a plain function with a stack of the caller's size, over pthreads. Every
// started thread is joinable; its owner joins it.

#include <pthread.h>

#include <cstddef>

namespace sentrava::platform {

using ThreadHandle = pthread_t;

// Runs entry(argument) on a new thread with `stackSize` bytes of stack (at least the
// system's minimum). False when no thread could be started.
bool startThread(void (*entry)(void*), void* argument, size_t stackSize, ThreadHandle* thread);
bool joinThread(ThreadHandle thread);
bool isCurrentThread(ThreadHandle thread);

}  // namespace sentrava::platform
