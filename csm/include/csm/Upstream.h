#pragma once
// The upstream URL of a proxied request: a serving module's default upstream (scheme, host,
// port, a forced extra query) and the request's own context parameters decide where a
// request to the local server is fetched from.

struct csm_url;

struct csm_array;

struct csm_upstream {
  char* scheme;  // any may be null
  char* host;
  char* port;
  char* extra_query;
  // Once restricted, an upstream URL may only name the default origin or an origin allowed
  // since (one learned from a genuine upstream redirect): the host, scheme and port that a
  // request's parameters name are outside input and cannot point the server anywhere else.
  bool restricted;
  csm_array* allowed;  // of char*: "scheme://host:port" in lower case
};

int csm_upstream_create(csm_upstream** out);
int csm_upstream_free(csm_upstream* upstream);
// Replaces the four defaults with copies (null clears one); 3 when memory runs out.
int csm_upstream_set_defaults(csm_upstream* upstream, const char* scheme, const char* host,
                              const char* port, const char* extra_query);
// A new URL record in *out_url: the request's path; the host, scheme and port of the host
// parameters, of the port map row whose local port is the request's port, or the defaults;
// the request's query with the extra query forced on it and the internal parameters removed.
// Turns the origin check on (it stays on).
int csm_upstream_restrict(csm_upstream* upstream);
// Allows one more origin (scheme, host, port; a null port is the scheme's own).
int csm_upstream_allow(csm_upstream* upstream, const char* scheme, const char* host,
                       const char* port);
// 1 when the origin is the default or allowed (always 1 while unrestricted).
int csm_upstream_is_allowed(const csm_upstream* upstream, const char* scheme, const char* host,
                            const char* port);
// 4 (refused) for an upstream URL whose origin is not allowed.
int csm_upstream_build_url(const csm_upstream* upstream, const csm_url* request_url,
                           csm_url** out_url);
