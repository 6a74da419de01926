#include "player/RendererPipelineCallbacks.h"

#include "common/MoxStatus.h"
#include "ipc/IPCSender.h"
#include "player/PipelineListener.h"
#include "player/ThreadName.h"
#include "renderer/RendererChannel.h"

namespace player {

namespace rc = rendererchannel;
using orbel::mox::util::MoxStatusVal;

namespace {

// The picture's bytes from 40 in front of it (the head-room the picture's block reserves),
// then width, 1, height, 1, display width, 1, isRgb.
void writeFrame(IpcOutputStream& out, const FrameBuffer& buffer, const FrameInfo& info) {
  const size_t size = buffer.size > 0 ? static_cast<size_t>(buffer.size) : 0;
  ipc::Codec<uint32_t>::write(out, static_cast<uint32_t>(size + rc::kPictureHeadRoom));
  out.write(buffer.data - rc::kPictureHeadRoom, size + rc::kPictureHeadRoom);
  ipc::Codec<int32_t>::write(out, info.width);
  ipc::Codec<bool>::write(out, true);
  ipc::Codec<int32_t>::write(out, info.height);
  ipc::Codec<bool>::write(out, true);
  ipc::Codec<int32_t>::write(out, info.displayWidth);
  ipc::Codec<bool>::write(out, true);
  ipc::Codec<bool>::write(out, info.isRgb);
}

}  // namespace

RendererPipelineCallbacks::RendererPipelineCallbacks(
    int32_t handle, std::weak_ptr<PresentationListener> presentation,
    std::weak_ptr<PlayerListener> listener, bool rendererPresent)
    : handle_(handle),
      rendererPresent_(rendererPresent),
      presentation_(std::move(presentation)),
      listener_(std::move(listener)) {
  if (!rendererPresent_) return;
  // The queue's segment lies in the user's private folder (0700, files 0600).
  frameSender_ = std::make_shared<ipc::IPCSender>(
      rc::channelName(rc::kFrameChannelBase, handle_),
      [](const orbel::mox::util::MoxStatus&, ipc::IPCSender&) {}, rc::kFrameMessageCapacity,
      rc::kFrameMessageSlots);
  std::shared_ptr<ipc::IPCSender> sender = frameSender_;
  senderThread_ = std::thread([sender] {
    nameThisThread("plr-frames");
    sender->connect(0);
  });
}

RendererPipelineCallbacks::~RendererPipelineCallbacks() {
  if (frameSender_) frameSender_->stop();
  if (senderThread_.joinable()) senderThread_.join();
}

std::string RendererPipelineCallbacks::frameChannel() const {
  return frameSender_ ? frameSender_->channel() : std::string();
}

bool RendererPipelineCallbacks::frameChannelConnected() const {
  return frameSender_ && frameSender_->queue().isConnected();
}

void RendererPipelineCallbacks::clearVideo() {
  if (rendererPresent_) {
    // The end-of-video marker: 40 bytes of head-room, then "0"; every field 0.
    static const uint8_t kMarker[rc::kPictureHeadRoom + 1] = {
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '0'};
    FrameBuffer buffer;
    buffer.size = 1;
    buffer.data = kMarker + rc::kPictureHeadRoom;
    FrameInfo info;
    info.position = 0;
    info.duration = 0;
    sendFrame(buffer, info);
    return;
  }
  if (auto p = presentation_.lock()) p->clearVideo(handle_);
}

void RendererPipelineCallbacks::stateChanged(int32_t state, int64_t position, int64_t duration,
                                             int32_t durationStatus) {
  if (auto l = listener_.lock())
    l->onStateChanged(handle_, state, position, duration, durationStatus);
  if (auto p = presentation_.lock())
    p->setRunning(handle_, static_cast<ReportedState>(state) != ReportedState::paused);
}

void RendererPipelineCallbacks::positionChanged(int64_t first, int64_t second) {
  if (auto l = listener_.lock()) l->onSeekCompleted(handle_, first, second);
}

void RendererPipelineCallbacks::sendFrame(const FrameBuffer& buffer, const FrameInfo& info) {
  if (rendererPresent_) {
    // Failures (no free slot within 5 s, a channel error) go to the sender's error callback,
    // which drops the picture.
    static const std::string key = rc::frameMethodKey();
    frameSender_->sendWith(key, [&](IpcOutputStream& out) { writeFrame(out, buffer, info); });
    return;
  }
  if (buffer.size <= 0) return;
  if (auto p = presentation_.lock()) p->frameReceived(handle_, &buffer, &info);
}

void RendererPipelineCallbacks::sendFrameWithCaptions(const FrameBuffer& buffer,
                                                      const FrameInfo& info,
                                                      const CaptionWindowRecord* windows) {
  auto p = presentation_.lock();
  if (!p) return;
  sendFrame(buffer, info);
  p->captionsChanged(windows);
}

void RendererPipelineCallbacks::stopRequested() {
  auto p = presentation_.lock();
  if (p && p->isPresenting(handle_)) p->stopPresenting(handle_, 0);
}

void RendererPipelineCallbacks::pipelineClosed() {
  auto p = presentation_.lock();
  if (!p) return;
  p->pipelineClosed();
  clearVideo();
}

void RendererPipelineCallbacks::errorOccurred(int32_t severity, int32_t code) {
  const int32_t word = static_cast<int32_t>(
      MoxStatusVal(static_cast<uint32_t>(severity), 23, static_cast<uint32_t>(code)).value());
  notification(word, word);
}

void RendererPipelineCallbacks::notification(int32_t status, int32_t payload) {
  if (auto l = listener_.lock())
    l->onPlayerStatus(handle_, MoxStatusVal(static_cast<uint32_t>(status)),
                      MoxStatusVal(static_cast<uint32_t>(payload)));
}

void RendererPipelineCallbacks::frameRateChanged(float rate) {
  if (auto l = listener_.lock()) l->onValueChanged(handle_, rate);
}

void RendererPipelineCallbacks::durationKnown(int64_t) {}

void RendererPipelineCallbacks::captionServices(int32_t cc608Present, int32_t cc708Present,
                                                int32_t serviceCount,
                                                const std::vector<CaptionServiceInfo>& services) {
  if (auto l = listener_.lock())
    l->reportCaptionServices(handle_, cc608Present > 0, cc708Present > 0, serviceCount,
                             services.empty() ? nullptr : services.data(),
                             static_cast<int32_t>(services.size()));
}

void RendererPipelineCallbacks::timedMetadata(const std::string& tag, int64_t pts) {
  if (auto l = listener_.lock()) l->onTextEvent(handle_, tag, pts);
}

void RendererPipelineCallbacks::bitrateChanged(int32_t value) {
  if (auto l = listener_.lock()) l->onPlayerValue(handle_, value);
}

void RendererPipelineCallbacks::subtitles(int32_t kind, const std::string& time,
                                          const std::shared_ptr<std::vector<uint8_t>>& bytes,
                                          const std::string& language) {
  if (auto l = listener_.lock()) l->onPlayerData(handle_, kind, time, bytes.get(), language);
}

void RendererPipelineCallbacks::abrInfo(const std::string& text) {
  if (auto l = listener_.lock()) l->onMediaInfo(handle_, text);
}

void RendererPipelineCallbacks::positionReached(int64_t position) {
  if (auto l = listener_.lock()) l->onPositionReached(handle_, position);
}

}  // namespace player
