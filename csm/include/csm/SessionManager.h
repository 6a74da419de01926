#pragma once
// The session manager engine (option 0 = 1 or 2): a child session of the local streaming
// server engine for the same source, an HTTP transport and a stored-content generator that
// fetches the child's playback URL; their events merged into the client's session events.

#include "csm/Session.h"

#include <cstdint>
#include <string>

struct csm_upstream;

const csm_engine_ops* csm_manager_engine_ops();

// The client notification for one generator event (100 to 116) by the session kind:
// category and code, or code -1 for none.
struct csm_manager_notice {
  int category;
  int code;
};
csm_manager_notice csm_manager_generator_notice(int event, uint32_t kind);

// The generator's upstream URL record: the scheme, host and port of the source URL and the
// forced query text (null for none). 1 for a source URL that does not read and for playlist
// forms 2 and 3; *out is then null.
int csm_manager_setup_upstream(const char* source_url, const char* query, int playlist_form,
                               csm_upstream** out);
// The number a download session's stored content is opened with: the content number, or the
// decimal content-number text times 1000; 0 when there is neither or it reads as 0.
uint64_t csm_manager_stored_number(const int64_t* number, const char* number_text);
