#pragma once
// The upstream URL of a proxied request: a serving module's default upstream (scheme, host,
// port, a forced extra query) and the request's own context parameters decide where a
// request to the local server is fetched from.

struct csm_url;

struct csm_upstream {
  char* scheme;  // any may be null
  char* host;
  char* port;
  char* extra_query;
};

int csm_upstream_create(csm_upstream** out);
int csm_upstream_free(csm_upstream* upstream);
// Replaces the four defaults with copies (null clears one); 3 when memory runs out.
int csm_upstream_set_defaults(csm_upstream* upstream, const char* scheme, const char* host,
                              const char* port, const char* extra_query);
// A new URL record in *out_url: the request's path; the host, scheme and port of the host
// parameters, of the port map row whose local port is the request's port, or the defaults;
// the request's query with the extra query forced on it and the internal parameters removed.
int csm_upstream_build_url(const csm_upstream* upstream, const csm_url* request_url,
                           csm_url** out_url);
