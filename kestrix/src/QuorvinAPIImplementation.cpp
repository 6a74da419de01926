#include "kestrix/QuorvinAPIImplementation.h"

#include "common/Log.h"
#include "kestrix/BasicAttachedModeService.h"
#include "server/overlay/OverlayService.h"
#include "kestrix/ConnClosedSync.h"
#include "kestrix/KestrixNames.h"

using namespace quorvinapi;
using orbel::mox::util::MoxStatus;

QuorvinAPIImplementation::QuorvinAPIImplementation(QuorvinAPICallbacks* callbacks, bool flag,
                                                   std::string brand, int mode)
    : QuorvinPlayerAPIImpl(callbacks, flag, std::move(brand), mode) {}

QuorvinAPIImplementation::~QuorvinAPIImplementation() { joinShutdownWorker(); }

void QuorvinAPIImplementation::joinShutdownWorker() {
  // Whoever waits, waits for the end: a second caller must not go on while the first is
  // still joining, or a shutdown could see the page initialized and end its session twice.
  std::lock_guard joining(joinMutex_);
  std::thread worker;
  {
    std::lock_guard lock(workerMutex_);
    worker = std::move(shutdownWorker_);
  }
  if (worker.joinable()) worker.join();
}

std::shared_ptr<PageConnection> QuorvinAPIImplementation::connection(int32_t connectionId) {
  std::lock_guard lock(apiMutex_);
  auto found = connections_.find(connectionId);
  return found == connections_.end() ? nullptr : found->second;
}

void QuorvinAPIImplementation::onConnectionOpened(int32_t connectionId) {
  joinShutdownWorker();
  std::lock_guard lock(apiMutex_);
  connections_[connectionId] = std::make_shared<PageConnection>(weak_from_this());
}

InitCallbackResult QuorvinAPIImplementation::init(int32_t connectionId,
                                                  Args<InitObjectStruct>& args) {
  InitCallbackResult result = brand_ == kestrixnames::kModeBrand
                                  ? initBasic(args.params)
                                  : QuorvinAPIImpl::init(args.params);
  if (connectionId != 0) {
    {
      std::lock_guard lock(apiMutex_);
      auto found = connections_.find(connectionId);
      if (found != connections_.end()) found->second->setInitialized(true);
    }
    getConnClosedSync()->reset();
  }
  initialized_ = result.header.severity != orbel::mox::util::kErrorSeverity;
  releaseNotificationQueue();
  return result;
}

ShutdownCallbackResult QuorvinAPIImplementation::shutdown(int32_t connectionId) {
  ShutdownCallbackResult result;
  result.header = ResultHeader::fromStatus(MoxStatus());
  // The decision and the new worker are made while no other wait for a worker can run.
  std::lock_guard joining(joinMutex_);
  std::thread previous;
  {
    std::lock_guard lock(workerMutex_);
    previous = std::move(shutdownWorker_);
  }
  if (previous.joinable()) previous.join();  // a replaced worker is finished, never left running
  bool end;
  {
    std::lock_guard lock(apiMutex_);
    auto found = connections_.find(connectionId);
    end = found != connections_.end() && found->second->initialized();
  }
  if (end) {
    std::lock_guard lock(workerMutex_);
    shutdownWorker_ = std::thread([this, connectionId] { endSession(connectionId); });
  }
  return result;  // answered at once, while the worker runs
}

void QuorvinAPIImplementation::onConnectionClosed(int32_t connectionId) {
  joinShutdownWorker();  // without the API mutex: the worker takes it itself
  std::lock_guard lock(apiMutex_);
  if (connectionId == -1) {
    endSessionLocked(-1);
    return;
  }
  auto found = connections_.find(connectionId);
  if (found == connections_.end()) return;
  if (found->second->initialized()) endSessionLocked(connectionId);
  connections_.erase(connectionId);
}

void QuorvinAPIImplementation::endSession(int32_t connectionId) {
  std::lock_guard lock(apiMutex_);
  endSessionLocked(connectionId);
}

void QuorvinAPIImplementation::endSessionLocked(int32_t connectionId) {
  if (connectionId == -1) {
    endAllContentSessions();
  } else {
    auto found = connections_.find(connectionId);
    if (found == connections_.end()) return;
    found->second->close();
    for (const auto& [id, page] : connections_)
      if (page->initialized()) return;
  }
  getConnClosedSync()->signal();
}

ContentSessionCallbackResult QuorvinAPIImplementation::contentSession(
    int32_t connectionId, Args<ContentSessionObjectStruct>& args) {
  ContentSessionCallbackResult result =
      openContentSession(ContentSessionRequest::from(args.params));
  if (result.header.severity == 0) {
    std::lock_guard lock(apiMutex_);
    auto found = connections_.find(connectionId);
    if (found != connections_.end())
      found->second->addContentSession(static_cast<int32_t>(result.sessionId), args.params.source);
  }
  return result;
}

