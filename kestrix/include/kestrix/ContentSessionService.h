#pragma once
// The content sessions of the pages, as the API object asks for them.

#include "common/MoxStatus.h"
#include "rpc/ResultRecords.h"

#include <cstdint>

namespace quorvinapi {

class ContentSessionService {
 public:
  virtual ~ContentSessionService() = default;
  virtual ContentSessionCallbackResult open(const ContentSessionObjectStruct& params) = 0;
  // Asks about, and closes, the session.
  virtual orbel::mox::util::MoxStatus close(int32_t sessionId) = 0;
  virtual void endAllSessions() = 0;
};

}  // namespace quorvinapi
