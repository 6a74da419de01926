#pragma once

#include <cstdint>
// The upstream fetch module (type 8): a request addressed to the local server becomes a
// request to its upstream (csm/Upstream.h) and goes to the HTTP transport; a request naming
// a local file (the kLocalFile parameter) goes to the local file module, which keeps it inside
// the storage root. Upstream origins are restricted: the configured source and origins learned
// from genuine upstream redirects (option 5, set by the redirect module); a request whose
// parameters name any other origin is answered 403 and never leaves the machine.

#include "csm/Modules.h"

const csm_module_ops* csm_upstream_fetch_ops();
inline constexpr const char* CSM_UPSTREAM_FETCH_NAME = "source";
inline constexpr int CSM_MODULE_UPSTREAM_FETCH = 8;

enum csm_upstream_fetch_option {
  CSM_UPSTREAM_DEFAULTS = 1,      // const csm_url*: scheme, host, port and query
  CSM_UPSTREAM_NEXT_MODULE = 2,   // const char*
  CSM_UPSTREAM_LOCAL_MODULE = 4,  // const char*
  CSM_UPSTREAM_ALLOW_ORIGIN = 5,  // const char* scheme, host, port
};

// The request header never forwarded upstream, and the response header reported as event
// 1002 with its value.
inline constexpr const char* CSM_UPSTREAM_DROPPED_HEADER = "Host";
inline constexpr const char* CSM_UPSTREAM_REPORTED_HEADER = "X-Content-Duration";
inline constexpr int CSM_UPSTREAM_EVENT_REPORTED = 1002;
// A resource record for the client (data: const csm_upstream_resource*).
inline constexpr int CSM_UPSTREAM_EVENT_RESOURCE = 1001;
struct csm_upstream_resource {
  int32_t type;
  int32_t value;
};
inline constexpr int CSM_UPSTREAM_EVENT_REFUSED = 1003;
