#include "RunningServer.h"

#include "common/Exceptions.h"
#include "rpc/SessionWatch.h"

RunningServer::RunningServer(bool sessionActive, int port) {
  FaldrinRPC::overrideSessionActive(sessionActive);
  std::string brand = "testbrand";
  server->init(port, 0, brand, false);
  FaldrinRPC::overrideSessionActive(std::nullopt);
}

RunningServer::~RunningServer() { server->terminate(); }

Header headerOf(const json::Object& result) {
  const json::Element* header = result.find("header");
  if (!header) return {-1, 0};
  const json::Object& fields = header->asObject();
  return {static_cast<int>(fields.at("severity").asNumber()),
          static_cast<uint32_t>(fields.at("status").asObject().at("statusValue").asNumber())};
}

double number(const json::Object& result, const char* name) { return result.at(name).asNumber(); }

uint32_t statusOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const orbel::mox::util::MoxStatusExceptionWrapper& error) {
    return error.getStatus().first.value();
  }
  return 0;
}
