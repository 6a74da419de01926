// Names the calling thread (at most 15 characters shown): the player's threads all begin
// with "plr-", so a test can count what is left of them in /proc/self/task.
#pragma once

#include <pthread.h>

namespace player {

inline void nameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace player
