#pragma once
// The local file module (type 15): answers a request from a file on the local disk, read in
// blocks of 1 MiB on a worker thread of its own, honouring one byte range (RFC 7233: 206 with
// "Content-Range: bytes first-last/length", 416 with "bytes */length" for a range the file
// cannot satisfy; 64-bit offsets). The request path is the file's path; it must resolve to a
// file inside the module's storage root (option 1), otherwise the answer is 403.

#include "csm/Modules.h"

const csm_module_ops* csm_local_file_ops();
inline constexpr const char* CSM_LOCAL_FILE_NAME = "localfile";
inline constexpr size_t CSM_LOCAL_FILE_BLOCK = 1 << 20;

enum csm_local_file_option {
  CSM_LOCAL_FILE_ROOT = 1,  // const char*: the folder every served file must lie in
};

// Events to the module's event function: 1 started; file failures 1002 (no space), 1003
// (access refused or a path outside the root), 1004 (not found), 1001 (other).
enum csm_local_file_event {
  CSM_LOCAL_FILE_FAILED = 1001,
  CSM_LOCAL_FILE_NO_SPACE = 1002,
  CSM_LOCAL_FILE_REFUSED = 1003,
  CSM_LOCAL_FILE_NOT_FOUND = 1004,
};
