#include "monitor/MonitorEndpoint.h"

#include "common/Log.h"
#include "common/MoxConfig.h"
#include "monitor/MonitorNames.h"
#include "rpc/MethodBinding.h"

using namespace monitornames;

MonitorEndpoint::MonitorEndpoint(std::shared_ptr<ServerManager> manager)
    : manager_(std::move(manager)) {}

bool MonitorEndpoint::startFromConfiguration() {
  std::string ports = *MoxConfig::optionalString(kUnsecuredPortsKey, kDefaultUnsecuredPorts);
  std::string securePorts = *MoxConfig::optionalString(kSecuredPortsKey, kDefaultSecuredPorts);
  try {
    start(ports, securePorts);
    SV_LOG(HI, kLog, "endpoint listening on 127.0.0.1 port %u", listeningPort());
    return true;
  } catch (const FaldrinRPC::TransportStartException& error) {
    SV_LOG(ERR, kLog, "no endpoint: none of the ports %s could be opened (%d)", ports.c_str(),
           error.code());
  } catch (const std::exception& error) {
    SV_LOG(ERR, kLog, "no endpoint: %s", error.what());
  }
  return false;
}

void MonitorEndpoint::registerMethods() {
  FaldrinRPC::FaldrinIPCManagerImpl& endpoint = pageEndpoint()->impl();
  FaldrinRPC::registerMethod<monitor::ConnectObjectStruct>(endpoint, kConnectMethod,
                                                           &ServerManager::connect, manager_);
  FaldrinRPC::registerMethod<FaldrinRPC::NoParams>(endpoint, kDisconnectMethod,
                                                   &ServerManager::disconnect, manager_);
}

void MonitorEndpoint::connectionClosed(int32_t connectionId) {
  // Weak: a removal still queued must not keep the manager alive beyond the endpoint.
  postAfterConnection(connectionId, [weak = std::weak_ptr<ServerManager>(manager_), connectionId] {
    if (auto manager = weak.lock()) manager->removeConnection(connectionId);
  });
}

void MonitorEndpoint::notify(int32_t connectionId, int state) {
  std::shared_ptr<FaldrinRPC::FaldrinIPCManager> endpoint = pageEndpoint();
  if (!endpoint) return;  // not listening
  monitor::ServerStateStruct params;
  params.statusType = kNotificationStatusType;
  params.texts.assign(6, "");
  params.state = state;
  try {
    endpoint->impl().send(kStateNotification, JsonRPC::writeRecord(params), JsonRPC::kNoId,
                          connectionId);
  } catch (const std::exception& error) {
    SV_LOG(WRN, kLog, "cannot tell connection %d of state %d: %s", connectionId, state,
           error.what());
  }
}
