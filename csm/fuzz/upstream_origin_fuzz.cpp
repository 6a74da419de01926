// A request URL from a player (any path and query, port-map and host parameters included)
// turned into its upstream URL by a restricted upstream: whatever the query says, the upstream
// origin is the configured one or one allowed, or the request is refused (4).

#include "csm/Upstream.h"
#include "csm/Url.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static csm_upstream* upstream = [] {
    csm_upstream* u = nullptr;
    csm_upstream_create(&u);
    csm_upstream_set_defaults(u, "http", "origin.example", "8080", "token=1");
    csm_upstream_restrict(u);
    csm_upstream_allow(u, "https", "cdn.example", nullptr);
    return u;
  }();
  std::string text =
      "http://localhost:40001" + std::string(reinterpret_cast<const char*>(data), size);
  csm_url* request = nullptr;
  if (csm_url_create(&request) != 0) return 0;
  if (csm_url_parse(request, text.c_str()) == 0) {
    csm_url* out = nullptr;
    int r = csm_upstream_build_url(upstream, request, &out);
    if (r == 0) {
      if (!csm_upstream_is_allowed(upstream, out->parts[CSM_URL_SCHEME], out->parts[CSM_URL_HOST],
                                   out->parts[CSM_URL_PORT]))
        std::abort();
      csm_url_free(out);
    }
  }
  csm_url_free(request);
  return 0;
}
