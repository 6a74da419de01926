#pragma once
// Deep copies and frees of the playlist's payload records, shared by the model, the reader
// and the session's published lists.

#include "csm/Playlist.h"

// A copy of text into *out (null stays null); false when memory runs out.
bool csm_hls_dup(char** out, const char* text);
void csm_hls_key_clear(csm_hls_key* key);
bool csm_hls_key_copy(csm_hls_key* out, const csm_hls_key& key);
void csm_hls_media_clear(csm_hls_media* media);
bool csm_hls_media_copy(csm_hls_media* out, const csm_hls_media& media);
void csm_hls_stream_inf_clear(csm_hls_stream_inf* variant);
bool csm_hls_stream_inf_copy(csm_hls_stream_inf* out, const csm_hls_stream_inf& variant);
