#include "kestrix/QuorvinAPIImplementation.h"

#include "kestrix/ConnClosedSync.h"
#include "kestrix/KestrixNames.h"

using namespace quorvinapi;
using orbel::mox::util::MoxStatus;

QuorvinAPIImplementation::QuorvinAPIImplementation(QuorvinAPICallbacks* callbacks, bool flag, std::string brand,
                                                   int mode)
    : QuorvinAPIImpl(callbacks, flag, std::move(brand), mode) {}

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

InitCallbackResult QuorvinAPIImplementation::init(int32_t connectionId, Args<InitObjectStruct>&) {
  InitCallbackResult result = brand_ == kestrixnames::kModeBrand ? buildInitResultForModeBrand() : buildInitResult();
  if (connectionId != 0) {
    {
      std::lock_guard lock(apiMutex_);
      auto found = connections_.find(connectionId);
      if (found != connections_.end()) found->second->setInitialized(true);
    }
    getConnClosedSync()->reset();
  }
  initialized_ = result.header.severity != 3;
  afterInit();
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
    if (contentSessions_) contentSessions_->endAllSessions();
  } else {
    auto found = connections_.find(connectionId);
    if (found == connections_.end()) return;
    found->second->close();
    for (const auto& [id, page] : connections_)
      if (page->initialized()) return;
  }
  getConnClosedSync()->signal();
}

ContentSessionCallbackResult QuorvinAPIImplementation::contentSession(int32_t connectionId,
                                                                      Args<ContentSessionObjectStruct>& args) {
  ContentSessionCallbackResult result = openContentSession(args.params);
  if (result.header.severity == 0) {
    std::lock_guard lock(apiMutex_);
    auto found = connections_.find(connectionId);
    if (found != connections_.end())
      found->second->addContentSession(static_cast<int32_t>(result.sessionId), args.params.source);
  }
  return result;
}

ContentSessionStatusCallbackResult QuorvinAPIImplementation::contentSessionStatus(int32_t connectionId,
                                                                                  Args<ContentSessionIdStruct>& args) {
  ContentSessionStatusCallbackResult result;
  result.sessionId = args.params.sessionId;
  if (!initialized_) {
    result.header = ResultHeader::fromStatus(notInitializedStatus());
    return result;
  }
  result.header = ResultHeader::fromStatus(closeContentSessionById(args.params.sessionId));
  if (result.header.severity == 0) {
    std::lock_guard lock(apiMutex_);
    auto found = connections_.find(connectionId);
    if (found != connections_.end()) found->second->removeContentSession(args.params.sessionId);
  }
  return result;
}

MoxStatus QuorvinAPIImplementation::startMode1() {
  MoxStatus status = QuorvinAPIImpl::startMode1();
  if (status.first.getSeverity() == 0) afterStart();
  return status;
}

void QuorvinAPIImplementation::stop() {
  joinShutdownWorker();
  QuorvinAPIImpl::stop();
  stopAttachedMode();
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
  if (attachedMode_) attachedMode_->passValue(value);
}

void QuorvinAPIImplementation::storeGatewayState(int32_t a, int32_t b, int32_t c, int32_t d) {
  gatewayState_[0] = a, gatewayState_[1] = b, gatewayState_[2] = c, gatewayState_[3] = d;
  gatewayActive_ = a != 0;
}

void QuorvinAPIImplementation::releaseExclusiveUse() {
  if (attachedMode_) attachedMode_->releaseExclusiveUse();
}

void QuorvinAPIImplementation::stopStreams() {}  // the player service arrives with the player library

void QuorvinAPIImplementation::closeContentSession(int32_t sessionId) { closeContentSessionById(sessionId); }
