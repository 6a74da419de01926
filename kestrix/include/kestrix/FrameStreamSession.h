#pragma once
// The frame sink attached to a player whose page draws the pictures itself: it counts what
// it is handed and what the page reports. Packing pictures into frame packets for the page
// arrives with the frame encoders; until then every picture counts as dropped.

#include "kestrix/PlayerManagerApi.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace quorvinapi {
class QuorvinAPICallbacks;
}

class FrameStreamSession : public WebGLVideoSink {
 public:
  // `highQuality` selects the higher encoder quality and lets the session start with raw
  // pictures; without it the session sends encoded pictures only.
  FrameStreamSession(int32_t connectionId, int32_t player, bool highQuality,
                     quorvinapi::QuorvinAPICallbacks* callbacks);

  bool onVideoFrame(const WebGLFrame& frame) override;
  bool onCaptionData(const WebGLCaptionData& captions) override;
  int32_t droppedFrames() override;
  int32_t reportedDrops() override;
  int32_t sentFrameRate() override { return 0; }
  int32_t resetStatistics() override;
  void onClientReport(const ClientReport& report) override;
  void setReportCallback(std::function<void()> callback) override;

  // What the page is told about the session when its player is created: the sending mode
  // ("raw" or "encoded"), the encoder in use ("" when none) and, with an encoder, its
  // quality and the frame block size.
  std::string modeText() const { return highQuality_ ? "raw" : "encoded"; }
  std::string encoderText() const { return ""; }
  int32_t encoderQuality() const { return highQuality_ ? 95 : 80; }
  int32_t blockSize() const { return 3512796; }

  int32_t connectionId() const { return connectionId_; }
  int32_t player() const { return player_; }

 private:
  const int32_t connectionId_;
  const int32_t player_;
  const bool highQuality_;
  quorvinapi::QuorvinAPICallbacks* callbacks_;  // not owned
  std::mutex mutex_;
  int32_t dropped_ = 0;
  int32_t reportedDrops_ = 0;
  uint32_t echo_ = 0;
  std::function<void()> reportCallback_;
};
