#pragma once
// The monitor's WebSocket endpoint on 127.0.0.1: the JSON-RPC server of the system, with the
// same admission rules (allowed origins, user name), answering "Monitor.Connect" and
// "Monitor.Disconnect" and telling pages when their server goes down.

#include "monitor/ServerManager.h"
#include "rpc/WebSocketIPCManager.h"

#include <memory>

class MonitorEndpoint : public FaldrinRPC::WebSocketIPCManager, public MonitorNotifications {
 public:
  explicit MonitorEndpoint(std::shared_ptr<ServerManager> manager);

  // Listens on the first free port of the configured candidates; false when none could be
  // opened (the monitor then goes on without an endpoint).
  bool startFromConfiguration();
  uint16_t listeningPort() { return transport().listeningPort(); }

  void registerMethods() override;
  void connectionOpened(int32_t) override {}
  // A page that leaves (with or without "Monitor.Disconnect") lets every server it holds go,
  // after the requests it sent before.
  void connectionClosed(int32_t connectionId) override;
  void notify(int32_t connectionId, int state) override;

 protected:
  // The server's endpoint answers policy requests; the monitor leaves the port to it.
  bool servesCrossDomainPolicy() const override { return false; }

 private:
  std::shared_ptr<ServerManager> manager_;
};
