#include "session/Transfer.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "common/Log.h"
#include "session/SessionEventQueue.h"
#include "session/SessionEvents.h"

namespace orbel::abr {

namespace {
constexpr const char* kTransferLog = "abr.transfer";
constexpr uint32_t kFragmentChunkHint = 2048;
}  // namespace

int32_t parseHeaderInteger(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
  int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return 0;
  }
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i != text.size()) return 0;
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min())
    return 0;
  return static_cast<int32_t>(value);
}

uint64_t contentRangeLength(const std::string& text) {
  // Three decimal numbers, each below 2^63, in the fixed form the answer to one range has.
  size_t at = 0;
  auto number = [&](uint64_t& value) {
    const size_t from = at;
    value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
      if (at - from >= 18) return false;
      value = value * 10 + static_cast<uint64_t>(text[at++] - '0');
    }
    return at > from;
  };
  auto literal = [&](char c) { return at < text.size() && text[at++] == c; };
  while (at < text.size() && text[at] == ' ') ++at;
  if (text.compare(at, 6, "bytes ") != 0) return 0;
  at += 6;
  uint64_t first = 0, last = 0, length = 0;
  if (!number(first) || !literal('-') || !number(last) || !literal('/') || !number(length))
    return 0;
  while (at < text.size() && text[at] == ' ') ++at;
  if (at != text.size() || first > last || last >= length) return 0;
  return length;
}

void mergeAdjacentPieces(std::vector<TransferPiece>& pieces) {
  if (pieces.empty()) return;
  size_t out = 0;
  for (size_t i = 1; i < pieces.size(); ++i) {
    TransferPiece& last = pieces[out];
    if (last.data != nullptr && pieces[i].data == last.data + last.length) {
      last.length += pieces[i].length;
    } else {
      pieces[++out] = pieces[i];
    }
  }
  pieces.resize(out + 1);
}

// ---- the base ----

Transfer::Transfer(std::shared_ptr<TransferChannel> channel,
                   std::unique_ptr<TransferMonitor> monitor, SessionEventQueue* eventSink,
                   uint64_t seekValue, uint32_t fragmentParameter, bool lengthTolerant)
    : channel_(std::move(channel)),
      monitor_(std::move(monitor)),
      eventSink_(eventSink),
      seekValue_(seekValue),
      fragmentParameter_(fragmentParameter),
      lengthTolerant_(lengthTolerant) {}

Transfer::~Transfer() = default;

bool Transfer::active() {
  std::lock_guard lock(mutex_);
  return active_;
}
int32_t Transfer::status() {
  std::lock_guard lock(mutex_);
  return status_;
}
bool Transfer::headersAccepted() {
  std::lock_guard lock(mutex_);
  return headersAccepted_;
}
uint64_t Transfer::contentLength() {
  std::lock_guard lock(mutex_);
  return contentLength_;
}
uint64_t Transfer::expectedLength() {
  std::lock_guard lock(mutex_);
  return expectedLength_;
}
uint64_t Transfer::receivedBytes() {
  std::lock_guard lock(mutex_);
  return receivedBytes_;
}
uint32_t Transfer::chunkHint() {
  std::lock_guard lock(mutex_);
  return chunkHint_;
}
std::string Transfer::location() {
  std::lock_guard lock(mutex_);
  return location_;
}
std::string Transfer::responseDate() {
  std::lock_guard lock(mutex_);
  return dateText_;
}

bool Transfer::header(const char* name, std::string& value) {
  value.clear();
  return channel_->headerValue(name, value) == 0;
}

uint32_t Transfer::onHeaders(int32_t status, uint32_t nowMs) {
  std::string date;
  header("Date", date);
  {
    std::lock_guard lock(mutex_);
    status_ = status;
    headerLatency_ = nowMs - startTime_;
    dateText_ = date;
  }
  bool accepted = false;
  if (status >= 100 && status <= 199) {
    accepted = true;
  } else if (status >= 200 && status <= 299) {
    accepted = onHeadersAccepted(nowMs);
  } else if (status >= 300 && status <= 399) {
    // Only these carry a location to follow; 304 and 305 are failures like any other.
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      std::string target;
      header("Location", target);
      std::lock_guard lock(mutex_);
      location_ = target;
    }
  }
  if (accepted) {
    uint64_t expected;
    {
      std::lock_guard lock(mutex_);
      expected = expectedLength_;
    }
    if (monitor_ && monitor_->headers(nowMs, expected)) accepted = false;
  }
  std::lock_guard lock(mutex_);
  headersAccepted_ = accepted;
  return accepted ? chunkHint_ : 0;
}

