// The one place that chooses the run-time services (memory, maths, worker jobs, semaphores) the
// AAC decoder uses. Today it is the stand-in in this folder; when the transport-stream
// processor's own services exist, this header includes them instead.
#pragma once

#include "TspOsDouble.h"

namespace sentrava::aac {
using TspOs = os::TspOs;
}
