#pragma once
// The server library's entry object: the main program constructs it (in a shared_ptr),
// calls init with the WebSocket ports, the brand and its flag, and terminate at the end.

#include "common/Synchronizer.h"

#include <memory>
#include <string>

namespace quorvinapi {
class QuorvinAPIJsonWrapper;
}

class KestrixServerBase {
 public:
  virtual ~KestrixServerBase() = default;
  virtual void init(int port, int securePort, std::string& brand, bool flag) = 0;
  virtual void terminate() = 0;
};

class KestrixServer : public KestrixServerBase, public std::enable_shared_from_this<KestrixServer> {
 public:
  // Registers the library's loggers.
  KestrixServer();
  KestrixServer(const KestrixServer& other);             // shares the server object
  KestrixServer& operator=(const KestrixServer& other);  // shares the server object
  ~KestrixServer() override;

  // Creates and starts the server object; throws FaldrinRPC::TransportStartException when
  // the WebSocket port cannot be listened on (the caller may retry with other ports).
  void init(int port, int securePort, std::string& brand, bool flag) override;
  void terminate() override;

  // The running server object (empty before init); for tests and diagnostics.
  std::shared_ptr<quorvinapi::QuorvinAPIJsonWrapper> server() const { return server_; }

 protected:
  void loadSubComponentLogs();

 private:
  std::shared_ptr<quorvinapi::QuorvinAPIJsonWrapper> server_;
};

orbel::util::Synchronizer* getConnClosedSync();
