#pragma once
// The download engine: stores an HLS presentation in a download folder. It fetches the
// source (a master playlist, whose variant is chosen by bandwidth, or a media playlist),
// plans every segment in the download state file (csm/DownloadStateFile.h), fetches segments
// into temporary files over a message channel, appends each finished segment to the
// rendition's media file and its local playlist (byte ranges into that file), and resumes an
// interrupted download from the state file and what is on disk.
//
// Renditions: the chosen variant is stored with the wanted audio and subtitle renditions of
// the master playlist (all of them when no list is given); each gets its own local playlist
// and media file ("_aNN", "_sNN" beside the variant's "_v00", NN counted over the stored
// renditions in playlist order), and the local master names them. Segments are planned in
// round-robin order: segment k of every rendition, in table order, before segment k + 1.
// Keys of the source segments go into the local playlists with absolute URIs and explicit
// initialisation vectors (a vector the source left implicit is its media sequence number).
//
// Commit order of one segment: the temporary file is appended to the media file, the local
// playlist gets its lines, then the record's state 4 is synced (the commit point) and the
// temporary file removed. A resume reconciles: the local playlist's segment count says what
// is merged, a longer media file is cut back, records are set to match.

#include "csm/StoredPlaylists.h"

#include <cstdint>

struct csm_download_engine;

enum csm_download_parameter {
  CSM_DOWNLOAD_CHANNEL = 0,          // int: a cmc_* channel
  CSM_DOWNLOAD_CLIENT_TEXT = 1,      // const char*: stored
  CSM_DOWNLOAD_SOURCE_URL = 2,       // const char*
  CSM_DOWNLOAD_BANDWIDTH_KBIT = 3,   // const char*: decimal kbit/s
  CSM_DOWNLOAD_BANDWIDTH = 4,        // unsigned low, unsigned high: bit/s
  CSM_DOWNLOAD_FOLDER = 5,           // const char*
  CSM_DOWNLOAD_STATUS_CALLBACK = 6,  // csm_download_status_fn
  CSM_DOWNLOAD_STATUS_USER = 7,
  CSM_DOWNLOAD_PROGRESS_CALLBACK = 8,  // csm_download_progress_fn
  CSM_DOWNLOAD_PROGRESS_USER = 9,
  // const csm_rendition_list*: the wanted renditions, read as (type, NAME) pairs of audio
  // and subtitle entries and copied; null (the default) wants every offered rendition.
  CSM_DOWNLOAD_WANTED = 10,
  CSM_DOWNLOAD_PREPARE_ONLY = 11,  // int
  CSM_DOWNLOAD_PARALLEL = 13,      // int: transfers at a time (1 to 10)
  CSM_DOWNLOAD_TIMEOUT_MS = 14,    // int
  CSM_DOWNLOAD_JOB_NAME = 16,      // const char*
  CSM_DOWNLOAD_PROBE = 17,         // int
  // const char*: the folder every download folder must lie inside (never the root itself);
  // without it no download starts. The folder is removed and made again only inside it.
  CSM_DOWNLOAD_ROOT = 18,
};

// Status codes (to the status callback, and the engine's outcome).
enum csm_download_status {
  CSM_DOWNLOAD_PLANNED = 100,
  CSM_DOWNLOAD_STARTED = 101,
  CSM_DOWNLOAD_MERGED = 102,
  CSM_DOWNLOAD_COMPLETE = 103,
  CSM_DOWNLOAD_FAILED = 104,
  CSM_DOWNLOAD_NO_VARIANT = 105,
  CSM_DOWNLOAD_NO_SPACE = 106,
  CSM_DOWNLOAD_REFUSED = 107,
  CSM_DOWNLOAD_HTTP_STATUS = 108,
  CSM_DOWNLOAD_TRANSFER_FAILED = 109,
  CSM_DOWNLOAD_SHORT = 110,
  CSM_DOWNLOAD_NO_MASTER = 111,
  CSM_DOWNLOAD_MISSING_RENDITIONS = 112,
  CSM_DOWNLOAD_FILE_FAILED = 113,
  CSM_DOWNLOAD_NOT_FOUND = 114,
  CSM_DOWNLOAD_RENDITIONS = 115,
  CSM_DOWNLOAD_VARIANTS = 116,
};
// Any other code is reported as 104.
int csm_download_status_code(int code);

struct csm_download_progress {
  uint64_t bytes;        // merged so far
  uint64_t total_bytes;  // 0 when unknown
  uint32_t ms;           // merged so far
  uint32_t total_ms;
};
using csm_download_status_fn = void (*)(int code, void* data, void* user);
using csm_download_progress_fn = void (*)(const csm_download_progress* progress, void* user);

// The names the engine writes in the download folder (the stored-content playlists use the
// same): the local master playlist, the copy of the source master, and per rendition the
// local media playlist, the copy of its source playlist and its media file (the first
// segment's extension, or ".ts").
inline constexpr const char* CSM_DOWNLOAD_MASTER = CSM_STORED_MAIN;
inline constexpr const char* CSM_DOWNLOAD_SOURCE_MASTER = CSM_STORED_SECOND;
inline constexpr const char* CSM_DOWNLOAD_LOCAL_PART = "playlist";
inline constexpr const char* CSM_DOWNLOAD_COPY_PART = "original";
inline constexpr const char* CSM_DOWNLOAD_MEDIA_PART = "media";

int csm_download_engine_create(csm_download_engine** out);
int csm_download_engine_set(csm_download_engine* engine, int parameter, ...);
int csm_download_engine_start(csm_download_engine* engine);
// Waits for the engine to finish on its own (102, 103 or a failure); its outcome.
int csm_download_engine_wait(csm_download_engine* engine);
// Stops a running engine (outstanding transfers are cancelled) and frees it; an engine whose
// work ends because of the destroy reports no outcome through the status callback.
int csm_download_engine_destroy(csm_download_engine* engine);
