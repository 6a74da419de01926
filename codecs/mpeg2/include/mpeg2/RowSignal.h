// Row-progress signalling between picture jobs: the decoder host's shared h264_sem_post.
#pragma once

#include "host/RowSignal.h"
