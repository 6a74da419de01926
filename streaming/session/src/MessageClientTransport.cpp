#include "session/MessageClientTransport.h"

#include <cstdlib>
#include <new>

#include "parsers/MillisecondClock.h"
#include "session/AbrLoggingManager.h"

namespace orbel::abr {

namespace {
const char* const kHttpScope = "HTTP";
}

int32_t MessageClientTransport::now() { return static_cast<int32_t>(clock_.now(false)); }

HttpRequest* MessageClientTransport::createRequest(uint32_t, int32_t, int32_t) {
  HttpRequest* request = new (std::nothrow) HttpRequest(this);
  if (request != nullptr) request->setTimeoutMs(requestTimeoutMs_);
  return request;
}

int32_t MessageClientTransport::destroyRequest(HttpRequest* request) {
  if (request == nullptr) return -1;
  delete request;
  return 1;
}

int32_t MessageClientTransport::startRequest(HttpRequest* request, bool freeAfterDelivery,
                                             const TransferStart& start) {
  if (request == nullptr || context_ == nullptr) return -1;
  return request->start(context_->channel, freeAfterDelivery, start);
}

int32_t MessageClientTransport::responseValue(HttpRequest* request, const std::string& name,
                                              const char** value) {
  if (request == nullptr) return 2;
  return request->responseValue(name, value);
}

int32_t MessageClientTransport::flushRequest(HttpRequest* request) {
  if (request == nullptr) return -1;
  request->flush();
  return 1;
}

int32_t MessageClientTransport::cancelRequest(HttpRequest* request) {
  if (request == nullptr) return -1;
  request->cancel();
  return 1;
}

int32_t MessageClientTransport::releasePieces(bool release, int32_t mode,
                                              const TransferPiece* pieces, size_t count) {
  if (mode == 1) return 1;
  if (!release) return -1;
  for (size_t i = 0; i < count; ++i) {
    if (pieces[i].data != nullptr) std::free(pieces[i].data);
  }
  return 1;
}

void MessageClientTransport::requestData(HttpRequest& request, TransferListener* listener,
                                         const TransferPiece* piece) {
  AbrLoggingManager::ThreadScope scope(identity_, kHttpScope);
  if (listener != nullptr) listener->onTransferData(&request, piece, 0, now());
}

int32_t MessageClientTransport::requestHeaders(HttpRequest& request, TransferListener* listener,
                                               int32_t status) {
  AbrLoggingManager::ThreadScope scope(identity_, kHttpScope);
  if (listener == nullptr) return 0;
  return listener->onTransferHeaders(&request, status, now());
}

void MessageClientTransport::requestComplete(HttpRequest& request, TransferListener* listener,
                                             int32_t code) {
  AbrLoggingManager::ThreadScope scope(identity_, kHttpScope);
  if (listener == nullptr) return;
  const int32_t time = now();
  if (completions_ == nullptr) {
    listener->onTransferComplete(&request, code, time);
    return;
  }
  const int64_t word = static_cast<int64_t>((uint64_t{static_cast<uint32_t>(time)} << 32) |
                                            static_cast<uint32_t>(code));
  completions_->asyncTransferCompleteTask(listener, &request, word);
}

void MessageClientTransport::noteRefusedStatus(int32_t status) {
  if (context_ != nullptr) context_->lastRefusedStatus = status;
}

void MessageClientTransport::dataFreed(int32_t a, int64_t b) {
  AbrLoggingManager::ThreadScope scope(identity_, kHttpScope);
  if (completions_ != nullptr) completions_->asyncObjectDataFreedTask(a, now(), b);
}

}  // namespace orbel::abr
