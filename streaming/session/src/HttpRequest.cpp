#include "session/HttpRequest.h"

#include <cstdlib>
#include <cstring>

#include "common/Log.h"
#include "common/Uri.h"

namespace orbel::abr {

namespace {
constexpr const char* kHttpRequestLog = "abr.http";
}

bool isWebUrl(const std::string& url) {
  const size_t length = util::letterSchemeLength(url);
  const std::string scheme = url.substr(0, length);
  return length > 0 &&
         (strcasecmp(scheme.c_str(), "http") == 0 || strcasecmp(scheme.c_str(), "https") == 0);
}

HttpRequest::~HttpRequest() { releaseMessage(); }

void HttpRequest::releaseMessage() {
  std::lock_guard lock(cancelMutex_);
  if (holdsMessage_) {
    cmc_destroy_message_handle(channel_, message_);
    holdsMessage_ = false;
  }
}

const cmc_callbacks& HttpRequest::callbacks() {
  static const cmc_callbacks kCallbacks = {&HttpRequest::onHeaders, &HttpRequest::onData,
                                           &HttpRequest::onComplete};
  return kCallbacks;
}

int32_t HttpRequest::start(int channel, bool freeAfterDelivery, const TransferStart& start) {
  releaseMessage();
  channel_ = channel;
  listener_ = start.listener;
  {
    std::lock_guard lock(headerMutex_);
    status_ = -1;
    headers_.clear();
  }
  mode_ = freeAfterDelivery ? 1 : 0;
  carryCount_ = 0;
  cancelled_ = false;
  // Addresses come from playlists, manifests and redirects: nothing but the web's schemes.
  if (!isWebUrl(start.url)) {
    SV_LOG(WRN, kHttpRequestLog, "refused to fetch an address that is not http or https");
    return -1;
  }
  int message = 0;
  if (cmc_create_message_handle(channel_, &message) != 0) return -1;
  message_ = message;
  holdsMessage_ = true;
  url_ = start.url;
  cmc_request request{};
  request.url = url_.c_str();
  request.method = 0;
  request.range_start = start.rangeStart;
  request.range_end = start.rangeLength != 0 ? start.rangeStart + start.rangeLength - 1 : 0;
  request.timeout_ms = timeoutMs_;
  // The client sends its range only when both ends are non-zero: a range from the first byte
  // (an initialisation segment's, say) travels as a header of its own, or the whole resource
  // would come in its place.
  cmc_header range{"Range", nullptr};
  if (request.range_start == 0 && request.range_end != 0) {
    rangeText_ = "bytes=0-" + std::to_string(request.range_end);
    range.value = rangeText_.c_str();
    request.headers = &range;
    request.header_count = 1;
  }
  if (cmc_send_message(channel_, message_, &request, &callbacks(), this) != 0) return -1;
  return 0;
}

int32_t HttpRequest::status() {
  std::lock_guard lock(headerMutex_);
  return status_;
}

int32_t HttpRequest::responseValue(const std::string& name, const char** value) {
  std::lock_guard lock(headerMutex_);
  if (status_ == -1) return 1;
  const auto it = headers_.find(name);
  if (it == headers_.end()) return 1;
  if (value != nullptr) *value = it->second.c_str();
  return 0;
}

void HttpRequest::flush() { owner_->requestData(*this, listener_, nullptr); }

void HttpRequest::cancel() { cancelMessage(false); }

void HttpRequest::cancelMessage(bool forGood) {
  std::lock_guard lock(cancelMutex_);
  if (cancelled_) return;
  if (holdsMessage_) cmc_cancel_message(channel_, message_);
  if (forGood) cancelled_ = true;
}

int HttpRequest::onHeaders(int channel, int message, const cmc_response* response, void* user) {
  if (user == nullptr) return 1;
  if (channel == -1) return 2;
  if (message == -1) return 3;
  return static_cast<HttpRequest*>(user)->headers(response);
}

int HttpRequest::onData(int channel, int message, const void* bytes, int32_t length, void* user) {
  if (user == nullptr) return 1;
  if (channel == -1) return 2;
  if (message == -1) return 3;
  if (bytes == nullptr || length <= 0) return 0;
  return static_cast<HttpRequest*>(user)->data(static_cast<const uint8_t*>(bytes),
                                               static_cast<uint32_t>(length));
}

int HttpRequest::onComplete(int channel, int message, int result, void* user) {
  if (user == nullptr) return 1;
  if (channel == -1) return 2;
  if (message == -1) return 3;
  return static_cast<HttpRequest*>(user)->complete(message, result);
}

int HttpRequest::headers(const cmc_response* response) {
  if (response == nullptr) return 1;
  int32_t status;
  {
    std::lock_guard lock(headerMutex_);
    for (int32_t i = 0; i < response->header_count; ++i) {
      const cmc_header& h = response->headers[i];
      if (h.name == nullptr) continue;
      headers_[h.name] = h.value != nullptr ? h.value : "";
    }
    status_ = response->status;
    status = status_;
  }
  if (owner_->requestHeaders(*this, listener_, status) != 0) return 0;
  owner_->noteRefusedStatus(status);
  cancelMessage(true);
  return 1;
}

void HttpRequest::deliver(uint8_t* piece, uint32_t length) {
  const TransferPiece descriptor{piece, length};
  owner_->requestData(*this, listener_, &descriptor);
}

int HttpRequest::data(const uint8_t* bytes, uint32_t length) {
  if (cancelled_) return 0;
  if (mode_ == 1) {
    // Freed as soon as the handler returns: the pieces are the client's own bytes, and only
    // a unit cut by a callback border is put together in the carry buffer.
    if (carryCount_ != 0) {
      const uint32_t need = kPieceUnit - carryCount_;
      if (length < need) {
        std::memcpy(carry_ + carryCount_, bytes, length);
        carryCount_ += length;
        return 0;
      }
      std::memcpy(carry_ + carryCount_, bytes, need);
      carryCount_ = 0;
      deliver(carry_, kPieceUnit);
      bytes += need;
      length -= need;
    }
    const uint32_t rest = length % kPieceUnit;
    if (length != rest) deliver(const_cast<uint8_t*>(bytes), length - rest);
    std::memcpy(carry_, bytes + (length - rest), rest);
    carryCount_ = rest;
    return 0;
  }
  // The receiver keeps each piece and hands it back through releasePieces.
  const uint64_t total = uint64_t{carryCount_} + length;
  const uint64_t whole = total - total % kPieceUnit;
  if (whole == 0) {
    std::memcpy(carry_ + carryCount_, bytes, length);
    carryCount_ += length;
    return 0;
  }
  auto* piece = static_cast<uint8_t*>(std::malloc(whole));
  if (piece == nullptr) return 0;
  std::memcpy(piece, carry_, carryCount_);
  std::memcpy(piece + carryCount_, bytes, whole - carryCount_);
  const auto rest = static_cast<uint32_t>(total % kPieceUnit);
  std::memcpy(carry_, bytes + (length - rest), rest);
  carryCount_ = rest;
  deliver(piece, static_cast<uint32_t>(whole));
  return 0;
}

int HttpRequest::complete(int message, int result) {
  {
    // Not while a cancellation is on its way to the same handle.
    std::lock_guard lock(cancelMutex_);
    if (holdsMessage_) {
      cmc_destroy_message_handle(channel_, message);
      holdsMessage_ = false;
    }
  }
  int32_t code;
  if (cancelled_ || result == 1) {
    code = -1;
  } else if (result != 0) {
    code = -2;
  } else {
    code = 0;
    if (carryCount_ != 0) {
      const uint32_t length = carryCount_;
      carryCount_ = 0;
      if (mode_ == 1) {
        deliver(carry_, length);
      } else if (auto* piece = static_cast<uint8_t*>(std::malloc(length))) {
        std::memcpy(piece, carry_, length);
        deliver(piece, length);
      }
    }
  }
  owner_->requestComplete(*this, listener_, code);
  return 0;
}

}  // namespace orbel::abr
