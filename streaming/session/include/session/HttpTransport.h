#pragma once
// The session's transfers as its transfer layer sees them: request objects made, started,
// looked up, flushed, cancelled and destroyed through one interface, and the pieces a
// receiver kept handed back.

#include <cstdint>
#include <string>

namespace orbel::abr {

class HttpRequest;

// One body piece: whole 752-byte units, only a transfer's last piece shorter.
struct TransferPiece {
  uint8_t* data = nullptr;
  uint32_t length = 0;
};

// What a transfer is told of its request (on the message client's thread, except the
// completion, which the session runs on its worker).
class TransferListener {
 public:
  virtual ~TransferListener() = default;
  // `piece` is null for the empty piece of a flush.
  virtual void onTransferData(HttpRequest* request, const TransferPiece* piece, int32_t zero,
                              int32_t timeMs) = 0;
  // Non-zero accepts the response.
  virtual int32_t onTransferHeaders(HttpRequest* request, int32_t status, int32_t timeMs) = 0;
  virtual void onTransferComplete(HttpRequest* request, int32_t code, int32_t timeMs) = 0;
};

// What a transfer asks for: the range [start, start + length - 1], or the whole resource
// when the length is 0.
struct TransferStart {
  TransferListener* listener = nullptr;
  std::string url;
  uint64_t rangeStart = 0;
  uint64_t rangeLength = 0;
  uint32_t further = 0;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual HttpRequest* createRequest(uint32_t size, int32_t kind, int32_t unused) = 0;
  virtual int32_t destroyRequest(HttpRequest* request) = 0;
  virtual int32_t startRequest(HttpRequest* request, bool freeAfterDelivery,
                               const TransferStart& start) = 0;
  // 2 for no request, 1 before headers or for an absent name, 0 with the value.
  virtual int32_t responseValue(HttpRequest* request, const std::string& name,
                                const char** value) = 0;
  virtual int32_t flushRequest(HttpRequest* request) = 0;
  virtual int32_t cancelRequest(HttpRequest* request) = 0;
  virtual int32_t releasePieces(bool release, int32_t mode, const TransferPiece* pieces,
                                size_t count) = 0;
};

}  // namespace orbel::abr
