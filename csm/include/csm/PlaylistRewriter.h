#pragma once
// The playlist rewriting module (type 3): the playlist branch of the content router. It
// fetches a playlist through the next module, collects it whole and answers with the
// playlist rewritten for the local player (every URI back to the local server, the local
// content key announced when encryption is on, the start offset set). Partial requests and
// failed statuses pass through.

#include "csm/Modules.h"
#include "csm/SegmentFetch.h"

const csm_module_ops* csm_playlist_rewriter_ops();
inline constexpr const char* CSM_PLAYLIST_REWRITER_NAME = "playlist";

enum csm_playlist_rewriter_option {
  CSM_REWRITER_NEXT_MODULE = 1,
  CSM_REWRITER_KEY_MODE = 3,       // int: 0 deletes the key record, 1 or 2 the key mode
  CSM_REWRITER_KEY_URL = 4,        // const char*: needs the key record
  CSM_REWRITER_PUBLISHED_URL = 6,  // const char*: accepted, nothing depends on it
  // const csm_blob_list*: deep-copied (null clears it); read back as const csm_blob_list**.
  CSM_REWRITER_BLOBS = 11,
  CSM_REWRITER_START_OFFSET = 12,  // int: milliseconds
  CSM_REWRITER_OPTION_13 = 13,     // int: accepted, nothing depends on it
};

// Reported before a fetched playlist is answered, once for every absolute URI in it: the
// origin it names (data: const char* const[3] {scheme, host, port or null}), so the session
// can let the upstream fetch module reach it.
inline constexpr int CSM_REWRITER_EVENT_ORIGIN = 1001;

// The fixed initialisation vector of the encrypting fetch module, as the IV attribute's
// hexadecimal digits.
inline constexpr const char* CSM_REWRITER_LOCAL_IV = CSM_SEGMENT_IV_TEXT + 2;
// A request URL holding this text is clear content: no local key is inserted.
inline constexpr const char* CSM_REWRITER_CLEAR_MARKER = "svKeyMethod=clear";
// The key format of the keys key mode 2 keeps.
inline constexpr const char* CSM_REWRITER_KEY_FORMAT = "com.sentrava.local";
// Added to a playlist request that does not carry it: the playlist is rewritten as text.
inline constexpr const char* CSM_REWRITER_REQUEST_HEADER = "Accept-Encoding";
inline constexpr const char* CSM_REWRITER_REQUEST_VALUE = "identity";
