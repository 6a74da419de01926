#include "rpc/Endpoint.h"

#include "MessageText.h"

#include "common/Exceptions.h"
#include "common/Log.h"
#include "json/Reader.h"
#include "rpc/RpcNames.h"

#include <string_view>
#include <vector>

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
  sendText(connectionId, messageText(name, params, id));
}

void FaldrinIPCManagerImpl::sendResult(const json::Element& result, const MessageId& id,
                                       int32_t connectionId) {
  send(rpcnames::kResultKind, result, id, connectionId);
}

void FaldrinIPCManagerImpl::openResult(std::string& text) { openResultText(text); }

void FaldrinIPCManagerImpl::sendOpenedResult(std::string& text, const MessageId& id,
                                             int32_t connectionId) {
  closeResultText(text, id);
  sendText(connectionId, std::move(text));
}

void FaldrinIPCManagerImpl::sendError(int32_t code, const MessageId& id, int32_t connectionId) {
  json::Object error;
  error.insert(rpcnames::kCode, json::Element(code));
  error.insert(rpcnames::kMessage, json::Element(errorText(code)));
  send(rpcnames::kErrorKind, json::Element(std::move(error)), id, connectionId);
}

void FaldrinIPCManagerImpl::sendText(int32_t connectionId, std::string&& text) {
  if (!sendText_) throw std::bad_function_call();
  sendText_(connectionId, std::move(text));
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

namespace {

// The elements of a JSON array's text (one already read whole without fault), each as written,
// white space trimmed.
std::vector<std::string_view> arrayElements(std::string_view text) {
  std::vector<std::string_view> elements;
  auto trim = [](std::string_view piece) {
    const char* space = " \t\r\n";
    size_t first = piece.find_first_not_of(space);
    if (first == std::string_view::npos) return std::string_view();
    return piece.substr(first, piece.find_last_not_of(space) - first + 1);
  };
  size_t open = text.find('[');
  int depth = 0;
  bool inString = false;
  size_t start = open + 1;
  for (size_t i = open; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) {
        if (std::string_view last = trim(text.substr(start, i - start)); !last.empty())
          elements.push_back(last);
        break;
      }
    } else if (c == ',' && depth == 1) {
      elements.push_back(trim(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  return elements;
}

bool looksLikeBatch(std::string_view text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '[';
}

}  // namespace

// This API takes no batches (its replies are sent by the members as they finish, some on
// other threads): as JSON-RPC 2.0 allows, each element of a batch is answered as an invalid
// request, all in one array; a notification or a response among them gets no entry, and a
// batch of only those gets no answer at all. The empty batch is one invalid request.
bool FaldrinIPCManager::answerBatch(int32_t connectionId, std::string_view text) {
  json::Element batch;
  try {
    batch = json::read(text);
  } catch (const json::Exception&) {
    return false;  // not JSON at all: a parse error
  }
  if (!batch.isArray()) return false;
  json::Object invalid;
  invalid.insert(rpcnames::kCode, json::Element(static_cast<int32_t>(kInvalidRequest)));
  invalid.insert(rpcnames::kMessage, json::Element(impl_->errorText(kInvalidRequest)));
  const json::Element error(std::move(invalid));
  std::string replies;
  auto add = [&](const MessageId& id) {
    replies += replies.empty() ? "[" : ",";
    replies += JsonRPC::messageText(rpcnames::kErrorKind, error, id);
  };
  if (batch.asArray().size() == 0) {
    replies = JsonRPC::messageText(rpcnames::kErrorKind, error, MessageId::null());
  } else {
    for (std::string_view element : arrayElements(text)) {
      MessageId id = MessageId::null();
      if (!element.empty() && element.front() == '{') {
        try {
          JsonRpcMessage message(element);
          if (message.isResponse() || message.isNotification()) continue;
          id = message.id();
        } catch (const JSONSerializerException& failure) {
          id = failure.id();
        }
      }
      add(id);
    }
    if (!replies.empty()) replies += "]";
  }
  SV_LOG(LOW, "rpc", "a batch of %zu on connection %d, answered as invalid requests",
         batch.asArray().size(), connectionId);
  if (replies.empty()) return true;
  try {
    impl_->sendText(connectionId, std::move(replies));
  } catch (...) {
    SV_LOG(ERR, "rpc", "cannot answer a batch on connection %d", connectionId);
  }
  return true;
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
    if (parsed->isResponse()) {  // JSON-RPC 2.0: a response is never answered
      SV_LOG(LOW, "rpc", "ignored a response on connection %d", connectionId);
      return;
    }
    std::string name;
    parsed->readMethodName(name);
    impl_->methods().dispatch(name, context);
  } catch (const JSONSerializerException& error) {
    if (!parsed && error.code() == kParseError && looksLikeBatch(context.request->text()) &&
        answerBatch(connectionId, context.request->text()))
      return;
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
