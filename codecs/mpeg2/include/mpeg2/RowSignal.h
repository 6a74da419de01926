// Row-progress signalling between picture jobs: posts one count on a semaphore slot of the
// decoder host's shared table (TspOs::semaphorePost); the result is that of the post (0, -1 no
// table or at its maximum, -2 slot not in use).
#pragma once

#include <cstdint>

int32_t h264_sem_post(const int32_t* slot);
