#pragma once
// A JSON-RPC endpoint: turns each received text into a dispatched request or an error reply,
// and sends replies, error replies and notifications through the functions it is given.

#include "json/Element.h"
#include "rpc/JsonRpcMessage.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

namespace FaldrinRPC {

// What a handler is given: the connection that carried the request and the request itself.
struct RequestContext {
  int32_t connectionId = 0;
  std::shared_ptr<JsonRPC::JsonRpcRequest> request;
};

class MethodHandler {
 public:
  virtual ~MethodHandler() = default;
  virtual void handle(const RequestContext& context) = 0;
  // Reads what `handle` will need from the request and keeps it in the request
  // (JsonRpcRequest::setPrepared), so that the reading of a large request need not wait for
  // its turn; it touches nothing but the request. A failure keeps nothing: `handle` meets it.
  virtual void prepare(const RequestContext&) {}
};

// Method name (byte-wise, case-sensitive) to handler. A second registration of a name keeps
// the first handler.
class MethodTable {
 public:
  bool add(const std::string& name, std::shared_ptr<MethodHandler> handler);
  // Runs the handler of `name`; an unknown name throws MoxStatusExceptionWrapper (3, 28, 10006).
  void dispatch(const std::string& name, const RequestContext& context);
  // The handler of `name`, or nullptr.
  std::shared_ptr<MethodHandler> find(const std::string& name) const;
  void clear();
  size_t size() const { return handlers_.size(); }

 private:
  std::unordered_map<std::string, std::shared_ptr<MethodHandler>> handlers_;
};

class FaldrinIPCManagerImpl {
 public:
  // Given the text to keep: a sender may move it on.
  using SendText = std::function<void(int32_t connectionId, std::string&& text)>;
  using RawSend = std::function<bool(int32_t connectionId, const void* data, size_t length)>;

  FaldrinIPCManagerImpl(SendText sendText, RawSend rawSend);

  MethodTable& methods() { return methods_; }
  // Writes the message and hands its text to the send function. An empty send function
  // throws std::bad_function_call; an unwritable message JsonRPC::JSONSerializerException.
  void send(const std::string& name, const json::Element& params, const JsonRPC::MessageId& id,
            int32_t connectionId);
  void sendResult(const json::Element& result, const JsonRPC::MessageId& id, int32_t connectionId);
  void sendError(int32_t code, const JsonRPC::MessageId& id, int32_t connectionId);
  // A reply written in place (MethodBinding's replies): openResult puts the reply's opening
  // into `text`, the caller appends the result's JSON, sendOpenedResult closes and sends it
  // (the text is handed on: `text` is left unspecified).
  static void openResult(std::string& text);
  void sendOpenedResult(std::string& text, const JsonRPC::MessageId& id, int32_t connectionId);
  bool sendRaw(int32_t connectionId, const void* data, size_t length);
  // Hands a text written whole elsewhere (the replies to a batch) to the send function.
  void sendText(int32_t connectionId, std::string&& text);
  // The standard text of a code ("" for an unknown one).
  const std::string& errorText(int32_t code);

 private:
  MethodTable methods_;
  SendText sendText_;
  RawSend rawSend_;
  std::map<int32_t, std::string> errorTexts_;
};

class FaldrinIPCManager {
 public:
  FaldrinIPCManager(FaldrinIPCManagerImpl::SendText sendText,
                    FaldrinIPCManagerImpl::RawSend rawSend);

  // Handles one received text. Never throws: every failure is answered with an error reply
  // on the same connection (or, when even that fails, logged). A notification is never
  // answered, not even with an error, nor is a response (a result or an error the page sent).
  // A batch (a JSON array) is answered by one array: this API takes no batches, so each of
  // its requests is an invalid request (-32600) with its id; the empty batch is one invalid
  // request with id null.
  void textReceived(int32_t connectionId, std::string text);
  // Lets the handler of a parsed request read it ahead (MethodHandler::prepare); any failure
  // is left for requestReceived to answer. The method table must not change meanwhile.
  void prepare(int32_t connectionId, const std::shared_ptr<JsonRPC::JsonRpcRequest>& request);
  // The same for a request that may have been parsed already (JsonRpcRequest::message).
  void requestReceived(int32_t connectionId,
                       const std::shared_ptr<JsonRPC::JsonRpcRequest>& request);

  FaldrinIPCManagerImpl& impl() { return *impl_; }

 private:
  void received(const RequestContext& context);
  // Answers `text` as a batch; false when it is no JSON array (a parse error, then).
  bool answerBatch(int32_t connectionId, std::string_view text);

  std::shared_ptr<FaldrinIPCManagerImpl> impl_;
};

}  // namespace FaldrinRPC
