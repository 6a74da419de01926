#pragma once
// The redirect module (type 17, "REDIRECTION"): keeps the player on the local server when
// the upstream redirects (a 3xx location is pointed at one of the local redirect ports, its
// upstream origin recorded in the port map of the location's query and allowed at the
// upstream fetch module behind), and turns a 5xx carrying the retry header into a 307 back
// to the URL in use before the last redirect, which must itself be a URL of this local
// server (anything else is outside input: the 307 then goes to the request's own URL).

#include "csm/Modules.h"

const csm_module_ops* csm_redirect_ops();
inline constexpr const char* CSM_REDIRECT_NAME = "REDIRECTION";
inline constexpr int CSM_MODULE_REDIRECT = 17;
inline constexpr int CSM_REDIRECT_PORTS = 11;

enum csm_redirect_option {
  CSM_REDIRECT_NEXT_MODULE = 1,  // const char*
  // const char* const* ports, int count: the local ports (port 0 the main listener, 1 to 10
  // the redirect listeners), copied.
  CSM_REDIRECT_LOCAL_PORTS = 2,
};

inline constexpr const char* CSM_REDIRECT_RETRY_HEADER = "Retry-After";
