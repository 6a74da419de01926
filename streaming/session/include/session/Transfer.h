#pragma once
// One HTTP fetch of the session: a DocumentTransfer collects a manifest or playlist in memory,
// a FragmentTransfer passes a segment's body on piece by piece. A transfer submits its request
// through its slot's TransferChannel, classifies the response (1xx and 2xx accepted, a 3xx
// with a Location reported as a redirect and never followed here, anything else a failure),
// shows headers, data and completion to its monitor, and reports its outcome to the session as
// events. The headers and body arrive on the HTTP client's thread; the completion, the start,
// the unsent failure and the time-out check run on the session's worker, so the fields both
// sides touch are kept under the transfer's mutex.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "session/FragmentInfo.h"
#include "session/HttpTransport.h"
#include "session/RequestDescription.h"
#include "session/TransferMonitor.h"

namespace orbel::abr {

class EFragmentTransferComplete;
class EFragmentTransferFailed;
class SessionEventQueue;
class Transfer;
class TransferEvent;

// What a transfer asks for. The request of the address builder: `parameters` holds the
// length (0 = to the end), the offset and the request flags; `builtAddress` is the item's own
// URL after rewriting, `currentAddress` the URL after redirects, `derivedText` the URL that is
// requested, `redirectCount` the redirects followed so far.
using TransferRequest = RequestDescription;

// The two kinds of request a channel takes.
constexpr int32_t kFragmentRequest = 0;
constexpr int32_t kDocumentRequest = 1;
// Bit value of TransferChannel::channelFlags: adjacent pieces are merged before completion.
constexpr uint32_t kMergePieces = 1;

// The documents' reservation made from a Content-Length, and the largest body a transfer
// takes, a document's or a segment's: a larger one is abandoned and its transfer fails with
// kBodyTooLargeResult (the session's unsupported media, code 5), so no server can make the
// engine hold more.
constexpr uint64_t kDocumentReserveLimit = uint64_t{16} << 20;
constexpr uint64_t kTransferBodyLimit = uint64_t{64} << 20;
constexpr uint64_t kDocumentBodyLimit = kTransferBodyLimit;
constexpr int32_t kBodyTooLargeResult = -4;

struct TransferSubmission {
  std::shared_ptr<Transfer> receiver;
  std::string url;
  uint64_t offset = 0;
  uint64_t length = 0;
  uint32_t flags = 0;
  bool tolerant = false;
};

// The per-slot binding a transfer talks through.
class TransferChannel {
 public:
  explicit TransferChannel(uint32_t transferId, uint32_t channelFlags = 0)
      : transferId_(transferId), channelFlags_(channelFlags) {}
  virtual ~TransferChannel() = default;

  uint32_t transferId() const { return transferId_; }
  uint32_t channelFlags() const { return channelFlags_; }
  void setChannelFlags(uint32_t flags) { channelFlags_ = flags; }

  // 0 when the request was queued; its callbacks then reach the receiver.
  virtual int32_t submit(int32_t kind, const TransferSubmission& submission) = 0;
  // 0 with the value of a header of the current response.
  virtual int32_t headerValue(const std::string& name, std::string& value) = 0;
  // Aborts the running request; its completion follows with a non-zero result.
  virtual void cancel() = 0;
  // Body pieces a fragment transfer kept, given back to the HTTP client.
  virtual void releasePieces(const TransferPiece* pieces, size_t count) = 0;

