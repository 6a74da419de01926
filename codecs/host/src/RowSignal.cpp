// h264_sem_post: one post of a row semaphore slot that wakes every waiter, for the row
// signalling of every video decoder.
#include "host/RowSignal.h"

#include "host/TspOs.h"

int32_t h264_sem_post(const int32_t* slot) { return TspOs::semaphorePostAll(*slot); }
