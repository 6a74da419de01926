#include "kestrix/KestrixServer.h"

#include "common/Log.h"
#include "kestrix/ConnClosedSync.h"
#include "kestrix/KestrixNames.h"
#include "kestrix/QuorvinAPIJsonWrapper.h"
#include "platform/ProxyResolver.h"

#include <thread>

KestrixServer::KestrixServer() {
  registerLogGroup(kestrixnames::kLogGroup);
  loadSubComponentLogs();
  // Warms up the proxy resolver (the system's discovery can be slow); nothing waits for it.
  std::thread([] { quorvinapi::ProxyResolver::instance(); }).detach();
}

KestrixServer::KestrixServer(const KestrixServer& other)
    : KestrixServerBase(other),
      std::enable_shared_from_this<KestrixServer>(),
      server_(other.server_) {}

KestrixServer& KestrixServer::operator=(const KestrixServer& other) {
  server_ = other.server_;
  return *this;
}

KestrixServer::~KestrixServer() { server_.reset(); }

void KestrixServer::loadSubComponentLogs() {
  for (const auto& logger : kestrixnames::kSubComponentLoggers)
    registerLogger(kestrixnames::kLogGroup, "", logger.name, logger.instance);
}

void KestrixServer::init(int port, int securePort, std::string& brand, bool flag) {
  std::string portText = std::to_string(port);
  std::string securePortText = std::to_string(securePort);
  if (brand == kestrixnames::kModeBrand)
    server_ = std::make_shared<quorvinapi::QuorvinAPIJsonWrapper>(portText, securePortText, brand);
  else
    server_ =
        std::make_shared<quorvinapi::QuorvinAPIJsonWrapper>(portText, securePortText, flag, brand);
}

void KestrixServer::terminate() {
  if (server_) server_->stop();
}

orbel::util::Synchronizer* getConnClosedSync() {
  // Starts signalled: before the first page has completed "Init" no connection is open, so
  // a stop request has nothing to wait for.
  static orbel::util::Synchronizer* sync = [] {
    auto* made = new orbel::util::Synchronizer();  // never destroyed
    made->signal();
    return made;
  }();
  return sync;
}