ContentSessionStatusCallbackResult QuorvinAPIImplementation::contentSessionStatus(
    int32_t connectionId, Args<ContentSessionIdStruct>& args) {
  ContentSessionStatusCallbackResult result;
  result.sessionId = args.params.sessionId;
  if (!initialized_) {
    result.header = ResultHeader::fromStatus(notInitializedStatus());
    return result;
  }
  QuorvinAPIImpl::closeContentSession(result.header, args.params.sessionId);
  if (result.header.severity == 0) {
    std::lock_guard lock(apiMutex_);
    auto found = connections_.find(connectionId);
    if (found != connections_.end()) found->second->removeContentSession(args.params.sessionId);
  }
  return result;
}

MoxStatus QuorvinAPIImplementation::startFull() {
  MoxStatus status = QuorvinAPIImpl::startFull();
  if (status.first.getSeverity() == 0) {
    afterStart();
    createOverlay();
  }
  return status;
}

void QuorvinAPIImplementation::afterStart() {
  // The attached overlay: it is the attached-mode service and the overlay link's controller,
  // and reports to this object (held weakly). Without it the least service stands in.
  std::shared_ptr<OverlayEventListener> self(shared_from_this(),
                                             static_cast<OverlayEventListener*>(this));
  if (std::shared_ptr<renderer::OverlayService> overlay = renderer::createOverlayService(self)) {
    setAttachedModeService(overlay);
    attachOverlayController(overlay);
    return;
  }
  setAttachedModeService(std::make_shared<BasicAttachedModeService>(this));
}

void QuorvinAPIImplementation::stop() {
  joinShutdownWorker();
  QuorvinPlayerAPIImpl::stop();  // the players end, then the base layer's services
  stopAttachedMode();
  releaseOverlay();
}

void QuorvinAPIImplementation::attachOverlayController(
    std::shared_ptr<OverlayController> controller) {
  {
    std::lock_guard lock(overlayMutex_);
    overlay_ = controller;
  }
  if (callbacks_) callbacks_->attachOverlay(std::move(controller));
}

void QuorvinAPIImplementation::releaseOverlayController() {
  std::lock_guard lock(overlayMutex_);
  overlay_.reset();
}

bool QuorvinAPIImplementation::anyInitialized() {
  std::lock_guard lock(apiMutex_);
  for (const auto& [id, page] : connections_)
    if (page->initialized()) return true;
  return false;
}

bool QuorvinAPIImplementation::anyExclusiveOwner() {
  std::lock_guard lock(apiMutex_);
  for (const auto& [id, page] : connections_)
    if (page->exclusiveOwner()) return true;
  return false;
}

void QuorvinAPIImplementation::forwardToAttachedModeService(int32_t value) {
  if (std::shared_ptr<AttachedModeService> service = attachedModeService())
    service->passValue(value);
}

void QuorvinAPIImplementation::storeGatewayState(int32_t a, int32_t b, int32_t c, int32_t d) {
  gatewayState_[0] = a, gatewayState_[1] = b, gatewayState_[2] = c, gatewayState_[3] = d;
  gatewayActive_ = a != 0;
}

void QuorvinAPIImplementation::releaseExclusiveUse() {
  if (std::shared_ptr<AttachedModeService> service = attachedModeService())
    service->releaseExclusiveUse();
}

void QuorvinAPIImplementation::stopStreams() {
  std::shared_ptr<PlayerControlLoader> library = loadedPlayerService();
  if (!library) return;
  // A failure here must not end the clean-up of the connection (it runs on the transport
  // thread or the shutdown worker, where nobody could take it).
  try {
    library->terminate();
  } catch (const orbel::mox::util::MoxStatusExceptionWrapper& error) {
    SV_LOG(WRN, "player", "players of a closed page not terminated: %s",
           error.getStatus().first.toString().c_str());
  }
}

void QuorvinAPIImplementation::closeContentSession(int32_t sessionId) {
  ResultHeader ignored;
  QuorvinAPIImpl::closeContentSession(ignored, sessionId);
}

namespace {
// A relayed message: success, unless sending it throws a status.
FaldrinStatusCallbackResult relay(QuorvinAPICallbacks* callbacks,
                                  void (QuorvinAPICallbacks::*send)(const SendMessageObjectStruct&),
                                  const SendMessageObjectStruct& message) {
  FaldrinStatusCallbackResult result;  // success: severity 0, both words 0
  try {
    if (callbacks) (callbacks->*send)(message);
  } catch (const orbel::mox::util::MoxStatusExceptionWrapper& error) {
    result.header.setStatus(error.getStatus());
  }
  return result;
}
}  // namespace

FaldrinStatusCallbackResult QuorvinAPIImplementation::relayToOverlayPage(
    Args<SendMessageObjectStruct>& args) {
  return relay(callbacks_, &QuorvinAPICallbacks::onPageMessage, args.params);
}

FaldrinStatusCallbackResult QuorvinAPIImplementation::relayToPage(
    Args<SendMessageObjectStruct>& args) {
  return relay(callbacks_, &QuorvinAPICallbacks::onOverlayMessage, args.params);
}
