// Feeds arbitrary texts to an endpoint that reads them as "Monitor.Connect" requests and
// checks their texts as the monitor does: nothing may escape, every reply is one object (a
// batch's, which the endpoint refuses member by member: an array of objects).
#include "json/Reader.h"
#include "monitor/MonitorRecords.h"
#include "monitor/ServerManager.h"
#include "rpc/Endpoint.h"
#include "rpc/Params.h"

#include <cstdlib>

namespace {

class ReadConnect : public FaldrinRPC::MethodHandler {
 public:
  explicit ReadConnect(FaldrinRPC::FaldrinIPCManagerImpl& endpoint) : endpoint_(endpoint) {}
  void handle(const FaldrinRPC::RequestContext& context) override {
    monitor::ConnectObjectStruct params;
    JsonRPC::getParams(*context.request, params);
    monitor::ConnectCallbackResult result;
    result.svStatus = monitor::successStatus();
    if (params.initParams) {
      if (auto refusal = refusalOf(*params.initParams))
        result.svStatus.detailedInfo.info = refusal->reason;  // may name a key of the page
      else
        result.osUsername = params.initParams->appRefID;
    }
    endpoint_.sendResult(JsonRPC::writeRecord(result), context.request->message().id(),
                         context.connectionId);
  }

 private:
  FaldrinRPC::FaldrinIPCManagerImpl& endpoint_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string reply;
  FaldrinRPC::FaldrinIPCManager endpoint([&](int32_t, const std::string& text) { reply = text; },
                                         nullptr);
  endpoint.impl().methods().add("Monitor.Connect", std::make_shared<ReadConnect>(endpoint.impl()));
  endpoint.textReceived(1, std::string(reinterpret_cast<const char*>(data), size));
  if (reply.empty()) return 0;
  const json::Element answer = json::read(reply);
  if (answer.isObject()) return 0;
  if (!answer.isArray()) std::abort();
  for (const json::Element& member : answer.asArray())
    if (!member.isObject()) std::abort();
  return 0;
}
