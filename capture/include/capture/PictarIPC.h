#pragma once
// The shared-memory frame ring between the server library (the parent: it creates the ring,
// starts the capture program, steers it and reads frames in place) and the capture program
// Pictar64 (the child: it opens the ring and writes frames), and the names that tie the two
// together.
//
// The ring is one file, "pictar_shm_" + the parent's process id, in a private folder of the
// user (0700, the file 0600, made exclusively: an existing file of that name is never
// taken). The child finds the folder in kRingFolderVariable and the parent's id in the
// parent-id variable of platform/Spawn.h. Layout, little-endian, every field 32 bits:
//
//   0 slotCount, 4 slotSize (33177632), 8 writeIndex, 12 readIndex, 16 count,
//   20 lock word, 24 notEmpty (12 bytes), 36 notFull (12 bytes), 48 slot 0, 48 + slotSize
//   slot 1, ...
//
// and each slot begins with a FrameHeader of seven words followed by height × pitch bytes
// of pixels. One writer (the child) and one reader (the parent) at a time; the lock word
// guards the indices and the count, never the pixels: the writer owns the slot at writeIndex
// while count < slotCount, the reader the slot at readIndex from nextFrame until the frame's
// release.
//
// The parent also holds the control channel (capture/ControlChannel.h) whose other end the
// child inherits; waitForChild and requestClose speak over it.

#include "capture/ControlChannel.h"
#include "capture/RingSync.h"
#include "platform/MonotonicClock.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Pictar {

inline constexpr int32_t kSlotSize = 33177632;  // 3840 × 2160 × 4 + 32
inline constexpr int kFrameHeaderBytes = 28;
inline constexpr std::chrono::seconds kRingDeadline{2};
inline constexpr std::chrono::seconds kChildStartDeadline{30};
inline constexpr int kPingTimeoutMs = 100;
inline constexpr int kCloseTimeoutMs = 500;

// The variable that names the ring's folder to the child.
inline constexpr const char* kRingFolderVariable = "SENTRAVA_CAPTURE_FOLDER";

// Names kept from the window-message design; the Linux program shows no window.
inline constexpr const char* kSharedMemoryPrefix = "pictar_shm_";
inline constexpr const wchar_t* kWindowNamePrefix = L"pictar_window_";
inline constexpr const wchar_t* kWindowClassName = L"MagnifierWindow";

// The exception texts of the ring.
inline constexpr const char* kMutexText = "Couldn't acquire IPC mutex";
inline constexpr const char* kNotFullText = "notFull.timed_wait timeout";
inline constexpr const char* kNotEmptyText = "notEmpty.timed_wait timeout";

struct RingHeader {
  int32_t slotCount;
  int32_t slotSize;
  int32_t writeIndex;
  int32_t readIndex;
  int32_t count;
  uint32_t mutex;
  RingCondition notEmpty;
  RingCondition notFull;
};
static_assert(sizeof(RingHeader) == 48);
static_assert(offsetof(RingHeader, slotCount) == 0);
static_assert(offsetof(RingHeader, slotSize) == 4);
static_assert(offsetof(RingHeader, writeIndex) == 8);
static_assert(offsetof(RingHeader, readIndex) == 12);
static_assert(offsetof(RingHeader, count) == 16);
static_assert(offsetof(RingHeader, mutex) == 20);
static_assert(offsetof(RingHeader, notEmpty) == 24);
static_assert(offsetof(RingHeader, notFull) == 36);
inline constexpr int kRingHeaderBytes = sizeof(RingHeader);

struct FrameHeader {
  int32_t leftInset;
  int32_t topInset;
  int32_t rightInset;
  int32_t bottomInset;
  int32_t width;
  int32_t height;
  int32_t pitch;
};
static_assert(sizeof(FrameHeader) == kFrameHeaderBytes);
static_assert(offsetof(FrameHeader, width) == 16);
static_assert(offsetof(FrameHeader, pitch) == 24);

// One chunk of a frame as the writer hands it over.
struct FrameChunk {
  int32_t size;
  const void* data;
};

