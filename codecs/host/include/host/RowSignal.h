// Row-progress signalling between picture jobs, shared by the video decoders (MPEG-2 and
// H.264): one post of a semaphore slot of the host's shared table that wakes every waiter
// (TspOs::semaphorePostAll). A posted row stays posted for every reader: readers wait for it
// with TspOs::semaphoreWaitPosted, or take it and post it again.
#pragma once

#include <cstdint>

// Posts the semaphore whose slot index is stored at `slot`; the result is that of the post
// (0 done, -1 no table or at its maximum, -2 slot not in use).
int32_t h264_sem_post(const int32_t* slot);
