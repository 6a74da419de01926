#pragma once
// The base layer of the API implementation: the API operations of the services beneath
// the server. Operations whose services are not part of the server yet answer with the
// generic failure status (3, 16, 1049076).

#include "common/Exceptions.h"
#include "common/MoxStatus.h"
#include "kestrix/ApiSignatures.h"
#include "kestrix/ApiStatuses.h"
#include "kestrix/AttachedModeService.h"
#include "kestrix/ContentSessionService.h"
#include "kestrix/QuorvinAPICallbacks.h"
#include "server/api/ResultStatus.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace quorvinapi {

class QuorvinAPIImpl {
 public:
  QuorvinAPIImpl(QuorvinAPICallbacks* callbacks, bool flag, std::string brand, int mode);
  virtual ~QuorvinAPIImpl();

  // Every API operation, bound to one method each.
#define PAGE_METHOD(name, member, Params, Result, how) \
  virtual Result member(SV_API_PARAMETERS_##how(Params)) { return unavailableResult<Result>(); }
#define OVERLAY_METHOD PAGE_METHOD
#include "rpc/ApiMethods.def"
#undef PAGE_METHOD
#undef OVERLAY_METHOD

  virtual orbel::mox::util::MoxStatus startMode0();
  virtual orbel::mox::util::MoxStatus startMode1();
  virtual void afterStart();
  virtual void afterInit();
  virtual void stop();
  void stopAttachedMode();
  bool restrictsPlayerKind() const { return playerKindRestriction_ != 0; }

  InitCallbackResult buildInitResult();
  InitCallbackResult buildInitResultForModeBrand();

  // The attached-mode service (empty until a full start has set it up, and in mode 0).
  std::shared_ptr<AttachedModeService> attachedModeService();
  void setAttachedModeService(std::shared_ptr<AttachedModeService> service);

  bool initialized() const { return initialized_; }
  void setInitialized(bool value) { initialized_ = value; }
  const std::string& brand() const { return brand_; }
  int mode() const { return mode_; }

 protected:
  // The content-session service's answers (when the service exists).
  ContentSessionCallbackResult openContentSession(const ContentSessionObjectStruct& params);
  orbel::mox::util::MoxStatus closeContentSessionById(int32_t sessionId);

  QuorvinAPICallbacks* callbacks_;
  const bool flag_;
  const std::string brand_;
  const int mode_;
  std::atomic<bool> initialized_{false};
  int32_t serviceState_ = 0;
  int32_t playerKindRestriction_ = 0;
  std::shared_ptr<ContentSessionService> contentSessions_;

 private:
  std::mutex attachedModeMutex_;
  std::shared_ptr<AttachedModeService> attachedMode_;
};

}  // namespace quorvinapi
