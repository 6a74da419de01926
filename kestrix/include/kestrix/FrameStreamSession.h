#pragma once
// The frame sink attached to a player whose page draws the pictures itself (WebGL). Every
// picture becomes one frame packet, raw or encoded, with the captions that arrived since the
// last picture, built in a block of a small pool and delivered to the page connection that
// created the player:
//
//   76-byte header of nineteen 32-bit big-endian fields, the payload, then the caption
//   records (a 32-bit big-endian length and that many bytes each).
//
// The player library calls onVideoFrame and onCaptionData under one player lock, so the
// pools and the caption queue need no lock of their own; reports and statistics come from
// other threads and take the session's lock.

#include "kestrix/FrameModeController.h"
#include "kestrix/PlayerManagerApi.h"
#include "server/encoders/FrameEncoder.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class RateMeter;

namespace quorvinapi {
class QuorvinAPICallbacks;
}

// The frame interval value of a frame rate (10^9 / numerator / denominator, integer
// divisions); 0 when either number is 0.
inline int32_t webglFrameInterval(int32_t numerator, int32_t denominator) {
  if (numerator <= 0 || denominator <= 0) return 0;
  return static_cast<int32_t>(1000000000LL / numerator / denominator);
}

class FrameStreamSession : public WebGLVideoSink {
 public:
  static constexpr uint32_t kHeaderSize = 76;
  static constexpr uint32_t kFrameBlockSize = 3512796;
  static constexpr int kFrameBlocks = 3;
  static constexpr uint32_t kCaptionBlockSize = 1000;
  static constexpr int kCaptionBlocks = 20;

  // What a test may replace: the microsecond clock (the pacers' too), the encoder and the
  // rate meter's sampling thread.
  struct Options {
    std::function<int64_t()> microseconds;
    std::shared_ptr<FrameEncoder> encoder;  // null: createFrameEncoder(quality)
    bool noEncoder = false;
    bool rateMeterThread = true;
  };

  // `highQuality` gives quality 95 and the adaptive choice of sending mode; without it the
  // session sends encoded pictures only, at quality 80.
  FrameStreamSession(int32_t connectionId, int32_t player, bool highQuality,
                     quorvinapi::QuorvinAPICallbacks* callbacks);
  FrameStreamSession(int32_t connectionId, int32_t player, bool highQuality,
                     quorvinapi::QuorvinAPICallbacks* callbacks, Options options);
  ~FrameStreamSession() override;

  bool onVideoFrame(const WebGLFrame& frame) override;
  bool onCaptionData(const WebGLCaptionData& captions) override;
  int32_t droppedFrames() override;
  int32_t reportedDrops() override;
  int32_t sentFrameRate() override;
  int32_t resetStatistics() override;
  void onClientReport(const ClientReport& report) override;
  void setReportCallback(std::function<void()> callback) override;

  // What the page is told about the session when its player is created: the sending mode
  // ("raw" or "encoded"), the encoder in use ("" when none) and, with an encoder, its
  // quality and the frame block size.
  std::string modeText() const { return highQuality_ ? "raw" : "encoded"; }
  std::string encoderText() const { return encoder_ ? encoder_->name() : std::string(); }
  int32_t encoderQuality() const { return highQuality_ ? 95 : 80; }
  int32_t blockSize() const { return static_cast<int32_t>(kFrameBlockSize); }

  int32_t connectionId() const { return connectionId_; }
  int32_t player() const { return player_; }
  FrameModeController& modeController() { return *controller_; }
  size_t queuedCaptions() const { return captions_.size(); }

 private:
  // A free list of equal blocks carved from one allocation.
  struct Pool {
    Pool(size_t blockSize, int blocks);
    uint8_t* take();
    void give(uint8_t* block) { free.push_back(block); }
    std::unique_ptr<uint8_t[]> memory;
    std::vector<uint8_t*> free;
  };
  struct Caption {
    uint8_t* block;
    uint32_t length;
  };
  FrameModeController::StreamState streamState();
  void countDrop(const FrameMetrics& metrics);
  void countSent(const FrameMetrics& metrics);
  void clearCaptions();

  const int32_t connectionId_;
  const int32_t player_;
  const bool highQuality_;
  quorvinapi::QuorvinAPICallbacks* callbacks_;  // not owned
  std::function<int64_t()> microseconds_;
  std::shared_ptr<FrameModeController> controller_;
  std::shared_ptr<Pool> frames_;
  std::shared_ptr<Pool> captionPool_;
  std::list<Caption> captions_;
  int32_t captionTag_ = 0;
  std::shared_ptr<FrameEncoder> encoder_;
  std::unique_ptr<RateMeter> rate_;
  std::atomic<uint32_t> sequence_{0};  // read by the reports' thread for the pacers
  uint32_t droppedSinceSent_ = 0;

  std::mutex mutex_;  // the totals, the echo value and the report callback
  int32_t dropped_ = 0;
  int32_t reportedDrops_ = 0;
  uint32_t echo_ = 0;
  std::function<void()> reportCallback_;
};