void Transfer::resetForSubmission(uint32_t nowMs) {
  std::lock_guard lock(mutex_);
  location_.clear();
  dateText_.clear();
  overflow_ = false;
  active_ = true;
  status_ = 0;
  headersAccepted_ = false;
  contentLength_ = 0;
  expectedLength_ = 0;
  receivedBytes_ = 0;
  startTime_ = nowMs;
  headerLatency_ = 0;
}

bool Transfer::submit(int32_t kind) {
  TransferSubmission s;
  s.receiver = shared_from_this();
  s.url = request_.derivedText;
  s.offset = request_.parameters.rangeOffset;
  s.length = request_.parameters.rangeLength;
  s.flags = request_.parameters.extra;
  s.tolerant = lengthTolerant_;
  return channel_->submit(kind, s) == 0;
}

bool Transfer::failUnsent(uint32_t nowMs, int32_t code, int32_t status) {
  if (active()) return false;
  resetForSubmission(nowMs);
  if (code == -1) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  onComplete(code, nowMs);
  return !active();
}

int32_t Transfer::timeoutCheck(uint32_t nowMs) {
  uint64_t received;
  uint64_t expected;
  {
    std::lock_guard lock(mutex_);
    if (!active_) return -1;
    received = receivedBytes_;
    expected = expectedLength_;
  }
  if (!monitor_) return -1;
  if (monitor_->check(nowMs, received, expected)) {
    SV_LOG(LOW, kTransferLog, "transfer out of time or too slow: cancelled");
    cancelRequest();
    return -1;
  }
  return monitor_->remaining(nowMs);
}

int32_t Transfer::finish(int32_t result, uint32_t nowMs) {
  uint64_t received;
  int32_t latency;
  {
    std::lock_guard lock(mutex_);
    active_ = false;
    if (result != 0) return result;
    const bool sound = status_ != 0 && headersAccepted_ &&
                       !(status_ == 203 && receivedBytes_ == 0) &&
                       (lengthTolerant_ || contentLength_ == 0 || contentLength_ == receivedBytes_);
    if (!sound) {
      status_ = 500;
      return -1;
    }
    received = receivedBytes_;
    latency = static_cast<int32_t>(headerLatency_);
  }
  const uint64_t rate = monitor_ ? monitor_->completion(nowMs, received, latency) : 0;
  std::lock_guard lock(mutex_);
  throughput_ = rate;
  return 0;
}

void Transfer::postRedirected(const std::string& location) {
  auto e = std::make_shared<ETransferRedirected>();
  e->transferId = channel_->transferId();
  e->address = location;
  e->channel = channel_;
  e->transfer = shared_from_this();
  eventSink_->handleEvent(std::move(e));
}

void Transfer::fillOutcome(TransferEvent& event, int32_t result, uint32_t nowMs) {
  event.transferId = channel_->transferId();
  event.time = nowMs;
  event.result = result;
  event.status = status_;
  event.request = request_;
  event.source = this;
}

// ---- documents ----

DocumentTransfer::DocumentTransfer(std::shared_ptr<TransferChannel> channel,
                                   std::unique_ptr<TransferMonitor> monitor,
                                   SessionEventQueue* eventSink, DocumentRequester* requestContext,
                                   int32_t requestValue)
    : Transfer(std::move(channel), std::move(monitor), eventSink, 1000, 1000, true),
      requestContext_(requestContext),
      requestValue_(requestValue) {}

size_t DocumentTransfer::bodyCapacity() {
  std::lock_guard lock(mutex_);
  return body_.capacity();
}

uint64_t DocumentTransfer::resourceLength() {
  std::lock_guard lock(mutex_);
  return resourceLength_;
}

bool DocumentTransfer::start(uint32_t nowMs) {
  {
    std::lock_guard lock(mutex_);
    unreportedBytes_ = 0;
    resourceLength_ = 0;
    body_.clear();
  }
  resetForSubmission(nowMs);
  if (submit(kDocumentRequest)) return true;
  onComplete(-2, nowMs);
  return false;
}

bool DocumentTransfer::onHeadersAccepted(uint32_t) {
  std::string text;
  // The answer to a range: the part's length is its Content-Length, the resource's is here.
  if (status() == 206 && header("Content-Range", text)) {
    const uint64_t whole = contentRangeLength(text);
    std::lock_guard lock(mutex_);
    resourceLength_ = whole;
  }
  if (!header("Content-Length", text)) return true;
  // A length that is not a number, or a negative one, counts as absent; the reservation it
  // makes is bounded, whatever a server announces.
  const int32_t length = parseHeaderInteger(text);
  if (length <= 0) return true;
  std::lock_guard lock(mutex_);
  contentLength_ = static_cast<uint64_t>(length);
  body_.reserve(static_cast<size_t>(
      std::min({contentLength_, kDocumentReserveLimit, bodyLimit_})));
  return true;
}

