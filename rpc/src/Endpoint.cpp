#include "rpc/Endpoint.h"

#include "MessageText.h"

#include "common/Exceptions.h"
#include "common/Log.h"
#include "rpc/RpcNames.h"

namespace FaldrinRPC {

using namespace JsonRPC;

bool MethodTable::add(const std::string& name, std::shared_ptr<MethodHandler> handler) {
  return handlers_.emplace(name, std::move(handler)).second;
}

void MethodTable::dispatch(const std::string& name, const RequestContext& context) {
  auto found = handlers_.find(name);
  if (found == handlers_.end())
    throw orbel::mox::util::MoxStatusExceptionWrapper(orbel::mox::util::MoxStatusVal(3, 28, 10006));
  std::shared_ptr<MethodHandler> handler = found->second;
  handler->handle(context);
}

std::shared_ptr<MethodHandler> MethodTable::find(const std::string& name) const {
  auto found = handlers_.find(name);
  return found == handlers_.end() ? nullptr : found->second;
}

void MethodTable::clear() { handlers_.clear(); }

FaldrinIPCManagerImpl::FaldrinIPCManagerImpl(SendText sendText, RawSend rawSend)
    : sendText_(std::move(sendText)), rawSend_(std::move(rawSend)) {
  errorTexts_[kParseError] = rpcnames::kParseErrorText;
  errorTexts_[kInvalidRequest] = rpcnames::kInvalidRequestText;
  errorTexts_[kMethodNotFound] = rpcnames::kMethodNotFoundText;
  errorTexts_[kInvalidParams] = rpcnames::kInvalidParamsText;
  errorTexts_[kInternalError] = rpcnames::kInternalErrorText;
}

const std::string& FaldrinIPCManagerImpl::errorText(int32_t code) { return errorTexts_[code]; }

void FaldrinIPCManagerImpl::send(const std::string& name, const json::Element& params,
                                 const MessageId& id, int32_t connectionId) {
  std::string text = messageText(name, params, id);
  if (!sendText_) throw std::bad_function_call();
  sendText_(connectionId, std::move(text));
}

void FaldrinIPCManagerImpl::sendResult(const json::Element& result, const MessageId& id,
                                       int32_t connectionId) {
  send(rpcnames::kResultKind, result, id, connectionId);
}

void FaldrinIPCManagerImpl::openResult(std::string& text) { openResultText(text); }

void FaldrinIPCManagerImpl::sendOpenedResult(std::string& text, const MessageId& id,
                                             int32_t connectionId) {
  closeResultText(text, id);
  if (!sendText_) throw std::bad_function_call();
  sendText_(connectionId, std::move(text));
}

void FaldrinIPCManagerImpl::sendError(int32_t code, const MessageId& id, int32_t connectionId) {
  json::Object error;
  error.insert(rpcnames::kCode, json::Element(code));
  error.insert(rpcnames::kMessage, json::Element(errorText(code)));
  send(rpcnames::kErrorKind, json::Element(std::move(error)), id, connectionId);
}

bool FaldrinIPCManagerImpl::sendRaw(int32_t connectionId, const void* data, size_t length) {
  return rawSend_ && rawSend_(connectionId, data, length);
}

FaldrinIPCManager::FaldrinIPCManager(FaldrinIPCManagerImpl::SendText sendText,
                                     FaldrinIPCManagerImpl::RawSend rawSend)
    : impl_(std::make_shared<FaldrinIPCManagerImpl>(std::move(sendText), std::move(rawSend))) {}

void FaldrinIPCManager::textReceived(int32_t connectionId, std::string text) {
  received(RequestContext{connectionId, std::make_shared<JsonRpcRequest>(std::move(text))});
}

void FaldrinIPCManager::prepare(int32_t connectionId,
                                const std::shared_ptr<JsonRpcRequest>& request) {
  try {
    const json::Element* method = request->message().object().find(rpcnames::kMethod);
    if (!method || !method->isString()) return;
    if (std::shared_ptr<MethodHandler> handler = impl_->methods().find(method->asString()))
      handler->prepare(RequestContext{connectionId, request});
  } catch (...) {
    // answered when the request is dispatched
  }
}

void FaldrinIPCManager::requestReceived(int32_t connectionId,
                                        const std::shared_ptr<JsonRpcRequest>& request) {
  received(RequestContext{connectionId, request});
}

void FaldrinIPCManager::received(const RequestContext& context) {
  const int32_t connectionId = context.connectionId;
  JsonRpcMessage* parsed = nullptr;
  auto parsedId = [&] { return parsed ? parsed->id() : MessageId(); };
  auto answer = [&](int32_t code, const MessageId& id) {
    if (parsed && parsed->isNotification()) {  // JSON-RPC 2.0: a notification is never answered
      SV_LOG(LOW, "rpc", "notification on connection %d failed with %d", connectionId, code);
      return;
    }
    try {
      impl_->sendError(code, id, connectionId);
    } catch (...) {
      SV_LOG(ERR, "rpc", "cannot send error %d to connection %d", code, connectionId);
    }
  };
  try {
    parsed = &context.request->message();
    std::string name;
    parsed->readMethodName(name);
    impl_->methods().dispatch(name, context);
  } catch (const JSONSerializerException& error) {
    answer(error.code(), error.id());
  } catch (const JSONException& error) {
    answer(error.code(), parsedId());
  } catch (const orbel::mox::util::MoxStatusExceptionWrapper&) {
    answer(kMethodNotFound, parsedId());
  } catch (const json::Exception&) {
    answer(kInvalidRequest, parsedId());  // a message name that is not a string
  } catch (...) {
    answer(kInternalError, parsedId());
  }
}

}  // namespace FaldrinRPC
