#include "pipeline/stream/MediaStream.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <future>
#include <stdexcept>

#include "pipeline/DeliverySink.h"
#include "pipeline/stream/BufferLevelSource.h"
#include "pipeline/StreamUpdate.h"
#include "pipeline/stream/TrackKinds.h"
#include "session/QueryOperation.h"

namespace orbel::abr {

namespace {

// How often a waiting status request looks whether it can still be answered.
constexpr std::chrono::milliseconds kStatusWaitSlice(20);

int32_t clampMs(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// A position on the stream's timeline as a 27 MHz time (not before 0).
ClockTime timeOf(int64_t ms) {
  return ClockTime::fromMilliseconds(static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, UINT32_MAX)));
}

}  // namespace

MediaStream::MediaStream(void* session, const StreamConfiguration* configuration,
                         DeliverySink* deliverySink, void* owner, void* consumer,
                         std::string streamUrl, std::string documentUrl,
                         MediaStreamCallbacks* callbacks)
    : MediaStreamBase(session, configuration, deliverySink, owner, consumer, std::move(streamUrl),
                      std::move(documentUrl), callbacks),
      transferBlock_(std::make_shared<SharedTransferBlock>()),
      minimumFrameIntervalMs_(0) {
  if (deliverySink_ == nullptr || callbacks_ == nullptr) {
    throw std::invalid_argument("media stream: no delivery sink or session callbacks");
  }
  if (configuration_ == nullptr || configuration_->framesPerSecond == 0) {
    throw std::invalid_argument("media stream: the configuration gives no frame rate");
  }
  minimumFrameIntervalMs_ = static_cast<int32_t>(1000 / configuration_->framesPerSecond);
  // Listener slots: 0 video, 1 audio, 2 subtitles; made in the order video, audio, subtitles.
  for (int32_t kind : kTrackKindList) {
    fragmentListeners_[kindToStreamId(kind)] = std::make_unique<FragmentListener>(*this, kind);
  }
  for (int32_t kind : kTrackKindList) {
    documentListeners_[kindToStreamId(kind)] = std::make_unique<DocumentListener>(*this, kind);
  }
}

MediaStream::~MediaStream() {
  stopped_ = true;
  for (int32_t kind : kTrackKindList) deliverySink_->deliver(makeTrackInfo(kind, {}, 0));
  deliverySink_->deliver(makeStreamReset());
  receivedBytes_ = 0;
  const int32_t speed[2] = {1000, 0};
  MediaStream::postControl(callbacks_->controlValue(speed), speed, true, false);
  ownedWork_.reset();
  // The listeners go subtitles, audio, video: documents first, then fragments.
  for (int i = 2; i >= 0; --i) documentListeners_[i].reset();
  for (int i = 2; i >= 0; --i) fragmentListeners_[i].reset();
}

void MediaStream::setupWorkBuffers() {
  if (configuration_->sharedWorkArea != nullptr) {
    ownedWork_.reset();
    workBufferA_ = configuration_->sharedWorkArea;
    workBufferSize_ = configuration_->sharedWorkAreaBytes / 2;
    workBufferB_ = workBufferA_ + workBufferSize_;
    return;
  }
  ownedWork_ = std::make_unique<uint8_t[]>(2 * size_t{kOwnWorkBufferBytes});
  workBufferA_ = ownedWork_.get();
  workBufferB_ = workBufferA_ + kOwnWorkBufferBytes;
  workBufferSize_ = kOwnWorkBufferBytes;
}

DocumentListener* MediaStream::documentListener(int32_t kind) {
  if (kind < 0 || kind > 2) return nullptr;
  return documentListeners_[kindToStreamId(kind)].get();
}

FragmentListener* MediaStream::fragmentListener(int32_t kind) {
  if (kind < 0 || kind > 2) return nullptr;
  return fragmentListeners_[kindToStreamId(kind)].get();
}

ConsumerStatus MediaStream::askDeliverySide(const std::shared_ptr<StreamOperation>& afterRequest) {
  if (!callbacks_->delivererRunning()) {
    // Nothing would answer: the control still goes, the status is the empty one.
    if (afterRequest) deliverySink_->deliver(afterRequest);
    return {};
  }
  auto request = std::make_shared<QueryOperation>();
  std::future<QueryAnswer> answer = request->answerFuture();
  deliverySink_->deliver(std::move(request));
  if (afterRequest) deliverySink_->deliver(afterRequest);
  while (answer.wait_for(kStatusWaitSlice) != std::future_status::ready) {
    if (!callbacks_->delivererRunning() || callbacks_->sessionStopping()) return {};
  }
  return ConsumerStatus::fromAnswer(answer.get());
}