class IPCException : public std::exception {
 public:
  explicit IPCException(std::string message) : message_(std::move(message)) {}
  ~IPCException() override;
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

struct RingMapping;

// A frame the reader holds: its slot stays the reader's until release() (or the destructor,
// which swallows the exception that release() would throw).
class IPCQueueItem {
 public:
  IPCQueueItem(std::shared_ptr<RingMapping> ring, int32_t index);
  ~IPCQueueItem();
  IPCQueueItem(const IPCQueueItem&) = delete;
  IPCQueueItem& operator=(const IPCQueueItem&) = delete;

  // The slot's first byte (its FrameHeader) and the slot's size.
  const uint8_t* slot() const;
  int32_t slotSize() const;
  int32_t index() const { return index_; }
  // Gives the slot back to the writer; throws IPCException. A second call does nothing.
  void release();

 private:
  std::shared_ptr<RingMapping> ring_;
  int32_t index_;
  bool released_ = false;
};

class IPC {
 public:
  // `folder` is the ring's folder; `clock` (null: the process clock at each use) measures the
  // ring's deadlines.
  IPC(bool isParent, bool sync, std::string folder,
      sentrava::platform::MonotonicClock* clock = nullptr);
  virtual ~IPC();
  IPC(const IPC&) = delete;
  IPC& operator=(const IPC&) = delete;

  // Parent: makes the ring with `slotCount` slots and a new control channel. 0 success, 2
  // not the parent or no slot, 4 a system error (nothing is left made).
  int create(int slotCount);
  // Parent: the end of the control channel to hand to the child, and its closing once handed.
  int childChannel() const;
  void closeChildChannel();
  // Parent: waits up to 30 s for the hello of `childProcessId` (hellos of other processes are
  // not taken), then pings it. 0 the child answered, 1 not opened, 2 not the parent, 3 no
  // answer in time (or the channel closed first).
  int waitForChild(pid_t childProcessId);
  // Parent: asks the child to end. 0 acknowledged, 1 not opened or no child found, 2 not the
  // parent, 3 no acknowledgement within 500 ms, 4 the message could not be sent.
  int requestClose();
  // Parent: sends a message and waits `timeoutMs` for its acknowledgement. 0 and the
  // acknowledged result in `result`, 1 not opened or no child, 2 not the parent, 3 timed out,
  // 4 the message could not be sent or the channel is gone.
  int sendMessage(const ControlMessage& message, int timeoutMs, uint32_t* result = nullptr);
  // Parent: the oldest committed frame, waited for up to 2 s; throws IPCException.
  std::shared_ptr<IPCQueueItem> nextFrame();
  // Parent: drops the committed frames the reader does not hold; throws IPCException.
  void discardFrames();
  // Whether the child's hello was taken; the program shows no window, so the window handle
  // that the server passes over is always 0.
  bool childFound() const { return childFound_; }
  uint32_t childWindow() const { return 0; }

  // Child: opens the parent's ring. 0 success, 2 called on the parent side, 4 a system error
  // or a ring whose size does not match its header.
  int open();
  // Child: writes the chunks one after another into the next slot and commits them as one
  // frame; false (nothing committed) when they do not fit a slot. Throws IPCException.
  bool writeFrame(const std::vector<FrameChunk>& chunks);

  std::wstring windowName() const;
  std::string sharedMemoryName() const;
  static std::wstring windowClassName() { return kWindowClassName; }
  // The id in the names: our own on the parent side, the parent's on the child side.
  pid_t id() const { return id_; }

  void release();
  bool isOpen() const { return opened_; }
  bool isParent() const { return isParent_; }
  bool isSync() const { return sync_; }
  // The ring's header, for readers that look at the words (tests).
  RingHeader* header() const;

 private:
  sentrava::platform::MonotonicClock& clock() const;

  bool isParent_;
  bool sync_;
  std::string folder_;
  sentrava::platform::MonotonicClock* clock_;
  pid_t id_;
  bool opened_ = false;
  bool childFound_ = false;
  std::shared_ptr<RingMapping> ring_;
  ControlChannel channel_;
  ControlChannel childEnd_;
  int acknowledgementsOwed_ = 0;
};

}  // namespace Pictar
