#pragma once
// The frame encoders of the WebGL frame stream and the pacing of its pictures.
//
// On this system the only frame encoder is TurboJPEG (4:2:0 subsampling at the quality it was
// made with). It compresses into a buffer of its own of the library's worst-case size for the
// picture and copies the result out only when it fits the caller's capacity, so no picture
// can write past the caller's buffer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class FrameEncoder {
 public:
  virtual ~FrameEncoder() = default;
  // Compresses a planar YUV 4:2:0 picture (rows of `width` bytes) into `out`; `size` is the
  // capacity on the way in and the bytes written on the way out. -1 on failure (also when
  // the result does not fit), 0 on success.
  virtual int encode(const uint8_t* picture, int width, int height, uint8_t* out, size_t& size) = 0;
  virtual std::string name() const = 0;
};

// The encoder of quality 95 or 80 (empty when none can be made).
std::shared_ptr<FrameEncoder> createFrameEncoder(int quality);

// When the next picture of one sending mode and resolution class may go: the page's reports
// set the interval; without reports nothing is skipped.
class PacingController {
 public:
  virtual ~PacingController() = default;
  virtual bool shouldSkip() { return false; }
  virtual void onSkipped() {
    if (pendingCredits_ > 0) --pendingCredits_;
  }
  virtual void onReport(uint32_t received, uint32_t drops, uint32_t duration) {
    lastReceived_ = received;
    lastDrops_ = drops;
    lastDuration_ = duration;
  }
  virtual void reset() {
    pendingCredits_ = 0;
    lastReceived_ = lastDrops_ = lastDuration_ = 0;
  }

 protected:
  int pendingCredits_ = 0;
  uint32_t lastReceived_ = 0, lastDrops_ = 0, lastDuration_ = 0;
};