void DocumentTransfer::onData(const TransferPiece* piece, int32_t flag, uint32_t nowMs) {
  if (piece == nullptr) return;
  uint64_t unreported;
  bool overflowNow = false;
  {
    std::lock_guard lock(mutex_);
    if (status_ != 0 && headersAccepted_ && !overflow_) {
      if (body_.size() + piece->length > bodyLimit_) {
        overflow_ = true;
        overflowNow = true;
        std::vector<uint8_t>().swap(body_);
      } else {
        body_.insert(body_.end(), piece->data, piece->data + piece->length);
      }
    }
    receivedBytes_ += piece->length;
    unreportedBytes_ += piece->length;
    unreported = unreportedBytes_;
  }
  if (overflowNow) {
    SV_LOG(WRN, kTransferLog, "document larger than %llu bytes: abandoned",
           static_cast<unsigned long long>(bodyLimit_));
    cancelRequest();
    return;
  }
  if (flag == 1) return;
  reportReceived(unreported, nowMs);
}

void Transfer::reportReceived(uint64_t unreported, uint32_t nowMs) {
  const bool stop = monitor_ && monitor_->data(nowMs, unreported);
  {
    std::lock_guard lock(mutex_);
    unreportedBytes_ = 0;
  }
  if (stop) cancelRequest();
}

void DocumentTransfer::onComplete(int32_t result, uint32_t nowMs) {
  {
    std::lock_guard lock(mutex_);
    if (overflow_) {
      status_ = 500;
      result = kBodyTooLargeResult;
    }
  }
  result = finish(result, nowMs);
  std::string location;
  {
    std::lock_guard lock(mutex_);
    location = location_;
  }
  if (eventSink_ == nullptr) return;
  if (!location.empty()) {
    postRedirected(location);
    return;
  }
  std::lock_guard lock(mutex_);
  if (result == 0) {
    auto e = std::make_shared<EDocumentTransferComplete>();
    fillOutcome(*e, 0, nowMs);
    e->body = std::move(body_);
    body_.clear();
    e->resourceLength = resourceLength_;
    e->requestContext = requestContext_;
    e->requestValue = requestValue_;
    eventSink_->handleEvent(std::move(e));
  } else {
    auto e = std::make_shared<EDocumentTransferFailed>();
    fillOutcome(*e, result, nowMs);
    e->requestContext = requestContext_;
    e->requestValue = requestValue_;
    eventSink_->handleEvent(std::move(e));
  }
}

// ---- fragments ----

FragmentTransfer::FragmentTransfer(std::shared_ptr<TransferChannel> channel,
                                   std::unique_ptr<TransferMonitor> monitor,
                                   SessionEventQueue* eventSink, FragmentRequester* requestContext,
                                   const FragmentInfo& fragment, uint64_t seekValue,
                                   uint32_t fragmentParameter)
    : Transfer(std::move(channel), std::move(monitor), eventSink, seekValue, fragmentParameter,
               false),
      fragment_(fragment),
      requestContext_(requestContext) {}

int64_t FragmentTransfer::announcedBitrate() {
  std::lock_guard lock(mutex_);
  return announcedBitrate_;
}
bool FragmentTransfer::homeNetworkDiscontinuity() {
  std::lock_guard lock(mutex_);
  return homeNetworkDiscontinuity_;
}

bool FragmentTransfer::start(uint32_t nowMs) {
  {
    std::lock_guard lock(mutex_);
    if (active_) return false;
    announcedBitrate_ = 0;
    bodyBytes_ = 0;
  }
  resetForSubmission(nowMs);
  if (submit(kFragmentRequest)) return true;
  onComplete(-1, 0);
  return false;
}

