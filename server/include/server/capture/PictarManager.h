#pragma once
// The capture client: starts the capture program Pictar64 as a child (from the folder of the
// library that holds this code, by its absolute path), tells it which window to capture and
// which to leave out, asks for frames and hands each one over as a CaptureResult that points
// straight into the frame ring. It restarts the child when it has gone and stops it when
// captures keep failing. One thread at a time calls it; a frame is released before the next
// capture, and before the manager goes.

#include "capture/ControlChannel.h"
#include "capture/PictarIPC.h"
#include "platform/MonotonicClock.h"
#include "platform/WindowHandle.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Pictar {

using sentrava::platform::WindowHandle;

inline constexpr int MAX_EXCLUDED_HWNDS = 3;
inline constexpr int kFailuresBeforeStop = 5;
inline constexpr int kMessageTimeoutMs = 200;
inline constexpr int kStopWaitMs = 10000;
inline constexpr int kForcedExitCode = 42;
inline constexpr const char* kProgramName = "Pictar64";
inline constexpr const char* kTooManyExcludedText =
    "hwndsToExcludeLen > MAX_EXCLUDED_HWNDS. You shall not pass!";

// One captured frame.
class CaptureResult {
 public:
  virtual ~CaptureResult();
  virtual int32_t getLeftInset() const = 0;
  virtual int32_t getTopInset() const = 0;
  virtual int32_t getRightInset() const = 0;
  virtual int32_t getBottomInset() const = 0;
  virtual int32_t getWidth() const = 0;
  virtual int32_t getHeight() const = 0;
  // The row length in pixels.
  virtual int32_t getRowPixels() const = 0;
  // The top row's first pixel, 32 bits a pixel.
  virtual const uint32_t* getPixels() const = 0;
};

// Whether a frame header that the child wrote may be read: a positive size, rows of at least
// four bytes a pixel, no negative inset, and the frame inside its slot (in 64 bits, so no
// forged height or pitch can wrap).
bool frameHeaderFits(const FrameHeader& header, int32_t slotSize);

// What a test may change; the server uses the defaults.
struct PictarSettings {
  std::string program;                        // empty: Pictar64 beside this library
  std::string ringFolder;                     // empty: the ipc layer's private folder
  std::vector<std::string> extraEnvironment;  // for the child, beside what it is always given
  sentrava::platform::MonotonicClock* clock = nullptr;  // the ring's deadlines
  std::function<void(const ControlMessage&)> onSend;    // sees each message sent
};

class PictarManagerImpl;

class PictarManager {
 public:
  // Starts the child at once (its success is not reported).
  explicit PictarManager(bool sync, PictarSettings settings = {});
  // Asks the child to end, and ends it by force when it does not.
  virtual ~PictarManager();
  PictarManager(const PictarManager&) = delete;
  PictarManager& operator=(const PictarManager&) = delete;

  // The next frame of `target` with the `hwndsToExcludeLen` windows of `excluded` left out;
  // empty when none could be had. Throws std::runtime_error (kTooManyExcludedText) for more
  // than MAX_EXCLUDED_HWNDS windows.
  std::shared_ptr<CaptureResult> capture(WindowHandle target, const WindowHandle* excluded,
                                         int hwndsToExcludeLen);
  // The capture program's window, which the window capture passes over: it shows none here.
  WindowHandle serverWindow() const;

  // For tests and logs: the child's id (0: none), how the last child ended (its exit code,
  // 128 + a signal, 42 when ended by force; -1 before any has ended), the failures counted.
  pid_t childProcessId() const;
  int lastExitStatus() const;
  int failureCount() const;

 private:
  std::shared_ptr<PictarManagerImpl> impl_;
};

}  // namespace Pictar
