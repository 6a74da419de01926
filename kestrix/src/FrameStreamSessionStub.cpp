#include "kestrix/FrameStreamSession.h"

FrameStreamSession::FrameStreamSession(int32_t connectionId, int32_t player, bool highQuality,
                                       quorvinapi::QuorvinAPICallbacks* callbacks)
    : connectionId_(connectionId),
      player_(player),
      highQuality_(highQuality),
      callbacks_(callbacks) {}

bool FrameStreamSession::onVideoFrame(const WebGLFrame&) {
  std::lock_guard lock(mutex_);
  ++dropped_;
  return false;
}

bool FrameStreamSession::onCaptionData(const WebGLCaptionData& captions) {
  return captions.size == 0;
}

int32_t FrameStreamSession::droppedFrames() {
  std::lock_guard lock(mutex_);
  return dropped_;
}

int32_t FrameStreamSession::reportedDrops() {
  std::lock_guard lock(mutex_);
  return reportedDrops_;
}

int32_t FrameStreamSession::resetStatistics() {
  std::lock_guard lock(mutex_);
  dropped_ = 0;
  return 0;
}

void FrameStreamSession::onClientReport(const ClientReport& report) {
  std::function<void()> callback;
  {
    std::lock_guard lock(mutex_);
    uint32_t drops = report.values[3];
    if (drops != 0) {
      dropped_ += static_cast<int32_t>(drops);
      reportedDrops_ += static_cast<int32_t>(drops);
    }
    if (report.values[0] != 0) echo_ = report.values[0];
    callback = reportCallback_;
  }
  if (callback) callback();
}

void FrameStreamSession::setReportCallback(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  reportCallback_ = std::move(callback);
}
