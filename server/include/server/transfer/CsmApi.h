#pragma once
// The streaming library's session functions (csm/csm.h) as one table, so that the sessions
// can run on the library or on a test double of the same functions. The library's own table
// is the default; nothing here changes what the functions mean.

namespace varn {

struct CsmApi {
  int (*setGlobalOption)(unsigned option, ...);
  int (*init)();
  int (*destroy)();
  int (*createSession)(int* session, unsigned kind);
  int (*setOption)(int session, int option, ...);
  int (*getOption)(int session, int id, void* out);
  int (*start)(int session);
  int (*suspendSession)(int session);
  int (*resumeSession)(int session);
  int (*destroySession)(int session);
};

// The library's functions.
const CsmApi& libraryCsmApi();

}  // namespace varn
