#include "pipeline/DownloadedFragment.h"

#include <algorithm>

#include "parsers/isobmff/IsoBmffDocument.h"
#include "pipeline/handlers/SegmentHandler.h"
#include "pipeline/plan/DeliveryPlan.h"

namespace orbel::abr {

DownloadedFragment::DownloadedFragment(const FragmentRequest& request)
    : segmentHandler_(request.segmentHandler),
      label_(request.uri),
      bitrate_(request.bitrate),
      segmentValue_(static_cast<int64_t>(request.bitrate)),
      iframe_(request.iframe),
      trackTag_(request.trackTag),
      segmentNumber_(static_cast<uint32_t>(request.segmentNumber)) {
  displayName_ = request.uri;
  if (request.rangeLength != 0) {
    displayName_ +=
        ' ' + std::to_string(request.rangeLength) + '@' + std::to_string(request.rangeOffset);
  }
  if (request.iframe) displayName_ += " (Iframe)";
}

DownloadedFragment::~DownloadedFragment() = default;

void DownloadedFragment::setRange(uint32_t a, uint32_t b, std::shared_ptr<void> reference) {
  rangeWords_[0] = a;
  rangeWords_[1] = b;
  rangeReference_ = std::move(reference);
}

void DownloadedFragment::setTimeline(ClockTime time, int32_t a, int32_t b) {
  if (time.isValid()) timelineTicks_ = time.ticks();
  timelineWords_[0] = a;
  timelineWords_[1] = b;
}

void DownloadedFragment::setDuration(int32_t ms, int32_t rank) {
  if (durationRank_ < 2 || rank >= durationRank_) {
    durationMs_ = ms;
    durationRank_ = rank;
  }
}

void DownloadedFragment::trim(std::optional<uint32_t> front, std::optional<uint32_t> back) {
  ByteSpan& a = byteWindow_.first;
  ByteSpan& b = byteWindow_.second;
  if (front) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(*front, byteWindow_.total()));
    if (n < a.length) {
      a.data += n;
      a.length -= n;
    } else {
      const uint32_t left = static_cast<uint32_t>(byteWindow_.total() - n);
      const uint32_t into = n - a.length;
      a = {b.data == nullptr ? nullptr : b.data + into, left};
      b = {};
    }
  }
  if (back) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(*back, byteWindow_.total()));
    if (b.length == 0) {
      a.length -= n;
    } else if (n < b.length) {
      b.length -= n;
    } else {
      a.length = a.length + b.length - n;
      b = {};
    }
  }
}

void DownloadedFragment::updateProgress(int32_t state, const ByteWindow& window,
                                        ReceivedBytesCounter* counter) {
  byteWindow_ = window;
  if (state != 2) return;
  completeFlag_ = true;
  if (!bytesReported_) {
    if (counter != nullptr) counter->addReceived(receivedBytes());
    bytesReported_ = true;
  }
  finalWindow_ = window;
}

std::shared_ptr<DeliveryPlan> DownloadedFragment::takeOperations(
    bool flagA, bool flagB, std::shared_ptr<DownloadedFragment> fragment,
    std::shared_ptr<void> operation) {
  std::shared_ptr<DeliveryPlan> plan = std::move(operations_);
  operations_.reset();
  if (!plan) return std::make_shared<DeliveryPlan>();
  uint32_t flagWord = (flagA ? 4u : 0u) | (flagB ? 8u : 0u);
  for (DeliveryOp* op : plan->ops()) {
    bool tookFragment = false;
    if (!op->fragments.empty() && fragment) {
      op->addFragment(fragment);
      tookFragment = true;
    }
    if (operation && !(tookFragment && op->kind == DeliveryOpKind::kFragmentEnd)) {
      op->operationRefs.push_back(operation);
      if (op->kind == DeliveryOpKind::kData && flagWord != 0) {
        op->flags |= flagWord;
        flagWord = 0;
      }
    }
  }
  return plan;
}

uint64_t DownloadedFragment::currentTime() {
  const uint64_t t = parser_ ? parser_->currentTimeStamp() : kNoTimeStamp;
  if (segmentHandler_ && !described_) {
    const SegmentFormat format = segmentHandler_->formatCode();
    bool ok = deliverable_;
    const bool restart = flagBit0();
    const auto wholeWindow = [&] {
      segmentHandler_->parseTwoSpans(byteWindow_.first, byteWindow_.second, description_.timing,
                                     ok, restart);
    };
    const auto cursor = [&] {
      segmentHandler_->parseCursor(pieceReader_.reading(), description_.timing, ok, restart);
    };
    bool parsed = true;
    if (format == SegmentFormat::kFragmentedMp4) {
      if (!pieceReader_.isExhausted()) {
        cursor();
      } else {
        wholeWindow();
      }
    } else if (flagC_) {
      parsed = false;  // nothing to parse: only the parser's clock is looked at
    } else if (format == SegmentFormat::kWebVtt || format == SegmentFormat::kTimestampedElementary) {
      cursor();
    } else {
      wholeWindow();
    }
    if (parsed) {
      deliverable_ = ok;
      described_ = true;
    }
    if (parser_ && format != SegmentFormat::kTransportStream && parser_->confirmsClock() &&
        hasFirstTime())
      parser_->setClock(firstTimeStamp_);
  }
  if (t != kNoTimeStamp) {
    if (parser_) parser_->setClock(t);
    firstTimeStamp_ = t;
    currentTimeStamp_ = t;
  }
  if (currentTimeStamp_ != kNoTimeStamp) return currentTimeStamp_;
  if (parser_ && parser_->confirmsClock()) return parser_->clockTimeStamp();
  if (description_.timing.firstTimestamp != SegmentTiming::kNone)
    return description_.timing.firstTimestamp;
  return firstTimeStamp_;
}

bool DownloadedFragment::hasPendingParse() const {
  return (parser_ && parser_->hasPendingWork()) || !pieceReader_.isExhausted();
}

void DownloadedFragment::takeParserDescription(const void* context) {
  if (parser_) parser_->describe(context, description_);
}

void DownloadedFragment::attachParsed(const std::vector<TransferPiece>& spans,
                                      std::shared_ptr<HttpTransport> owner) {
  pieceReader_.assign(spans, std::move(owner));
  completeFlag_ = true;
}

uint64_t DownloadedFragment::computeBitrate() const {
  if (durationMs_ == 0) return 0;
  return receivedBytes() * 8000 / static_cast<uint64_t>(static_cast<uint32_t>(durationMs_));
}

}  // namespace orbel::abr
