// h264_sem_post: one post of a row semaphore slot. The MPEG-2 video decoder signals its
// finished macroblock rows through it; the H.264 row signalling will share it.
#include "mpeg2/RowSignal.h"

#include "host/TspOs.h"

int32_t h264_sem_post(const int32_t* slot) { return TspOs::semaphorePost(*slot); }
