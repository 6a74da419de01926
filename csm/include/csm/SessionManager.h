#pragma once
// The session manager engine (option 0 = 1 or 2): a child session of the local streaming
// server engine for the same source, an HTTP transport and a stored-content generator that
// fetches the child's playback URL; their events merged into the client's session events.

#include "csm/Session.h"

const csm_engine_ops* csm_manager_engine_ops();

// The client notification for one generator event (100 to 116) by the session kind:
// category and code, or code -1 for none.
struct csm_manager_notice {
  int category;
  int code;
};
csm_manager_notice csm_manager_generator_notice(int event, uint32_t kind);
