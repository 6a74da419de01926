#pragma once

#include "common/Synchronizer.h"

// The process-wide synchronizer that the server signals when the last initialised page
// connection has gone and resets when a page completes "Init". Created once, signalled (no
// page connection is open yet).
orbel::util::Synchronizer* getConnClosedSync();
