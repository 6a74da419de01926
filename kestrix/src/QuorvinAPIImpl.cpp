#include "kestrix/QuorvinAPIImpl.h"

#include "common/Log.h"

namespace quorvinapi {

using orbel::mox::util::MoxStatus;
using orbel::mox::util::MoxStatusVal;

QuorvinAPIImpl::QuorvinAPIImpl(QuorvinAPICallbacks* callbacks, bool flag, std::string brand,
                               int mode)
    : callbacks_(callbacks), flag_(flag), brand_(std::move(brand)), mode_(mode) {}

QuorvinAPIImpl::~QuorvinAPIImpl() = default;

MoxStatus QuorvinAPIImpl::startMode0() {
  initialized_ = true;
  return alSuccessStatus();
}

MoxStatus QuorvinAPIImpl::startMode1() {
  try {
    // The content-session service and the configuration of flag and brand arrive with the
    // server core; until then the light start serves both modes.
    initialized_ = true;
    return alSuccessStatus();
  } catch (const orbel::mox::util::MoxStatusExceptionWrapper& error) {
    return error.getStatus();
  }
}

void QuorvinAPIImpl::afterStart() {}
void QuorvinAPIImpl::afterInit() {}

void QuorvinAPIImpl::stop() {}

std::shared_ptr<AttachedModeService> QuorvinAPIImpl::attachedModeService() {
  std::lock_guard lock(attachedModeMutex_);
  return attachedMode_;
}

void QuorvinAPIImpl::setAttachedModeService(std::shared_ptr<AttachedModeService> service) {
  std::lock_guard lock(attachedModeMutex_);
  attachedMode_ = std::move(service);
}

void QuorvinAPIImpl::stopAttachedMode() {
  std::shared_ptr<AttachedModeService> service;
  {
    std::lock_guard lock(attachedModeMutex_);
    service = std::move(attachedMode_);
  }
  if (service) service->stop();
}

InitCallbackResult QuorvinAPIImpl::buildInitResult() {
  InitCallbackResult result;
  result.header = ResultHeader::fromStatus(MoxStatus());
  result.state = serviceState_;
  return result;
}

InitCallbackResult QuorvinAPIImpl::buildInitResultForModeBrand() { return buildInitResult(); }

ContentSessionCallbackResult QuorvinAPIImpl::openContentSession(
    const ContentSessionObjectStruct& params) {
  if (contentSessions_) return contentSessions_->open(params);
  return unavailableResult<ContentSessionCallbackResult>();
}

MoxStatus QuorvinAPIImpl::closeContentSessionById(int32_t sessionId) {
  if (contentSessions_) return contentSessions_->close(sessionId);
  return alGenericFailureStatus();
}

}  // namespace quorvinapi