 private:
  uint32_t transferId_;
  std::atomic<uint32_t> channelFlags_;
};

// Who asked for a document: told that the download starts, and of its outcome.
class DocumentRequester {
 public:
  virtual ~DocumentRequester() = default;
  virtual void onDownloadStarted(uint32_t nowMs) = 0;
  virtual void onDocumentComplete(int32_t requestValue, const std::vector<uint8_t>& body,
                                  const std::string& dateText) = 0;
  virtual void onDocumentFailed(int32_t requestValue, int32_t result, int32_t status) = 0;
};

// The record a media stream's fragment listeners hand the transfer layer (its throughput
// monitor's context): 0, 4 and the process-wide default (all ones at first).
struct SharedTransferBlock {
  int32_t first = 0;
  int32_t second = 4;
  uint32_t processDefault = ~uint32_t{0};
};

// Who asked for a fragment: what the session needs to choose the transfer's monitor.
class FragmentRequester {
 public:
  virtual ~FragmentRequester() = default;
  // Watched for throughput (in the video slot) when true.
  virtual bool isVideoMedia() = 0;
  virtual std::shared_ptr<SharedTransferBlock> transferBlock() = 0;
  virtual int32_t timeLimit() = 0;
  // The outcome, once every entry of the fragment has passed the pipeline: the completion
  // with the part preprocessing consumed at the front, or the failure.
  virtual void onFragmentComplete(EFragmentTransferComplete& event, uint32_t consumedOffset,
                                  uint32_t consumedLength) {
    (void)event, (void)consumedOffset, (void)consumedLength;
  }
  virtual void onFragmentFailed(EFragmentTransferFailed& event) { (void)event; }
};

// A decimal header value read as a signed 32-bit number (0 when it is not one).
int32_t parseHeaderInteger(const std::string& text);
// The whole resource's length a Content-Range value "bytes FIRST-LAST/LENGTH" gives (LAST
// below LENGTH, FIRST not above LAST); 0 for any other value (an unknown length "*" too).
uint64_t contentRangeLength(const std::string& text);

class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  Transfer(std::shared_ptr<TransferChannel> channel, std::unique_ptr<TransferMonitor> monitor,
           SessionEventQueue* eventSink, uint64_t seekValue, uint32_t fragmentParameter,
           bool lengthTolerant);
  virtual ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // The channel's callbacks. Headers: the chunk hint when accepted, 0 to abort.
  uint32_t onHeaders(int32_t status, uint32_t nowMs);
  // `piece` null is a control call: flag 0 the consumer took data again, 2 it holds back.
  virtual void onData(const TransferPiece* piece, int32_t flag, uint32_t nowMs) = 0;
  virtual void onComplete(int32_t result, uint32_t nowMs) = 0;

  // Submits the request; true when the channel took it.
  virtual bool start(uint32_t nowMs) = 0;
  // Fails a transfer that is not running (status given for code -1); false on a running one.
  bool failUnsent(uint32_t nowMs, int32_t code, int32_t status);
  // -1 when not running or when it ran out of time (it is then cancelled); else the ms left.
  int32_t timeoutCheck(uint32_t nowMs);
  std::string responseDate();

  // On the worker, while the transfer does not run (the redirect rule rewrites it).
  TransferRequest& request() { return request_; }
  void setRequest(const TransferRequest& request) { request_ = request; }
  const std::shared_ptr<TransferChannel>& channel() const { return channel_; }
  TransferMonitor* monitor() const { return monitor_.get(); }

  bool active();
  int32_t status();
  bool headersAccepted();
  uint64_t contentLength();
  uint64_t expectedLength();
  uint64_t receivedBytes();
  uint32_t chunkHint();
  std::string location();
  uint64_t seekValue() const { return seekValue_; }
  uint32_t fragmentParameter() const { return fragmentParameter_; }
  // The largest body taken (kTransferBodyLimit unless set); a larger one is abandoned.
  void setBodyLimit(uint64_t bytes) { bodyLimit_ = bytes; }

