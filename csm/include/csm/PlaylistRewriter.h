#pragma once
// The playlist rewriting module (type 3): the playlist branch of the content router. It
// fetches a playlist through the next module, collects it whole and answers with the
// playlist rewritten for the local player (every URI back to the local server, the local
// content key announced when encryption is on, the start offset set). Partial requests and
// failed statuses pass through.

#include "csm/Modules.h"

const csm_module_ops* csm_playlist_rewriter_ops();
inline constexpr const char* CSM_PLAYLIST_REWRITER_NAME = "playlist";

enum csm_playlist_rewriter_option {
  CSM_REWRITER_NEXT_MODULE = 1,
  CSM_REWRITER_KEY_MODE = 3,       // int: 0 deletes the key record, 1 or 2 the key mode
  CSM_REWRITER_KEY_URL = 4,        // const char*: needs the key record
  CSM_REWRITER_START_OFFSET = 12,  // int: milliseconds
};

// The fixed initialisation vector of the encrypting fetch module.
inline constexpr const char* CSM_REWRITER_LOCAL_IV = "7D2E9A41C5B38F06E1A49C27D53B8E0F";
// A request URL holding this text is clear content: no local key is inserted.
inline constexpr const char* CSM_REWRITER_CLEAR_MARKER = "svKeyMethod=clear";
// The key format of the keys key mode 2 keeps.
inline constexpr const char* CSM_REWRITER_KEY_FORMAT = "com.sentrava.local";
// Added to a playlist request that does not carry it: the playlist is rewritten as text.
inline constexpr const char* CSM_REWRITER_REQUEST_HEADER = "Accept-Encoding";
inline constexpr const char* CSM_REWRITER_REQUEST_VALUE = "identity";
