// Feeds arbitrary texts to an endpoint with a record-reading method: nothing may escape
// textReceived, and every reply must be one JSON object.
#include "json/Reader.h"
#include "rpc/Endpoint.h"
#include "rpc/Params.h"
#include "rpc/ResultRecords.h"

#include <cstdlib>

namespace {

class ReadEverything : public FaldrinRPC::MethodHandler {
 public:
  explicit ReadEverything(FaldrinRPC::FaldrinIPCManagerImpl& endpoint) : endpoint_(endpoint) {}
  void handle(const FaldrinRPC::RequestContext& context) override {
    quorvinapi::AttachedModeObjectStruct attach;
    JsonRPC::getParams(*context.request, attach);
    quorvinapi::CreatePlayerObjectStruct create;
    JsonRPC::getParams(*context.request, create);
    JsonRPC::OutgoingMessage reply;
    JsonRPC::setParams(reply, attach);
    endpoint_.sendResult(reply.params, context.request->message().id(), context.connectionId);
  }

 private:
  FaldrinRPC::FaldrinIPCManagerImpl& endpoint_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FaldrinRPC::FaldrinIPCManager manager(
      [](int32_t, const std::string& text) {
        if (!json::read(text).isObject()) std::abort();
      },
      nullptr);
  static bool registered = [] {
    manager.impl().methods().add("m", std::make_shared<ReadEverything>(manager.impl()));
    return true;
  }();
  (void)registered;
  manager.textReceived(1, std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
