// The decoder host's table of completion handles (common/HandleTable.h): each names a
// semaphore, either one the host made and owns (a job's completion, closed by
// `TspOs::closeHandle`) or one a caller keeps (`TspHandleLease`).
#pragma once

#include <cstdint>

#include "common/HandleTable.h"
#include "host/TspHandle.h"

class TspSemaphore;

namespace tsphandles {

enum Kind : uint32_t { kOwned = 1, kLeased = 2 };

// Made once and never destroyed, so that handles may still be closed while the process exits.
sentrava::HandleTable& table();

// The semaphore a handle names, of either kind; null when it names nothing.
TspSemaphore* find(TspHandle handle);

}  // namespace tsphandles
