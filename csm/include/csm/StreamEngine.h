#pragma once
// The local streaming server engine (option 0 = 0): a started session registers its module
// chain by the source kind (option 12), wires and configures it, listens on 127.0.0.1 (or
// publishes a message channel), publishes the playback URL as info 0 and turns module events
// into the client's session events.

#include "csm/Session.h"

#include <cstdint>

const csm_engine_ops* csm_stream_engine_ops();

// Source kinds (option 12) and serving modes (option 31).
enum csm_stream_source_kind : int32_t {
  CSM_SOURCE_REMOTE = 0,
  CSM_SOURCE_REMOTE_1 = 1,
  CSM_SOURCE_HOME_NETWORK = 2,
  CSM_SOURCE_STORED = 3,
};
enum csm_stream_serving_mode : int32_t {
  CSM_SERVING_LOCAL_KEY = 0,  // segments encrypted under the session's key, served locally
  CSM_SERVING_CLEAR = 1,      // segments pass clear; keys of the local key format are kept
  CSM_SERVING_BLOBS = 2,
  CSM_SERVING_CHANNEL = 3,  // no socket: the router is reached through a message channel
};

inline constexpr int CSM_STREAM_ENDPOINTS = 11;

// Ready bits of the roles.
enum csm_stream_role_bit : uint32_t {
  CSM_ROLE_ROUTER = 0x1,
  CSM_ROLE_TRANSPORT = 0x2,
  CSM_ROLE_SEGMENT = 0x4,
  CSM_ROLE_PLAYLIST = 0x8,
  CSM_ROLE_SOURCE = 0x10,
  CSM_ROLE_REDIRECT = 0x40,
  CSM_ROLE_SEEK = 0x80,
  CSM_ROLE_TIME_SHIFT = 0x100,
  CSM_ROLE_CAPTION = 0x200,
  CSM_ROLE_RANGE = 0x400,
};

// Session event codes the engine reports (category 0 unless a caller says otherwise).
enum csm_session_event : int32_t {
  CSM_EVENT_FAILED = 1,
  CSM_EVENT_TIME_SHIFT_FAILED = 6,
  CSM_EVENT_READY = 7,
  CSM_EVENT_HTTP_STATUS = 15,
  CSM_EVENT_TRANSFER_17 = 17,
  CSM_EVENT_TRANSFER_18 = 18,
  CSM_EVENT_TRANSFER_FAILED = 22,
  CSM_EVENT_DURATION = 27,
};

// The file name of stored content under the published path: the prepared folder's main
// top-level playlist (csm/StoredPlaylists.h).
inline constexpr const char* CSM_STREAM_STORED_FILE = "stored_main.m3u8";

// The listener ports of a started engine (0 when it has none): index 0 the main listener,
// 1 to 10 the redirect listeners; and the module listener's port.
int csm_stream_engine_ports(csm_engine* engine, uint16_t ports[CSM_STREAM_ENDPOINTS],
                            uint16_t* module_port);
// The engine's server, for tests that watch its workers; null in the channel modes.
struct csm_server;
csm_server* csm_stream_engine_server(csm_engine* engine);

// The number of a stored-content path: the decimal number in its next-to-last segment times
// 1000 (a leading slash or backslash before a drive letter and colon dropped); 0 when none.
uint64_t csm_stream_path_number(const char* path);
// The class of a source resource type: 0 to 0, 1 to 1, 4 to 3, 5 to 4, any other to 2.
int32_t csm_stream_resource_class(int32_t type);
