#include "tsp/VideoOutput.h"

#include "OutputPull.h"
#include "tsp/AudioOutput.h"
#include "tsp/TspSessionImpl.h"

VideoOutput::VideoOutput(std::string name, AvSync* avSync)
    : name_(std::move(name)), avSync_(avSync) {}

int32_t VideoOutput::pullFrame(TspSessionImpl& session, uint8_t* destination,
                               uint32_t destinationSize, int64_t* pts, int64_t* rawPts,
                               uint8_t* discontinuity, uint8_t* endOfStream, uint8_t* formatChanged,
                               uint8_t* sideData, uint32_t* sideDataLength,
                               TspLentPicture* loan) {
  *endOfStream = 0;
  loan_ = loan;
  *formatChanged = 0;
  destination_ = destination;
  destinationSize_ = destinationSize;
  sideData_ = sideData;
  sideDataLength_ = sideDataLength;
  done_ = 0;
  int32_t code = 0;
  switch (tsp_output::runSteps(
      session.demux(), [&] { return session.demuxVideo(); }, formatChangePending_, formatKnown_,
      done_, endOfStream_, formatChanged, code)) {
    case tsp_output::PullEnd::Returned: return code;
    case tsp_output::PullEnd::Stopped: return 0;
    case tsp_output::PullEnd::Delivered: break;
  }
  *pts = pts_;
  *rawPts = pts_;
  *endOfStream = endOfStream_;
  *discontinuity = discontinuity_;
  discontinuity_ = 0;
  endOfStream_ = 0;
  if (*endOfStream) return 0;
  const int32_t result = publishTimestamp(pts, 'V', discontinuity);
  deliveredOnce_.store(1);
  return result;
}

int64_t VideoOutput::effectiveFrameDurationUs() const {
  const int32_t picture = frameDurationUs_.load();
  if (picture != -1) return static_cast<uint32_t>(picture);
  std::lock_guard<std::mutex> hold(formatLock_);
  if (programFormatKnown_ && programFormat_.frameDurationUs > 0) {
    return programFormat_.frameDurationUs;
  }
  return 0;
}

int32_t VideoOutput::publishTimestamp(int64_t* time, char tag, uint8_t* discontinuity) {
  *time = tsp_output::ticksToHundredNs(*time);
  const bool first = !(deliveredOnce() && peer_ && peer_->deliveredOnce());
  return avSync_->update(*time, tag, effectiveFrameDurationUs(), *discontinuity, first);
}

int32_t VideoOutput::getDestination(uint8_t** destination, uint32_t* size, uint8_t** sideData,
                                    uint32_t** sideDataLength) const {
  *destination = destination_;
  *size = destinationSize_;
  *sideData = sideData_;
  *sideDataLength = sideDataLength_;
  std::lock_guard<std::mutex> hold(formatLock_);
  return requestedOutput_.height == 0 || destination_ == nullptr ? -1 : 0;
}

int32_t VideoOutput::deliver(TspSessionImpl&, int64_t pts, uint8_t discontinuity,
                             uint8_t endOfStream) {
  if (firstPts_ == -1 && pts != -1) firstPts_ = pts;
  pts_ = pts;
  endOfStream_ = endOfStream;
  done_ = 1;
  if (discontinuity) discontinuity_ = discontinuity;
  return 0;
}

int32_t VideoOutput::onProgramEvent(int32_t, const ProgramEvent& event) {
  if (event.kind != ProgramEventKind::VideoFormat) return 0;
  std::lock_guard<std::mutex> hold(formatLock_);
  if (!formatKnown_.load()) {
    formatChangePending_.store(1);
    formatKnown_.store(1);
  }
  programFormat_ = event.video;
  programFormatKnown_ = true;
  return 0;
}

void VideoOutput::setPictureFormat(const VideoFormatInfo& format) {
  std::lock_guard<std::mutex> hold(formatLock_);
  const bool changed = !pictureFormatValid_ || !(pictureFormat_ == format);
  pictureFormat_ = format;
  pictureFormatValid_ = true;
  if (changed && formatKnown_.load()) formatChangePending_.store(1);
}

void VideoOutput::raiseFormatChange(const VideoFormatInfo& format) {
  std::lock_guard<std::mutex> hold(formatLock_);
  pictureFormat_ = format;
  pictureFormatValid_ = true;
  formatChangePending_.store(1);
}

void VideoOutput::adoptPictureFormat(const VideoFormatInfo& format) {
  std::lock_guard<std::mutex> hold(formatLock_);
  pictureFormat_ = format;
  pictureFormatValid_ = true;
}

void VideoOutput::setRequestedOutput(const OutputDescriptor& descriptor) {
  std::lock_guard<std::mutex> hold(formatLock_);
  requestedOutput_ = descriptor;
}

OutputDescriptor VideoOutput::requestedOutput() const {
  std::lock_guard<std::mutex> hold(formatLock_);
  return requestedOutput_;
}

int32_t VideoOutput::pictureFormat(VideoFormatInfo& out) const {
  std::lock_guard<std::mutex> hold(formatLock_);
  if (!pictureFormatValid_) return -1;
  out = pictureFormat_;
  return 0;
}

int32_t VideoOutput::programFormat(VideoFormatInfo& out) const {
  std::lock_guard<std::mutex> hold(formatLock_);
  if (!programFormatKnown_) return -1;
  out = programFormat_;
  return 0;
}

void VideoOutput::reset() {
  std::lock_guard<std::mutex> hold(formatLock_);
  formatChangePending_.store(0);
  formatKnown_.store(0);
  deliveredOnce_.store(0);
  pictureFormatValid_ = false;
  requestedOutput_ = OutputDescriptor{};
}
