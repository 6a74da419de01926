#include "session/HttpTransferChannel.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "common/Log.h"
#include "session/HttpRequest.h"

namespace orbel::abr {

namespace {
// The request whose headers the HTTP thread is handing to its transfer: a header lookup made
// from inside that call reads this response, whatever the channel has started since.
thread_local HttpRequest* tHeadersOf = nullptr;

struct HeadersScope {
  explicit HeadersScope(HttpRequest* request) : previous(tHeadersOf) { tHeadersOf = request; }
  ~HeadersScope() { tHeadersOf = previous; }
  HttpRequest* previous;
};
}  // namespace

// One request object and the transfer it reports to.
class HttpTransferChannel::Binding : public TransferListener {
 public:
  Binding(HttpTransport& transport, std::shared_ptr<Transfer> transfer)
      : transport_(transport), transfer_(std::move(transfer)) {
    request_ = transport_.createRequest(0, 0, 0);
  }
  ~Binding() override {
    if (request_ != nullptr) transport_.destroyRequest(request_);
  }

  HttpRequest* request() const { return request_; }
  bool finished() const { return finished_.load(); }
  // The client is through with the request (its completion may still wait on the worker).
  bool clientDone() const { return request_ == nullptr || !request_->holdsMessage(); }

  // The client's thread runs these: nothing a server sends may end it with an exception (an
  // allocation the body needs that fails, say); the transfer is cancelled instead and ends
  // as a failure.
  void onTransferData(HttpRequest*, const TransferPiece* piece, int32_t, int32_t timeMs) override {
    std::shared_ptr<Transfer> t = transfer();
    if (!t) {
      if (piece != nullptr) transport_.releasePieces(true, 0, piece, 1);
      return;
    }
    try {
      t->onData(piece, 0, static_cast<uint32_t>(timeMs));
    } catch (const std::exception& e) {
      SV_LOG(ERR, "abr.transfer", "a piece could not be taken (%s): cancelled", e.what());
      transport_.cancelRequest(request_);
    }
  }
  int32_t onTransferHeaders(HttpRequest*, int32_t status, int32_t timeMs) override {
    HeadersScope scope(request_);
    std::shared_ptr<Transfer> t = transfer();
    try {
      return t ? static_cast<int32_t>(t->onHeaders(status, static_cast<uint32_t>(timeMs))) : 0;
    } catch (const std::exception& e) {
      SV_LOG(ERR, "abr.transfer", "headers could not be taken (%s): refused", e.what());
      return 0;
    }
  }
  void onTransferComplete(HttpRequest*, int32_t code, int32_t timeMs) override {
    std::shared_ptr<Transfer> t;
    {
      std::lock_guard lock(mutex_);
      t = std::move(transfer_);
    }
    try {
      if (t) t->onComplete(code, static_cast<uint32_t>(timeMs));
    } catch (const std::exception& e) {
      SV_LOG(ERR, "abr.transfer", "a completion could not be reported (%s)", e.what());
    }
    finished_ = true;
  }
  // A request that could not be sent: no callback follows.
  void abandon() {
    std::lock_guard lock(mutex_);
    transfer_.reset();
    finished_ = true;
  }

 private:
  std::shared_ptr<Transfer> transfer() {
    std::lock_guard lock(mutex_);
    return transfer_;
  }

  HttpTransport& transport_;
  HttpRequest* request_ = nullptr;
  std::mutex mutex_;
  std::shared_ptr<Transfer> transfer_;
  std::atomic<bool> finished_{false};
};

HttpTransferChannel::HttpTransferChannel(HttpTransport& transport, uint32_t transferId,
                                         uint32_t channelFlags)
    : TransferChannel(transferId, channelFlags), transport_(transport) {}

HttpTransferChannel::~HttpTransferChannel() {
  std::lock_guard lock(mutex_);
  for (auto& b : bindings_) {
    if (!b->finished() && b->request() != nullptr) transport_.cancelRequest(b->request());
  }
  // A cancelled request may still be inside the client's callbacks: it is destroyed only once
  // the client has let it go (bounded; one the client never lets go is left, not freed).
  for (int i = 0; i < 200; ++i) {
    bool busy = false;
    for (auto& b : bindings_) busy = busy || !b->clientDone();
    if (!busy) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (auto& b : bindings_) {
    if (!b->clientDone()) {
      SV_LOG(WRN, "abr.transfer", "a request still held by the message client is left");
      b.release();
    }
  }
  bindings_.clear();
}

void HttpTransferChannel::reapFinished() {
  bindings_.remove_if([this](const std::unique_ptr<Binding>& b) {
    if (!b->finished()) return false;
    if (current_ == b.get()) current_ = nullptr;
    return true;
  });
}

int32_t HttpTransferChannel::submit(int32_t kind, const TransferSubmission& submission) {
  std::lock_guard lock(mutex_);
  reapFinished();
  auto binding = std::make_unique<Binding>(transport_, submission.receiver);
  if (binding->request() == nullptr) return -1;
  TransferStart start;
  start.listener = binding.get();
  start.url = submission.url;
  start.rangeStart = submission.offset;
  start.rangeLength = submission.length;
  start.further = submission.flags;
  Binding* raw = binding.get();
  bindings_.push_back(std::move(binding));
  current_ = raw;
  // Documents are copied as they come; fragment pieces are kept until they are given back.
  const bool freeAfterDelivery = kind == kDocumentRequest;
  if (transport_.startRequest(raw->request(), freeAfterDelivery, start) != 0) {
    raw->abandon();
    return -1;
  }
  return 0;
}

int32_t HttpTransferChannel::headerValue(const std::string& name, std::string& value) {
  HttpRequest* request = tHeadersOf;
  if (request == nullptr) {
    std::lock_guard lock(mutex_);
    if (current_ == nullptr) return 1;
    request = current_->request();
  }
  const char* text = nullptr;
  if (transport_.responseValue(request, name, &text) != 0 || text == nullptr) return 1;
  value = text;
  return 0;
}

void HttpTransferChannel::cancel() {
  std::lock_guard lock(mutex_);
  if (current_ != nullptr && !current_->finished()) transport_.cancelRequest(current_->request());
}

void HttpTransferChannel::releasePieces(const TransferPiece* pieces, size_t count) {
  transport_.releasePieces(true, 0, pieces, count);
}

size_t HttpTransferChannel::runningRequests() {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (auto& b : bindings_) n += b->finished() ? 0 : 1;
  return n;
}

size_t HttpTransferChannel::cancelAndWait(std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(mutex_);
    for (auto& b : bindings_)
      if (!b->finished() && b->request() != nullptr) transport_.cancelRequest(b->request());
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  size_t running = runningRequests();
  while (running != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    running = runningRequests();
  }
  return running;
}

}  // namespace orbel::abr
