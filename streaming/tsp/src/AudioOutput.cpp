#include "tsp/AudioOutput.h"

#include <algorithm>
#include <cstring>

#include "OutputPull.h"
#include "tsp/TspSessionImpl.h"
#include "tsp/VideoOutput.h"

AudioOutput::AudioOutput(std::string name, AvSync* avSync)
    : name_(std::move(name)), avSync_(avSync) {}

int32_t AudioOutput::pullFrame(TspSessionImpl& session, uint8_t* destination,
                               uint32_t destinationSize, int64_t* pts, uint8_t* discontinuity,
                               uint8_t* endOfStream, uint8_t* formatChanged) {
  *endOfStream = 0;
  *formatChanged = 0;
  destination_ = destination;
  destinationSize_ = destinationSize;
  done_ = 0;
  destinationGiven_ = false;
  if (!session.demux()) return -1;
  {
    std::unique_lock<std::mutex> hold(heldLock_);
    if (!held_.empty()) {
      // The block that came with its format's change, now that the format is negotiated.
      const size_t n = std::min<size_t>(held_.size(), destinationSize);
      if (n > 0 && destination) std::memcpy(destination, held_.data(), n);
      held_.clear();
      *pts = heldPts_;
      *discontinuity = heldDiscontinuity_;
      hold.unlock();
      const int32_t result = publishTimestamp(pts, 'A', discontinuity);
      deliveredOnce_.store(1);
      return result;
    }
  }
  int32_t code = 0;
  switch (tsp_output::runSteps(
      session.demux(), [&] { return session.demuxAudio(); }, formatChangePending_, formatKnown_,
      done_, endOfStream_, formatChanged, code)) {
    case tsp_output::PullEnd::Returned:
      // The decoder reports its format (AAC's) after the samples it decoded in that format:
      // a block written in the same step is kept until the element has negotiated it.
      if (*formatChanged && done_ && destinationGiven_ && !endOfStream_ && destination_) {
        AudioFormatInfo current;
        const int32_t bytes = format(current) == 0 ? current.blockBytes : 0;
        const size_t n = std::min<size_t>(bytes > 0 ? size_t(bytes) : 0, destinationSize_);
        std::lock_guard<std::mutex> hold(heldLock_);
        held_.assign(destination_, destination_ + n);
        heldPts_ = pts_;
        heldDiscontinuity_ = discontinuity_;
        discontinuity_ = 0;
      }
      return code;
    case tsp_output::PullEnd::Stopped: return 0;
    case tsp_output::PullEnd::Delivered: break;
  }
  *pts = pts_;
  *endOfStream = endOfStream_;
  *discontinuity = discontinuity_;
  discontinuity_ = 0;
  endOfStream_ = 0;
  if (*endOfStream) return 0;
  const int32_t result = publishTimestamp(pts, 'A', discontinuity);
  deliveredOnce_.store(1);
  return result;
}

int32_t AudioOutput::publishTimestamp(int64_t* time, char tag, uint8_t* discontinuity) {
  *time = tsp_output::ticksToHundredNs(*time);
  const bool first = !(deliveredOnce() && peer_ && peer_->deliveredOnce());
  int64_t duration;
  {
    std::lock_guard<std::mutex> hold(formatLock_);
    duration = format_.blockDurationUs;  // signed
  }
  return avSync_->update(*time, tag, duration, *discontinuity, first);
}

int32_t AudioOutput::getDestination(uint8_t** destination, uint32_t* size) const {
  *destination = destination_;
  *size = destinationSize_;
  const int32_t waits = formatKnown_.load() && formatChangePending_.load() ? 1 : 0;
  if (waits == 0) destinationGiven_ = true;
  return waits;
}

int32_t AudioOutput::deliver(TspSessionImpl&, int64_t pts, uint8_t discontinuity,
                             uint8_t endOfStream) {
  if (firstPts_ == -1) firstPts_ = pts;
  pts_ = pts;
  endOfStream_ = endOfStream;
  done_ = 1;
  if (discontinuity) discontinuity_ = discontinuity;
  return 0;
}

int32_t AudioOutput::onProgramEvent(int32_t pid, const ProgramEvent& event) {
  if (event.kind == ProgramEventKind::StreamAnnounced) {
    const int32_t type = event.streamType;
    if (audioPid_.load() == 0xFFFF && (type == 3 || type == 4 || type == 15 || type == 129)) {
      audioPid_.store(static_cast<uint16_t>(pid));
    }
  } else if (event.kind == ProgramEventKind::AudioFormat) {
    setDecodedFormat(event.audio);
  }
  return 0;
}

void AudioOutput::setDecodedFormat(const AudioFormatInfo& format) {
  std::lock_guard<std::mutex> hold(formatLock_);
  if (!formatKnown_.load() || format.sampleRate != format_.sampleRate ||
      format.channels != format_.channels || format.bitsPerSample != format_.bitsPerSample) {
    formatChangePending_.store(1);
  }
  format_ = format;
  formatKnown_.store(1);
}

int32_t AudioOutput::format(AudioFormatInfo& out) const {
  std::lock_guard<std::mutex> hold(formatLock_);
  if (!formatKnown_.load()) return -1;
  out = format_;
  return 0;
}

void AudioOutput::reset() {
  std::lock_guard<std::mutex> hold(formatLock_);
  formatKnown_.store(0);
  formatChangePending_.store(0);
  format_ = AudioFormatInfo{};
  audioPid_.store(0xFFFF);
  deliveredOnce_.store(0);
  discardHeld();
}

void AudioOutput::discardHeld() {
  std::lock_guard<std::mutex> hold(heldLock_);
  held_.clear();
}
