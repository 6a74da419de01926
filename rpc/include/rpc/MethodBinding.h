#pragma once
// Binding JSON-RPC methods to members of the API object: handlers that read the parameter
// record and the request id, call the member, and send its result record as the reply.

#include "rpc/Endpoint.h"
#include "json/Integer.h"
#include "rpc/Params.h"
#include "rpc/RpcNames.h"

#include <cstdint>
#include <memory>
#include <type_traits>

namespace FaldrinRPC {

// What a bound member receives: the parameter record and the request id (the id as a number,
// truncated to 32 bits); the reply goes back with `replyId`, the id exactly as the page sent it.
template <class Params>
struct Arguments {
  Params params{};
  int32_t requestId = 0;
  JsonRPC::MessageId replyId;
};
// ... and, for a method without a parameter record, the request id alone.
struct NoParams {};
template <>
struct Arguments<NoParams> {
  int32_t requestId = 0;
  JsonRPC::MessageId replyId;
};

namespace detail {

// The request id: the next value of the message (a number), truncated toward zero.
inline int32_t requestIdOf(JsonRPC::JsonRpcMessage& message) {
  double id = 0;
  message.readRequestId(id);
  return json::tryTruncate<int32_t>(id).value_or(JsonRPC::kNoId);
}

// The parameter record read ahead (prepare), kept in the request.
template <class Params>
void prepareParams(JsonRPC::JsonRpcRequest& request) {
  auto params = std::make_shared<Params>();
  JsonRPC::getParams(request, *params);
  request.setPrepared(std::move(params));
}

// The parameter record: the one read ahead when there is one (the handler of this method
// made it, so it has this type), else read now.
template <class Params>
void takeParams(JsonRPC::JsonRpcRequest& request, Params& params) {
  if (request.prepared())
    params = std::move(*std::static_pointer_cast<Params>(request.prepared()));
  else
    JsonRPC::getParams(request, params);
}

template <class Params>
Arguments<Params> readArguments(JsonRPC::JsonRpcRequest& request) {
  Arguments<Params> arguments;
  JsonRPC::JsonRpcMessage& message = request.message();
  if constexpr (!std::is_same_v<Params, NoParams>) takeParams(request, arguments.params);
  arguments.requestId = requestIdOf(message);
  arguments.replyId = message.id();
  return arguments;
}

}  // namespace detail

// A method that answers. `Call` is how the member is called: with (connection id,
// arguments), (connection id), (arguments) or nothing.
template <class Api, class Params, class Result, class Member>
class CallMethodHandler : public MethodHandler {
 public:
  using Reply = std::function<void(int32_t, Result&, Arguments<Params>&)>;

  CallMethodHandler(Member member, std::shared_ptr<Api> api, Reply reply)
      : member_(member), api_(std::move(api)), reply_(std::move(reply)) {}

  void prepare(const RequestContext& context) override {
    if constexpr (!std::is_same_v<Params, NoParams>)
      detail::prepareParams<Params>(*context.request);
  }

  void handle(const RequestContext& context) override {
    Arguments<Params> arguments = detail::readArguments<Params>(*context.request);
    std::shared_ptr<Api> api = api_;
    Result result = invoke(*api, context.connectionId, arguments);
    if (!reply_) throw std::bad_function_call();
    reply_(context.connectionId, result, arguments);
  }

 private:
  Result invoke(Api& api, int32_t connectionId, Arguments<Params>& arguments) {
    if constexpr (std::is_invocable_v<Member, Api&, int32_t, Arguments<Params>&>)
      return (api.*member_)(connectionId, arguments);
    else if constexpr (std::is_invocable_v<Member, Api&, Arguments<Params>&>)
      return (api.*member_)(arguments);
    else if constexpr (std::is_invocable_v<Member, Api&, int32_t>)
      return (api.*member_)(connectionId);
    else
      return (api.*member_)();
  }

  Member member_;
  std::shared_ptr<Api> api_;
  Reply reply_;
};

// A method that never answers: the member gets the parameter record alone.
template <class Api, class Params>
class OneWayMethodHandler : public MethodHandler {
 public:
  using Member = void (Api::*)(Params&);
  OneWayMethodHandler(Member member, std::shared_ptr<Api> api)
      : member_(member), api_(std::move(api)) {}

  void prepare(const RequestContext& context) override {
    detail::prepareParams<Params>(*context.request);
  }

  void handle(const RequestContext& context) override {
    Params params{};
    detail::takeParams(*context.request, params);
    std::shared_ptr<Api> api = api_;
    ((*api).*member_)(params);
  }

 private:
  Member member_;
  std::shared_ptr<Api> api_;
};

// Most replies fit: one allocation for the whole text.
inline constexpr size_t kReplyReserve = 512;

// The reply sender: the result record as the response to the request id, on the connection
// the request came from. A notification (no id) is not answered.
template <class Result, class Params>
void sendReply(FaldrinIPCManagerImpl& endpoint, int32_t connectionId, Result& result,
               Arguments<Params>& arguments) {
  if (!arguments.replyId.present()) return;
  std::string text;
  text.reserve(kReplyReserve);
  FaldrinIPCManagerImpl::openResult(text);
  JsonRPC::writeRecordText(result, text);
  endpoint.sendOpenedResult(text, arguments.replyId, connectionId);
}

// Registration: the handler kind and the reply follow from the member's signature.
template <class Params, class Api, class Result, class... Args>
void registerMethod(FaldrinIPCManagerImpl& endpoint, const std::string& name,
                    Result (Api::*member)(Args...), std::shared_ptr<Api> api) {
  using Member = Result (Api::*)(Args...);
  FaldrinIPCManagerImpl* target = &endpoint;  // the endpoint owns the table: no count held
  auto reply = [target](int32_t connectionId, Result& result, Arguments<Params>& arguments) {
    sendReply(*target, connectionId, result, arguments);
  };
  endpoint.methods().add(name, std::make_shared<CallMethodHandler<Api, Params, Result, Member>>(
                                   member, std::move(api), std::move(reply)));
}

template <class Params, class Api>
void registerOneWay(FaldrinIPCManagerImpl& endpoint, const std::string& name,
                    void (Api::*member)(Params&), std::shared_ptr<Api> api) {
  endpoint.methods().add(
      name, std::make_shared<OneWayMethodHandler<Api, Params>>(member, std::move(api)));
}

}  // namespace FaldrinRPC