 protected:
  virtual bool onHeadersAccepted(uint32_t nowMs) { (void)nowMs; return true; }
  // The reset of a submission (the transfer is running afterwards).
  void resetForSubmission(uint32_t nowMs);
  bool submit(int32_t kind);
  // The completion's common part: the final result, with the throughput of a sound one.
  int32_t finish(int32_t result, uint32_t nowMs);
  // A header of the response through the channel; empty when absent.
  bool header(const char* name, std::string& value);
  void cancelRequest() { channel_->cancel(); }
  // Hands the bytes received since the last report to the monitor, clears the count, and
  // cancels the request when the monitor says the transfer must stop.
  void reportReceived(uint64_t unreported, uint32_t nowMs);
  // The session is told of the redirect to `location` (never followed here).
  void postRedirected(const std::string& location);
  // The outcome's fields every transfer event carries; under the mutex (the status).
  void fillOutcome(TransferEvent& event, int32_t result, uint32_t nowMs);

  std::shared_ptr<TransferChannel> channel_;
  TransferRequest request_;
  std::mutex mutex_;  // guards what follows
  std::string location_;
  bool active_ = false;
  int32_t status_ = 0;
  bool headersAccepted_ = false;
  uint32_t startTime_ = 0;
  uint32_t headerLatency_ = 0;
  uint32_t chunkHint_ = 16384;
  std::string dateText_;
  uint64_t contentLength_ = 0;
  uint64_t expectedLength_ = 0;
  uint64_t receivedBytes_ = 0;
  uint64_t throughput_ = 0;
  uint64_t unreportedBytes_ = 0;  // received and not yet told to the monitor
  uint64_t bodyLimit_ = kTransferBodyLimit;
  bool overflow_ = false;  // the body passed bodyLimit_: abandoned
  std::unique_ptr<TransferMonitor> monitor_;
  SessionEventQueue* eventSink_;
  uint64_t seekValue_;
  uint32_t fragmentParameter_;
  bool lengthTolerant_;
};

class DocumentTransfer : public Transfer {
 public:
  DocumentTransfer(std::shared_ptr<TransferChannel> channel,
                   std::unique_ptr<TransferMonitor> monitor, SessionEventQueue* eventSink,
                   DocumentRequester* requestContext = nullptr, int32_t requestValue = 0);

  void onData(const TransferPiece* piece, int32_t flag, uint32_t nowMs) override;
  void onComplete(int32_t result, uint32_t nowMs) override;
  bool start(uint32_t nowMs) override;

  DocumentRequester* requestContext() const { return requestContext_; }
  size_t bodyCapacity();
  // A 206 answer's resource length (its Content-Range); 0 for any other answer.
  uint64_t resourceLength();

 protected:
  bool onHeadersAccepted(uint32_t nowMs) override;

 private:
  std::vector<uint8_t> body_;
  uint64_t resourceLength_ = 0;
  DocumentRequester* requestContext_;
  int32_t requestValue_;
};

class FragmentTransfer : public Transfer {
 public:
  FragmentTransfer(std::shared_ptr<TransferChannel> channel,
                   std::unique_ptr<TransferMonitor> monitor, SessionEventQueue* eventSink,
                   FragmentRequester* requestContext, const FragmentInfo& fragment,
                   uint64_t seekValue, uint32_t fragmentParameter);

  void onData(const TransferPiece* piece, int32_t flag, uint32_t nowMs) override;
  void onComplete(int32_t result, uint32_t nowMs) override;
  bool start(uint32_t nowMs) override;

  FragmentRequester* requestContext() const { return requestContext_; }
  int64_t announcedBitrate();
  bool homeNetworkDiscontinuity();

 protected:
  bool onHeadersAccepted(uint32_t nowMs) override;

 private:
  std::vector<TransferPiece> pieces_;
  uint64_t bodyBytes_ = 0;  // in pieces_
  bool firstPiece_ = false;
  FragmentInfo fragment_;
  int64_t announcedBitrate_ = 0;
  bool homeNetworkDiscontinuity_ = false;
  FragmentRequester* requestContext_;
};

// Adjacent pieces (one starting where the previous ends) joined into one.
void mergeAdjacentPieces(std::vector<TransferPiece>& pieces);

}  // namespace orbel::abr
