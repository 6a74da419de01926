#pragma once
// The session core's transport over the message client: it makes the sessions' request
// objects, starts them on the context's channel, and runs their callbacks' handlers in the
// logging registry's "HTTP" scope with the session clock's time. Completions go to the
// session's worker (through the completion queue) so they run in order with the events.

#include <atomic>
#include <cstdint>

#include "session/HttpRequest.h"
#include "session/HttpTransport.h"

namespace orbel::abr {

class MillisecondClock;

// The message client as the session core opened it.
struct MessageClientContext {
  int channel = -1;
  std::atomic<int32_t> lastRefusedStatus{0};
};

// Where completions and freed-data notices are queued.
class TransferCompletionQueue {
 public:
  virtual ~TransferCompletionQueue() = default;
  // `word`: the time in the high half, the code in the low half.
  virtual void asyncTransferCompleteTask(TransferListener* listener, HttpRequest* request,
                                         int64_t word) = 0;
  virtual void asyncObjectDataFreedTask(int32_t a, int32_t b, int64_t c) = 0;
};

class MessageClientTransport : public HttpTransport, public HttpRequestOwner {
 public:
  MessageClientTransport(MillisecondClock& clock, const void* identity)
      : clock_(clock), identity_(identity) {}

  void setContext(MessageClientContext* context) { context_ = context; }
  // Without a queue, completions are handed to the listener on the client's thread.
  void setCompletionQueue(TransferCompletionQueue* queue) { completions_ = queue; }
  // The message client's limits of the requests made from here on (connect time and a
  // transfer that stalls), in real time: kRequestTimeoutMs unless set.
  void setRequestTimeoutMs(int32_t ms) { requestTimeoutMs_ = ms; }

  HttpRequest* createRequest(uint32_t size, int32_t kind, int32_t unused) override;
  int32_t destroyRequest(HttpRequest* request) override;
  int32_t startRequest(HttpRequest* request, bool freeAfterDelivery,
                       const TransferStart& start) override;
  int32_t responseValue(HttpRequest* request, const std::string& name, const char** value) override;
  int32_t flushRequest(HttpRequest* request) override;
  int32_t cancelRequest(HttpRequest* request) override;
  int32_t releasePieces(bool release, int32_t mode, const TransferPiece* pieces,
                        size_t count) override;

  void requestData(HttpRequest& request, TransferListener* listener,
                   const TransferPiece* piece) override;
  int32_t requestHeaders(HttpRequest& request, TransferListener* listener, int32_t status) override;
  void requestComplete(HttpRequest& request, TransferListener* listener, int32_t code) override;
  void noteRefusedStatus(int32_t status) override;
  // The message client's freed-data notice.
  void dataFreed(int32_t a, int64_t b);

 private:
  int32_t now();

  MillisecondClock& clock_;
  int32_t requestTimeoutMs_ = kRequestTimeoutMs;
  const void* identity_;
  MessageClientContext* context_ = nullptr;
  TransferCompletionQueue* completions_ = nullptr;
};

}  // namespace orbel::abr
