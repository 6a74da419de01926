// Feeds arbitrary texts to an endpoint with a record-reading method: nothing may escape
// textReceived, and every reply must be one JSON object (a batch's: an array of objects).
#include "json/Reader.h"
#include "rpc/Endpoint.h"
#include "rpc/Params.h"
#include "rpc/RecordFields.h"

#include <cstdlib>

namespace {

using JsonRPC::enumField;
using JsonRPC::field;

// Records of every field kind: numbers, texts, a bounded enumeration, optional members, a
// nested record and a list of records.
struct Point {
  int32_t x = 0;
  std::optional<int32_t> y;
  static constexpr auto fields() {
    return std::tuple{field(&Point::x, "x"), field(&Point::y, "y")};
  }
};
struct Placement {
  std::optional<std::string> url;
  int32_t mode = 0;
  std::optional<Point> at;
  std::vector<Point> path;
  static constexpr auto fields() {
    using R = Placement;
    return std::tuple{field(&R::url, "url"), enumField<4>(&R::mode, "mode"), field(&R::at, "at"),
                      field(&R::path, "path")};
  }
};
struct Options {
  int32_t id = 0;
  bool flag = false;
  std::optional<double> value;
  int64_t big = 0;
  std::optional<uint32_t> count;
  std::optional<std::string> name;
  static constexpr auto fields() {
    using R = Options;
    return std::tuple{field(&R::id, "id"),   field(&R::flag, "flag"),   field(&R::value, "value"),
                      field(&R::big, "big"), field(&R::count, "count"), field(&R::name, "name")};
  }
};

class ReadEverything : public FaldrinRPC::MethodHandler {
 public:
  explicit ReadEverything(FaldrinRPC::FaldrinIPCManagerImpl& endpoint) : endpoint_(endpoint) {}
  void handle(const FaldrinRPC::RequestContext& context) override {
    Placement attach;
    JsonRPC::getParams(*context.request, attach);
    Options create;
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
        const json::Element reply = json::read(text);
        if (reply.isObject()) return;
        if (!reply.isArray()) std::abort();
        for (const json::Element& answer : reply.asArray())
          if (!answer.isObject()) std::abort();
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
