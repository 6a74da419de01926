#pragma once
// The session core's sides that the session and its states hold without owning: its two
// listener interfaces, the rate controller's transfer feedback and the status sink. Their
// operations come with the parts of the session that call them.

#include <cstdint>

#include "session/TransferFeedback.h"

namespace orbel::abr {

class CoreServices {
 public:
  virtual ~CoreServices() = default;
};

class SessionListener {
 public:
  virtual ~SessionListener() = default;
};

// Failures of the session as small status codes; the answer decides a retry.
class StatusSink {
 public:
  virtual ~StatusSink() = default;
  virtual int32_t reportStatus(int32_t code) = 0;
  // The stream's end was delivered.
  virtual void endOfStream() {}
};

}  // namespace orbel::abr