void MediaStream::postControl(const ControlValue& value, const int32_t (&speed)[2], bool reset,
                              bool notify) {
  std::shared_ptr<StreamControlOperation> control = makeControlOperation(value, speed, reset, notify);
  if (reset || statusCacheValid_) {
    deliverySink_->deliver(std::move(control));
    if (reset) statusCache_ = ConsumerStatus{};
  } else {
    statusCache_ = askDeliverySide(control);
  }
  if (notify) {
    callbacks_->controlCompleted();
  } else {
    statusCacheValid_ = true;
  }
}

ConsumerStatus MediaStream::consumerStatus() {
  if (statusCacheValid_) return statusCache_;
  return askDeliverySide(nullptr);
}

void MediaStream::flushOutput(const int32_t (&speed)[2]) {
  receivedBytes_ = 0;
  deliveryReset_ = true;
  deliverySink_->deliver(makeStreamReset());
  postControl(callbacks_->controlValue(speed), speed, false, false);
}

void MediaStream::positionRequested(const PositionRequest& request) {
  baseFromDelivery_ = resolver_.isStarted();
  if (baseFromDelivery_) {
    if (callbacks_->delivererRunning()) {
      // The delivery side's status has moved on since it was last asked.
      invalidateStatusCache();
      const ConsumerStatus status = consumerStatus();
      deliveryBaseMs_ = deliveryOriginMs_ + std::max(status.values[0], 0);
    } else if (!readingMs(deliveryBaseMs_)) {
      // No deliverer answers: where the stream sees the element read, else the play start.
      deliveryBaseMs_ = deliveryOriginMs_;
    }
  }
  resolver_ = PositionResolver();
  resolver_.setRequest(request.target, request.offsetMs, request.mode, 0, request.lowerBound,
                       request.upperBound);
}

void MediaStream::windowKnown(int64_t startMs, int64_t endMs, bool live, int32_t liveStartMs,
                              ClockTime reference) {
  windowStartMs_ = startMs;
  if (baseFromDelivery_) {
    // Once: a later window does not move a resolved position.
    baseFromDelivery_ = false;
    resolver_.setBasePosition(clampMs(deliveryBaseMs_ - startMs));
  }
  const int32_t lengthMs = clampMs(std::max<int64_t>(endMs - startMs, 0));
  if (live) {
    resolver_.setLiveWindow(lengthMs, 0, std::clamp(liveStartMs, 0, lengthMs), reference);
  } else {
    resolver_.setStaticWindow(lengthMs, 0, reference);
  }
  if (reference.isValid()) {
    // The bounds are times of day, as the window's reference.
    checkPositionBounds(reference, reference.plusTicks(lengthMs));
  } else {
    // Without a time of day the bounds are taken on the stream's own timeline.
    checkPositionBounds(timeOf(startMs), timeOf(endMs));
  }
}

void MediaStream::playStarts(int64_t startMs) {
  if (deliveryReset_) {
    deliveryReset_ = false;
    deliveryOriginMs_ = startMs;
  }
  resolver_.setPlayStart(clampMs(startMs - windowStartMs_));
}

int32_t MediaStream::queryPosition(int32_t type) {
  int64_t reading = 0;
  if (!resolver_.isStarted() || !readingMs(reading)) return 0;
  // The reading in the current window; the resolver counts it from the play start.
  const int32_t inWindow = clampMs(reading - windowStartMs_);
  return resolver_.query(clampMs(int64_t{inWindow} - resolver_.playStartMs()), inWindow, type);
}

void MediaStream::resetForRepositioning() {
  if (BufferLevelSource* levels = bufferLevelSource()) levels->resetForRepositioning();
}

void MediaStream::checkPositionBounds(ClockTime windowStart, ClockTime windowEnd) {
  const ClockTime first = positionBounds_[0];
  if (!windowStart.isValid() || !first.isValid()) return;
  if (ClockTime::rawLess(first, windowStart)) {
    callbacks_->statusSink().reportStatus(23);
  } else if (ClockTime::rawGreater(first, windowEnd)) {
    callbacks_->statusSink().reportStatus(24);
  }
}

}  // namespace orbel::abr
