#pragma once
// One transfer's HTTP request over the message client (cmc_*): it sends one ranged GET,
// cuts the body into pieces of whole 752-byte units (only the last shorter; pieces freed
// after delivery are views of the client's bytes, pieces the receiver keeps are its own
// allocations, returned through HttpTransport::releasePieces), keeps the
// response headers for lookup by name (case-insensitive) and reports completion as 0 (done),
// -1 (cancelled) or -2 (failed). Only http and https addresses are fetched.

#include <strings.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "csm/cmc.h"
#include "session/HttpTransport.h"

namespace orbel::abr {

class HttpRequest;

// The session core's side of a request: the handlers its callbacks reach and the message
// client's context.
class HttpRequestOwner {
 public:
  virtual ~HttpRequestOwner() = default;
  virtual void requestData(HttpRequest& request, TransferListener* listener,
                           const TransferPiece* piece) = 0;
  virtual int32_t requestHeaders(HttpRequest& request, TransferListener* listener,
                                 int32_t status) = 0;
  virtual void requestComplete(HttpRequest& request, TransferListener* listener, int32_t code) = 0;
  virtual void noteRefusedStatus(int32_t status) = 0;
};

// 752 bytes: four transport-stream packets.
constexpr uint32_t kPieceUnit = 752;
constexpr int32_t kRequestTimeoutMs = 10000;

class HttpRequest {
 public:
  explicit HttpRequest(HttpRequestOwner* owner) : owner_(owner) {}
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // 0 when the request was sent; -1 when it was refused (not http or https), no message
  // could be made or the client did not take it (no callback follows then).
  int32_t start(int channel, bool freeAfterDelivery, const TransferStart& start);
  int32_t responseValue(const std::string& name, const char** value);
  void flush();
  // Cancels the message (without making the cancellation final).
  void cancel();
  void releaseMessage();

  int32_t status();
  bool cancelled() const { return cancelled_; }
  int32_t mode() const { return mode_; }
  int channel() const { return channel_; }
  bool holdsMessage() const { return holdsMessage_; }
  TransferListener* listener() const { return listener_; }
  // The piece ownership start sets (1: freed after delivery), for a scripted client.
  void setPieceMode(bool freeAfterDelivery) { mode_ = freeAfterDelivery ? 1 : 0; }
  // The time-out each request is sent with (10 s unless set).
  void setTimeoutMs(int32_t ms) { timeoutMs_ = ms; }

  // The message client's callbacks, with this request as the user pointer.
  static const cmc_callbacks& callbacks();

 private:
  struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const {
      return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
  };

  static int onHeaders(int channel, int message, const cmc_response* response, void* user);
  static int onData(int channel, int message, const void* bytes, int32_t length, void* user);
  static int onComplete(int channel, int message, int result, void* user);
  int headers(const cmc_response* response);
  int data(const uint8_t* bytes, uint32_t length);
  int complete(int message, int result);
  void deliver(uint8_t* piece, uint32_t length);
  void cancelMessage(bool forGood);

  std::atomic<bool> cancelled_{false};
  int32_t status_ = -1;
  uint32_t carryCount_ = 0;
  uint8_t carry_[kPieceUnit] = {};
  HttpRequestOwner* owner_;
  int32_t mode_ = -1;
  int channel_ = 2;
  int message_ = 0;
  std::atomic<bool> holdsMessage_{false};
  TransferListener* listener_ = nullptr;
  std::map<std::string, std::string, NoCase> headers_;
  std::mutex headerMutex_;
  std::mutex cancelMutex_;
  int32_t timeoutMs_ = kRequestTimeoutMs;
  std::string url_;
  std::string rangeText_;
};

// Whether `url` names http or https (the scheme in any case).
bool isWebUrl(const std::string& url);

}  // namespace orbel::abr
