#pragma once
// The content router (type 1): the entry module of every local streaming server session.
// Each request goes on unchanged to one of three modules, chosen by its path and query:
// playlists to option 1, captions to option 8, everything else to option 2. The response
// head is fixed up on the way back so its length and range headers match the body sent.

#include "csm/Modules.h"

const csm_module_ops* csm_content_router_ops();
inline constexpr const char* CSM_CONTENT_ROUTER_NAME = "router";

enum csm_router_option {
  CSM_ROUTER_PLAYLIST_TARGET = 1,
  CSM_ROUTER_DEFAULT_TARGET = 2,
  CSM_ROUTER_URL = 5,  // a URL record, copied
  CSM_ROUTER_CAPTION_TARGET = 8,
};

// What marks a request for the playlist branch besides an .m3u8 or .m3u path: the master
// marker parameter of a rewritten URI with the value "1", or this path suffix.
inline constexpr const char* CSM_ROUTER_PLAYLIST_SUFFIX = ".hls";
// What marks a caption request: the subtitle-format parameter with this value.
inline constexpr const char* CSM_ROUTER_CAPTION_FORMAT = "webvtt";

struct csm_param_list;
bool csm_router_is_playlist_request(const char* path, const csm_param_list* parameters);
bool csm_router_is_caption_request(const csm_param_list* parameters);

// The router's headers callback over a copy of the response: the transfer coding dropped,
// chunked for an unknown length, else Content-Length set to the length; for a 206 the
// Content-Range made to agree with the length. The client's result is returned.
int csm_router_fix_headers(int table, int message, const csm_response* response,
                           const csm_callbacks* client, void* client_context);
// The fix-up alone: the copy the client is given (the caller frees it).
int csm_router_fixed_response(const csm_response* response, csm_response* copy);
