#pragma once
// The API implementation object: the base layer's operations plus the page connections,
// their clean-up, "Init", shutdown, and the start and stop of the two server modes.
//
// One mutex guards the connection map everywhere. The shutdown worker takes it itself, and
// every wait for the worker happens without it, so closing a connection can never deadlock
// against a session that is ending.

#include "kestrix/PageConnection.h"
#include "kestrix/QuorvinAPIImpl.h"

#include <map>
#include <mutex>
#include <thread>

class QuorvinAPIImplementation : public quorvinapi::QuorvinAPIImpl,
                                 public quorvinapi::SessionCleanup,
                                 public std::enable_shared_from_this<QuorvinAPIImplementation> {
 public:
  QuorvinAPIImplementation(quorvinapi::QuorvinAPICallbacks* callbacks, bool flag, std::string brand, int mode);
  ~QuorvinAPIImplementation() override;

  quorvinapi::InitCallbackResult init(int32_t connectionId, quorvinapi::Args<quorvinapi::InitObjectStruct>& args) override;
  quorvinapi::ShutdownCallbackResult shutdown(int32_t connectionId) override;
  quorvinapi::ContentSessionCallbackResult contentSession(
      int32_t connectionId, quorvinapi::Args<quorvinapi::ContentSessionObjectStruct>& args) override;
  quorvinapi::ContentSessionStatusCallbackResult contentSessionStatus(
      int32_t connectionId, quorvinapi::Args<quorvinapi::ContentSessionIdStruct>& args) override;

  void onConnectionOpened(int32_t connectionId);
  void onConnectionClosed(int32_t connectionId);
  void endSession(int32_t connectionId);

  orbel::mox::util::MoxStatus startMode1() override;
  void stop() override;

  bool anyInitialized();
  bool anyExclusiveOwner();
  void forwardToAttachedModeService(int32_t value);
  void storeGatewayState(int32_t a, int32_t b, int32_t c, int32_t d);
  bool gatewayActive() const { return gatewayActive_; }

  // Session clean-up of a page connection.
  void releaseExclusiveUse() override;
  void stopStreams() override;
  void closeContentSession(int32_t sessionId) override;

  // For tests and the player layer: the connection's record, or null.
  std::shared_ptr<quorvinapi::PageConnection> connection(int32_t connectionId);

 private:
  void endSessionLocked(int32_t connectionId);
  void joinShutdownWorker();

  std::recursive_mutex apiMutex_;  // the connection map and what its records hold
  std::map<int32_t, std::shared_ptr<quorvinapi::PageConnection>> connections_;
  std::mutex joinMutex_;    // held by whoever waits for, or replaces, the shutdown worker
  std::mutex workerMutex_;  // the shutdown worker's handle
  std::thread shutdownWorker_;
  bool gatewayActive_ = false;
  int32_t gatewayState_[4] = {0, 0, 0, 0};
};
