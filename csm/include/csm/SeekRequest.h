#pragma once
// The home-network seek-request module (type 12): between the time-shift module and the
// HTTP transport, it turns the play position in a request's range into the set-top box's
// seek header ("npt=<seconds>-"), adds the box's fixed headers, and reports what the box's
// response headers say.

#include "csm/Modules.h"

const csm_module_ops* csm_seek_request_ops();
inline constexpr const char* CSM_SEEK_REQUEST_NAME = "seek";
inline constexpr int CSM_MODULE_SEEK_REQUEST = 12;

enum csm_seek_request_option {
  CSM_SEEK_NEXT_MODULE = 1,  // const char*
  CSM_SEEK_DEVICE_ID = 2,    // int: sent as "%#x"
  CSM_SEEK_CLIENT_TEXT = 5,  // const char*
};

// The headers the set-top box speaks.
inline constexpr const char* CSM_SEEK_HEADER = "TimeSeekRange.dlna.org";
inline constexpr const char* CSM_SEEK_DEVICE_HEADER = "X-Device-Id";
inline constexpr const char* CSM_SEEK_FIXED_HEADER = "getcontentFeatures.dlna.org";
inline constexpr const char* CSM_SEEK_CLIENT_HEADER = "X-Client";
inline constexpr const char* CSM_SEEK_TEXT_HEADER = "X-Stream-Info";
inline constexpr const char* CSM_SEEK_HEX_HEADER = "X-Stream-Status";

enum csm_seek_event {
  CSM_SEEK_EVENT_STARTED = 1,
  CSM_SEEK_EVENT_NO_TRANSFER_CODING = 6,
  CSM_SEEK_EVENT_UNREADABLE = 7,
  CSM_SEEK_EVENT_TEXT = 1001,  // data: const char* const[2] {value, length as text}
  CSM_SEEK_EVENT_HEX = 1004,   // data: const unsigned*
  CSM_SEEK_EVENT_HEX_ABSENT = 1005,
};
