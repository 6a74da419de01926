#pragma once
// The stored-content generator of a session manager: it fetches a playback URL through a
// transport module of the session's table and stores the presentation with the download
// engine (csm/DownloadEngine.h), whose status codes 100 to 116 it reports as its events and
// whose progress it reports as the session's progress record.

#include "csm/Session.h"

#include <cstdint>

struct csm_generator;

enum csm_generator_option {
  CSM_GENERATOR_TABLE = 0,        // int
  CSM_GENERATOR_TRANSPORT = 1,    // const char*
  CSM_GENERATOR_URL = 2,          // const char*, copied
  CSM_GENERATOR_NUMBER_TEXT = 3,  // const char*: "%llu"
  CSM_GENERATOR_NUMBER = 4,       // uint64_t
  CSM_GENERATOR_LOCATION = 5,     // const char*: the download folder (a trailing "/" dropped)
  CSM_GENERATOR_EVENT = 6,        // csm_generator_event_fn
  CSM_GENERATOR_EVENT_USER = 7,
  CSM_GENERATOR_PROGRESS = 8,  // csm_generator_progress_fn
  CSM_GENERATOR_PROGRESS_USER = 9,
  CSM_GENERATOR_RENDITIONS = 10,  // const csm_rendition_list*: stored
  // int: the variant to store, in kbit/s (session option 30); without it the content number
  // (option 4 in bit/s, option 3 in kbit/s) names the variant.
  CSM_GENERATOR_BANDWIDTH_KBIT = 11,
  CSM_GENERATOR_UPSTREAM = 12,    // const void*: stored
  CSM_GENERATOR_PARALLEL = 13,    // int
  CSM_GENERATOR_TIMEOUT_MS = 14,  // int
  CSM_GENERATOR_FLAG_15 = 15,     // int: stored
  CSM_GENERATOR_NAME = 16,        // const char*, copied
  CSM_GENERATOR_PROBE = 17,       // int: 1 reads the master playlist only
  // const char*: the folder the location must lie inside (the session's storage root).
  CSM_GENERATOR_ROOT = 18,
};

// (event name, event code 100 to 116, data, user).
using csm_generator_event_fn = void (*)(const char* name, int code, void* data, void* user);
using csm_generator_progress_fn = void (*)(const csm_session_progress* progress, void* user);

int csm_generator_create(csm_generator** out);
int csm_generator_set_option(csm_generator* generator, int option, ...);
int csm_generator_start(csm_generator* generator);
int csm_generator_free(csm_generator* generator);
