#pragma once
// What every drawing back end has: the draw call, and the health record the layer rates it
// by (failures before its first success, failure and slow levels, good draws in a row, the
// averaging window of its draw times, and a ban timed on its own clock).

#include "common/Rect.h"
#include "platform/DrawTarget.h"
#include "platform/MonotonicClock.h"
#include "server/overlay/OverlayLayer.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace renderer {

// Seconds since the last restart, on a monotonic clock, in whole microseconds.
class HiResStopwatch {
 public:
  explicit HiResStopwatch(sentrava::platform::MonotonicClock& clock);
  void restart();
  double elapsedSeconds() const;

 private:
  uint64_t nowMicroseconds() const;
  sentrava::platform::MonotonicClock* clock_;
  uint64_t start_ = 0;
};

// The mean of the last N draw times, 0 until N have been added.
class DrawTimeAverage {
 public:
  explicit DrawTimeAverage(uint32_t window);
  void reset(uint32_t window);  // a window of 0 counts as 1
  void add(double milliseconds);
  double average() const { return average_; }
  bool full() const { return full_; }
  uint32_t window() const { return static_cast<uint32_t>(samples_.size()); }

 private:
  std::vector<double> samples_;
  size_t position_ = 0;
  double sum_ = 0, average_ = 0;
  bool full_ = false;
};

// A 64-bit sum or difference of coordinates brought into the 32-bit range (rectangles may
// come from a page).
inline int32_t saturate32(int64_t value) {
  return static_cast<int32_t>(value < INT32_MIN   ? INT32_MIN
                              : value > INT32_MAX ? INT32_MAX
                                                  : value);
}
inline int32_t widthOf(const Rect& r) { return saturate32(int64_t{r.right} - r.left); }
inline int32_t heightOf(const Rect& r) { return saturate32(int64_t{r.bottom} - r.top); }

// A rectangle as x, y, width and height.
struct DrawRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const DrawRect&) const = default;
};
// The rectangle at (x, y) of the target, in the window's coordinates.
inline Rect placedIn(const Rect& target, const DrawRect& r) {
  const int64_t left = int64_t{target.left} + r.x, top = int64_t{target.top} + r.y;
  return Rect(saturate32(left), saturate32(top), saturate32(left + r.width),
              saturate32(top + r.height));
}
// Whether `inner` lies inside `outer` (edges may touch).
bool liesInside(const DrawRect& inner, const DrawRect& outer);

class DrawingBackend {
 public:
  explicit DrawingBackend(sentrava::platform::MonotonicClock& clock);
  virtual ~DrawingBackend();
  DrawingBackend(const DrawingBackend&) = delete;
  DrawingBackend& operator=(const DrawingBackend&) = delete;

  // Draws the picture's sourceRect into destRect of the target (destRect relative to the
  // target's top-left corner), all in the window's client coordinates: 0 = drawn.
  virtual int draw(sentrava::platform::DrawTarget* window, const Rect& windowRect,
                   const Rect& targetRect, const DrawRect& sourceRect, const DrawRect& destRect,
                   const LayerFrame& picture) = 0;
  // False when the last draw had to make a drawing resource (its time is no measure).
  virtual bool timingValid() const { return timingValid_; }
  virtual std::string name() const = 0;
  virtual bool paintsWholeTarget() const = 0;
  // Usable unless it failed twice before its first success or its ban has not run out.
  virtual bool isUsable(bool fullscreen);
  virtual void setAveragingWindow(uint32_t n) { averagingWindow_ = n; }

  void clearBan();
  void resetLevels();
  void clearFailures() { failures_ = 0; }
  void clearFailureLevel() { failureLevel_ = 0; }
  uint32_t clearSlowLevel() { return slowLevel_ = 0; }
  uint32_t clearGoodDraws() { return goodDraws_ = 0; }
  uint32_t failures() const { return failures_; }
  uint32_t failureLevel() const { return failureLevel_; }
  uint32_t slowLevel() const { return slowLevel_; }
  uint32_t goodDraws() const { return goodDraws_; }
  void addFailure() { raise(failures_); }
  void raiseFailureLevel() { raise(failureLevel_); }
  void raiseSlowLevel() { raise(slowLevel_); }
  void lowerFailures() { lower(failures_); }
  void lowerFailureLevel() { lower(failureLevel_); }
  void lowerSlowLevel() { lower(slowLevel_); }
  void addGoodDraw() { raise(goodDraws_); }
  // Banned for `minutes` from now; a slow draw's ban is remembered as the last slow ban.
  void ban(double minutes, bool isFailure);
  double lastSlowBan() const { return lastSlowBan_; }
  uint32_t averagingWindow() const { return averagingWindow_; }
  void markSucceeded() { succeededOnce_ = true; }
  bool succeededOnce() const { return succeededOnce_; }
  bool banned() const { return banned_; }
  double banSeconds() const { return banLength_; }

 protected:
  // The base rule of isUsable (which clears an expired ban).
  bool baseUsable();
  // Copies the picture's rows to rows of `pitch` bytes at `to`: min(row length, 4 x width)
  // bytes of each, so that neither buffer is passed whatever the row length.
  static void copyRows(const LayerFrame& picture, uint8_t* to, int64_t pitch);

  bool timingValid_ = false;
  DrawRect lastSource_, lastDest_;

 private:
  static void raise(uint32_t& field) {
    if (field != UINT32_MAX) ++field;
  }
  static void lower(uint32_t& field) {
    if (field != 0) --field;
  }

  uint32_t failures_ = 0, failureLevel_ = 0, slowLevel_ = 0, goodDraws_ = 0;
  uint32_t averagingWindow_ = 0;
  double banLength_ = 0, lastSlowBan_ = 0;
  HiResStopwatch banClock_;
  bool banned_ = false, succeededOnce_ = false;
};

}  // namespace renderer