bool FragmentTransfer::onHeadersAccepted(uint32_t) {
  {
    std::lock_guard lock(mutex_);
    unreportedBytes_ = 0;
    firstPiece_ = true;
    if (!active_) return false;
    chunkHint_ = kFragmentChunkHint;
  }
  std::string length;
  std::string bitrate;
  std::string discontinuity;
  const bool hasLength = header("Content-Length", length);
  const bool hasBitrate = header("X-Bitrate", bitrate);
  const bool hasDiscontinuity = header("X-HN-Discontinuity", discontinuity);
  std::lock_guard lock(mutex_);
  const int32_t announced = hasLength ? parseHeaderInteger(length) : 0;
  if (announced > 0) {
    contentLength_ = static_cast<uint64_t>(announced);
    expectedLength_ = contentLength_;
  } else if (request_.parameters.rangeLength != 0) {
    // The low 32 bits of the asked length, sign-extended.
    expectedLength_ = static_cast<uint64_t>(
        int64_t{static_cast<int32_t>(static_cast<uint32_t>(request_.parameters.rangeLength))});
  }
  if (hasBitrate) announcedBitrate_ = parseHeaderInteger(bitrate);
  if (hasDiscontinuity) homeNetworkDiscontinuity_ = true;
  return true;
}

void FragmentTransfer::onData(const TransferPiece* piece, int32_t flag, uint32_t nowMs) {
  if (piece == nullptr) {
    if (flag == 0) {
      if (monitor_) monitor_->resume(nowMs);
      timeoutCheck(nowMs);
    } else if (flag == 2) {
      timeoutCheck(nowMs);
      if (monitor_) monitor_->pause(nowMs);
    }
    return;
  }
  std::shared_ptr<EFragmentPieceReceived> event;
  uint64_t unreported = 0;
  bool overflowNow = false;
  {
    std::lock_guard lock(mutex_);
    receivedBytes_ += piece->length;
    // The pieces are held until the completion: a segment past the limit is abandoned (its
    // pieces go back with the failure), whatever its server announced.
    if (status_ != 0 && headersAccepted_ && active_ && !overflow_ &&
        bodyBytes_ + piece->length > bodyLimit_) {
      overflow_ = true;
      overflowNow = true;
    }
    if (status_ != 0 && headersAccepted_ && active_ && !overflow_) {
      pieces_.push_back(*piece);
      bodyBytes_ += piece->length;
      if (!firstPiece_) fragment_.setKind(2);
      event = std::make_shared<EFragmentPieceReceived>();
      event->transferId = channel_->transferId();
      event->requestContext = requestContext_;
      event->piece = *piece;
      event->fragment = fragment_;
      event->fragmentPointer = &fragment_;
      event->source = this;
      firstPiece_ = false;
      unreportedBytes_ += piece->length;
      unreported = unreportedBytes_;
    }
  }
  if (!event) {
    // Not accepting: the piece goes straight back, so no block is left without an owner.
    channel_->releasePieces(piece, 1);
    if (overflowNow) {
      SV_LOG(WRN, kTransferLog, "segment larger than %llu bytes: abandoned",
             static_cast<unsigned long long>(bodyLimit_));
      cancelRequest();
    }
    return;
  }
  if (eventSink_ != nullptr) eventSink_->handleEvent(std::move(event));
  if (flag == 1) return;
  reportReceived(unreported, nowMs);
}

void FragmentTransfer::onComplete(int32_t result, uint32_t nowMs) {
  if (monitor_ && monitor_->paused()) monitor_->resume(nowMs);
  const bool wasActive = active();
  {
    std::lock_guard lock(mutex_);
    if (overflow_) result = kBodyTooLargeResult;
  }
  result = finish(result, nowMs);
  std::vector<TransferPiece> pieces;
  std::string location;
  {
    std::lock_guard lock(mutex_);
    pieces.swap(pieces_);
    bodyBytes_ = 0;
    location = location_;
  }
  if ((channel_->channelFlags() & kMergePieces) != 0) mergeAdjacentPieces(pieces);
  if (!wasActive || eventSink_ == nullptr || !location.empty()) {
    if (!pieces.empty()) channel_->releasePieces(pieces.data(), pieces.size());
    if (wasActive && eventSink_ != nullptr) {
      postRedirected(location);
    }
    return;
  }
  std::lock_guard lock(mutex_);
  if (result != 0) {
    auto e = std::make_shared<EFragmentTransferFailed>();
    fillOutcome(*e, result, nowMs);
    e->channel = channel_;
    e->pieces = std::move(pieces);
    e->throughput = throughput_;
    e->requestContext = requestContext_;
    eventSink_->handleEvent(std::move(e));
  } else {
    auto e = std::make_shared<EFragmentTransferComplete>();
    fillOutcome(*e, 0, nowMs);
    e->channel = channel_;
    e->pieces = std::move(pieces);
    e->throughput = throughput_;
    e->announcedBitrate = announcedBitrate_;
    e->requestContext = requestContext_;
    e->homeNetworkDiscontinuity = homeNetworkDiscontinuity_;
    eventSink_->handleEvent(std::move(e));
  }
}

}  // namespace orbel::abr
