#include "session/SessionActions.h"

#include <algorithm>
#include <cctype>

#include "common/Log.h"
#include "parsers/UrlHelpers.h"
#include "session/MediaStreamBase.h"
#include "session/ProtocolSelector.h"
#include "session/SessionEventQueue.h"
#include "session/SessionInterfaces.h"
#include "session/SessionTask.h"
#include "session/StreamRecord.h"
#include "session/Transfer.h"

namespace orbel::abr {

namespace {

constexpr const char* kActionsLog = "abr.session";

uint32_t nowOf(SessionEventQueue& queue) { return static_cast<uint32_t>(queue.now()); }

// A started transfer makes its slot active and arms the first time-out check.
void armSlot(SessionEventQueue& queue, StreamRecord& slot, std::shared_ptr<Transfer> transfer,
             bool started) {
  slot.transfer = std::move(transfer);
  slot.active = started;
  if (!started) return;
  std::shared_ptr<SessionTask> timer;
  queue.handleEventDelayed(timer, kFirstTimeoutCheckMs, std::make_shared<ETimeoutCheck>(slot.kind));
  slot.timeoutTimer = std::move(timer);
}

void postRetry(SessionEventQueue& queue) {
  std::shared_ptr<SessionTask> dropped;
  queue.handleEventDelayed(dropped, kRetryTuneDelayMs, std::make_shared<ERetrySetUrl>());
}

}  // namespace

int32_t nextTimeoutCheckMs(int32_t remainingMs) {
  const int32_t half = remainingMs / 2;
  if (half <= 100) return 100;
  return std::min(half, 2000);
}

SelectorHolder::SelectorHolder() = default;
SelectorHolder::~SelectorHolder() = default;

void DeferredReplies::completeEmpty() {
  if (attained) {
    attained->set_value(AttainedPositionAnswer{});
    attained.reset();
  }
  if (current) {
    current->set_value(CurrentPositionAnswer{currentKind, 0, false});
    current.reset();
  }
}

void QueueStop::execute(SessionEventQueue& queue) { queue.handleEvent(stop_); }

void RetrySetUrl::execute(SessionEventQueue& queue) {
  std::shared_ptr<SessionTask> task;
  queue.handleEventDelayed(task, delayMs_, std::make_shared<ERetrySetUrl>());
}

void DownloadForTune::execute(SessionEventQueue& queue) {
  const uint32_t now = nowOf(queue);
  if (slot_ == nullptr) return;
  holder_->selector = std::make_unique<ProtocolSelector>(streams_, &queue);
  if (!slot_->channel) {
    // No transport to fetch with: the tune fails as a refused submission does.
    auto failed = std::make_shared<EDocumentTransferFailed>();
    failed->transferId = static_cast<uint32_t>(slot_->kind);
    failed->result = -2;
    failed->request = request_;
    queue.handleEvent(std::move(failed));
    return;
  }
  std::string extension = getUrlExtension(request_.derivedText);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // A playlist, an MPD, or a transport-stream file (which plays as a playlist of itself).
  const bool mediaFile = extension == "ts" || extension == "m2ts" || extension == "mts";
  const uint64_t limit = bodyLimit_ != 0 ? bodyLimit_ : kDocumentBodyLimit;
  if (mediaFile) {
    // Its head only: the stream reads the rest by ranges.
    request_.parameters.rangeOffset = 0;
    request_.parameters.rangeLength = std::min(kMediaFileProbeBytes, limit);
  }
  auto transfer = holder_->selector->createDocumentTransfer(
      slot_->channel, request_.derivedText, std::make_unique<TimeoutMonitor>(now, kDocumentDeadlineMs),
      request_);
  transfer->setBodyLimit(limit);
  if (extension.find("m3u") != std::string::npos || extension.find("mpd") != std::string::npos ||
      mediaFile) {
    const bool started = transfer->start(now);
    armSlot(queue, *slot_, transfer, started);
    return;
  }
  SV_LOG(WRN, kActionsLog, "manifest URL names neither a playlist, an MPD nor a transport stream");
  slot_->transfer = transfer;
  slot_->active = false;
  transfer->failUnsent(now, -1, 415);
}

ProtocolSelection::ProtocolSelection(std::string resolvedUrl, std::vector<uint8_t> body,
                                     std::unique_ptr<ProtocolSelector> selector,
                                     std::string dateText, uint64_t resourceLength)
    : resolvedUrl_(std::move(resolvedUrl)),
      body_(std::move(body)),
      selector_(std::move(selector)),
      dateText_(std::move(dateText)),
      resourceLength_(resourceLength) {}

ProtocolSelection::~ProtocolSelection() = default;

void ProtocolSelection::run(SessionEventQueue& queue) {
  if (!selector_) return;
  std::shared_ptr<MediaStreamBase> stream = selector_->createMediaStream(body_, resolvedUrl_, dateText_,
                                                                         resourceLength_);
  selector_.reset();
  auto done = std::make_shared<EProtocolSelectionComplete>(stream != nullptr);
  done->stream = std::move(stream);
  queue.handleEvent(std::move(done));
}

void Tune::run(SessionEventQueue& queue) {
  const uint32_t now = nowOf(queue);
  stream_->setDeliveryMode(now, mode_);
  int32_t r = stream_->open(now);
  if (r == 2) r = stream_->reload(now);
  if (r == 1) return;  // the stream reports when its tune is through
  auto done = std::make_shared<ETuneComplete>(r == 3);
  done->stream = stream_;
  queue.handleEvent(std::move(done));
}

void TuningFailed::execute(SessionEventQueue& queue) {
  replies_.completeEmpty();
  if (code_ == -1) return;
  StatusSink* sink = queue.statusSink();
  if (sink == nullptr) return;
  SV_LOG(WRN, kActionsLog, "tune failed with status %d", code_);
  if (sink->reportStatus(code_) == 1) postRetry(queue);
}

void ARaiseStatus::execute(SessionEventQueue& queue) {
  if (StatusSink* sink = queue.statusSink()) sink->reportStatus(code_);
}

void Position::run(SessionEventQueue&) {
  PositionRequest request;
  request.target = ClockTime::fromTicks(target_.targetTime);
  request.offsetMs = target_.offsetMs;
  request.mode = target_.mode;
  request.speed[0] = target_.speed.value;
  request.speed[1] = target_.speed.kind;
  request.lowerBound = ClockTime::fromTicks(target_.lower);
  request.upperBound = ClockTime::fromTicks(target_.upper);
  request.keepOutput = target_.keepOutput;
  stream_->startPositioning(request);
}

void PositionFailed::execute(SessionEventQueue& queue) {
  StatusSink* sink = queue.statusSink();
  const int32_t answer = sink != nullptr ? sink->reportStatus(code_) : 0;
  replies_.completeEmpty();
  if (answer == 1) postRetry(queue);
}

void Stream::run(SessionEventQueue& queue) {
  const uint32_t now = nowOf(queue);
  int32_t first = 0;
  int32_t second = 0;
  const int32_t result = stream_->positionState(first, second);
  if (replies_.attained) {
    replies_.attained->set_value(AttainedPositionAnswer{{first, result, second}, true});
    replies_.attained.reset();
  }
  if (replies_.current) {
    replies_.current->set_value(
        CurrentPositionAnswer{replies_.currentKind, stream_->queryPosition(replies_.currentKind), true});
    replies_.current.reset();
  }
  stream_->startStreaming(now);
}

void HandleEndOfStream::execute(SessionEventQueue& queue) {
  if (stream_) stream_->stop();
  if (StatusSink* sink = queue.statusSink()) sink->endOfStream();
}

void RestartPositioning::run(SessionEventQueue& queue) {
  if (stream_ && !keepsOutput_) stream_->resetForRepositioning();
  auto done = std::make_shared<ETuneComplete>(true);
  done->stream = stream_;
  queue.handleEvent(std::move(done));
}

void RefreshSubchannels::run(SessionEventQueue&) {
  if (stream_) stream_->refreshRepresentations();
}

void NetworkOffPeriod::run(SessionEventQueue& queue) {
  if (stream_) stream_->onNetworkOffPeriodEnd(nowOf(queue));
}

void SubtitleCheck::run(SessionEventQueue& queue) {
  const uint32_t now = nowOf(queue);
  if (stream_ && stream_->checkSubtitles(now)) stream_->onNetworkOffPeriodEnd(now);
}

void InitialCancel::run(SessionEventQueue& queue) {
  auto poll = std::make_shared<ECancelAllTransfers>();
  poll->stream = stream_;
  queue.handleEvent(std::move(poll));
}

void AEnsureCancelled::run(SessionEventQueue& queue) {
  if (stream_) stream_->stop();
  queue.handleEvent(std::make_shared<ECheckCancelCompletion>());
}

void DeliveryModeChange::run(SessionEventQueue& queue) {
  stream_->setDeliveryMode(nowOf(queue), mode_);
}

void ADispatchFrame::run(SessionEventQueue& queue) {
  stream_->dispatchFrame(frame_, nowOf(queue));
}

void DownloadDocument::run(SessionEventQueue& queue) {
  const uint32_t now = nowOf(queue);
  if (slot_ == nullptr || !slot_->channel) return;
  auto transfer = std::make_shared<DocumentTransfer>(
      slot_->channel, std::make_unique<TimeoutMonitor>(now, kDocumentDeadlineMs), &queue,
      requester_);
  transfer->setRequest(request_);
  if (bodyLimit_ != 0) transfer->setBodyLimit(bodyLimit_);
  if (requester_ != nullptr) requester_->onDownloadStarted(now);
  const bool started = transfer->start(now);
  armSlot(queue, *slot_, transfer, started);
}

void DownloadFragment::run(SessionEventQueue& queue) {
  StreamRecord* slot = fields_.slot;
  if (slot == nullptr || slot->active || !slot->channel) return;
  const uint32_t now = nowOf(queue);
  std::unique_ptr<TransferMonitor> monitor;
  FragmentRequester* requester = fields_.requester;
  if (fields_.defaultSlot && requester != nullptr && requester->isVideoMedia() &&
      fields_.observer != nullptr) {
    monitor = std::make_unique<ThroughputMonitor>(now, *fields_.observer, requester->transferBlock());
  } else {
    const int32_t limit = requester != nullptr ? requester->timeLimit() : 30000;
    monitor = std::make_unique<TimeoutMonitor>(now, static_cast<uint32_t>(std::max(limit, 0)));
  }
  auto transfer = std::make_shared<FragmentTransfer>(slot->channel, std::move(monitor), &queue,
                                                     requester, fields_.fragment,
                                                     fields_.seekValue, fields_.fragmentParameter);
  transfer->setRequest(fields_.request);
  const bool started = transfer->start(now);
  armSlot(queue, *slot, transfer, started);
}

void DocumentTransferComplete::run(SessionEventQueue&) {
  if (requester_ != nullptr) requester_->onDocumentComplete(value_, body_, dateText_);
}

void DocumentTransferFailed::run(SessionEventQueue&) {
  if (requester_ != nullptr) requester_->onDocumentFailed(value_, result_, status_);
}

void CheckTimeout::run(SessionEventQueue& queue) {
  if (slot_ == nullptr || !slot_->transfer) return;
  const int32_t left = slot_->transfer->timeoutCheck(nowOf(queue));
  if (left <= 0) return;  // cancelled: the transfer reports its own failure
  std::shared_ptr<SessionTask> timer;
  queue.handleEventDelayed(timer, nextTimeoutCheckMs(left), std::make_shared<ETimeoutCheck>(slotId_));
  slot_->timeoutTimer = std::move(timer);
}

void FollowRedirect::run(SessionEventQueue& queue) {
  if (transfer_) transfer_->start(nowOf(queue));
}

void RedirectionFailure::run(SessionEventQueue& queue) {
  if (transfer_) transfer_->failUnsent(nowOf(queue), -1, 414);
}

void RetryCancel::run(SessionEventQueue& queue) {
  auto poll = std::make_shared<ECancelAllTransfers>();
  poll->stream = stream_;
  std::shared_ptr<SessionTask> task;
  queue.handleEventDelayed(task, delayMs_, std::move(poll));
  if (timer_) *timer_ = std::move(task);
}

void ReQueueSetUrl::run(SessionEventQueue& queue) { queue.handleEvent(event_); }

}  // namespace orbel::abr
