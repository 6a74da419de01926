#pragma once
// The shared segment fetch module (type 2): every distinct resource is fetched once through
// the next module and shared by all local clients that ask for it while it runs, each given
// exactly its byte range; with encryption on, the bytes are encrypted with AES-128-CBC under
// the module's own key (drawn with getrandom), which the player fetches from the key URL. It
// also answers the cross-domain policy, which grants the loopback origins only.
//
// Deferred completions (a player that waits for its key before it takes the end of a
// segment) wait on a list of their own with a deadline, never on the work queue.

#include "csm/Modules.h"

#include <cstdint>

const csm_module_ops* csm_segment_fetch_ops();
inline constexpr const char* CSM_SEGMENT_FETCH_NAME = "segment";

enum csm_segment_fetch_option {
  CSM_SEGMENT_NEXT_MODULE = 2,  // const char*
  CSM_SEGMENT_ENCRYPTION = 3,   // int: 1 on (a new key each time it is set), 0 off
  CSM_SEGMENT_KEY_URL = 4,      // const char*: the key URL (needs option 3 first)
};

// The key-slot parameter (csm_param_names::kKeyRequest) words for slots 0, 1 and 2 (any
// other value, or none, leaves the segment clear), and the padding parameter: "none" turns
// PKCS#7 off (the segment must then be whole blocks).
inline constexpr const char* CSM_KEY_SLOT_WORDS[3] = {"default", "audio", "video"};
inline constexpr const char* CSM_PADDING_PARAM = "svPadding";
inline constexpr const char* CSM_PADDING_NONE = "none";
// The fixed initialisation vector of every segment under one key: what the players and the
// rewritten playlists expect (a known weakness of the format, kept for them).
inline constexpr uint8_t CSM_SEGMENT_IV[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
inline constexpr const char* CSM_SEGMENT_IV_TEXT = "0x00000000000000000000000000000001";
// How long a completion waits for the player's key request.
inline constexpr uint32_t CSM_SEGMENT_KEY_WAIT_MS = 2000;

// The policy text served at "/crossdomain.xml".
extern const char* const CSM_CROSSDOMAIN_POLICY;
