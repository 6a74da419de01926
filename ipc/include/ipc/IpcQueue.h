#pragma once
// A one-way queue of fixed-size message slots in a named shared-memory segment, written by
// exactly one process and read by exactly one other.
//
// Segment of a queue named N: the file N in <base directory>/sm/boost_interprocess
// (little-endian; offsets in bytes):
//    0  u8   writer state   0 none, 1 connected, 2 closed by the reader
//    1  u8   reader state   0 none, 1 attached or connected, 2 closed by the writer
//    4  u32  reader heartbeat
//    8  u32  writer heartbeat
//   12  i32  slot size      payload capacity of a slot
//   16  i32  slot count
//   20       slots, slot i at 20 + i × (slot size + 12):
//             +0 u8 full, +4 i32 index, +8 i32 used bytes (−1: skip), +12 payload
// Per slot i two named events, N + "_bcf_" + i (became full) and N + "_bce_" + i (became
// free). Fields both processes touch are read and written atomically with acquire/release
// ordering.
//
// The reader trusts nothing it finds in the segment: the geometry must fit the file, a slot
// must carry its own ring index and a used-byte count between 0 and the slot size (or −1).
// A slot that breaks these rules is released unread and reported like a skipped slot.

#include "ipc/IpcStatus.h"
#include "platform/MonotonicClock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sentrava::platform {
class TimerClock;
}

namespace ipc {
struct QueueState;
struct Connection;
}  // namespace ipc

// The payload of a slot being written; writes past the slot size raise (3, 28, 10007).
class IpcOutputStream {
 public:
  void write(const void* data, size_t length);
  // Room for `length` bytes to be filled in place.
  uint8_t* reserve(size_t length);
  size_t written() const { return written_; }
  size_t capacity() const { return capacity_; }

 private:
  friend class IpcMessage;
  uint8_t* base_ = nullptr;
  size_t capacity_ = 0;
  size_t written_ = 0;
};

// The used payload bytes of a slot being read; reads past them raise (3, 28, 10008). The
// bytes lie in memory the peer can write to: read each field once and check it before use.
class IpcInputStream {
 public:
  IpcInputStream() = default;
  // Over bytes of one's own (a slot's payload is given by the message).
  IpcInputStream(const uint8_t* data, size_t used) : base_(data), used_(used) {}
  void read(void* out, size_t length);
  // The next `length` bytes in place (valid while the message is held).
  const uint8_t* view(size_t length);
  size_t remaining() const { return used_ - position_; }
  size_t position() const { return position_; }

 private:
  friend class IpcMessage;
  const uint8_t* base_ = nullptr;
  size_t used_ = 0;
  size_t position_ = 0;
};

// One slot handed out by a queue, owned by the caller until committed (writer) or released
// (reader). Dropping it without either commits what was written, or releases it.
class IpcMessage {
 public:
  ~IpcMessage();
  IpcMessage(const IpcMessage&) = delete;
  IpcMessage& operator=(const IpcMessage&) = delete;

  int32_t slotSize() const { return slotSize_; }
  int32_t index() const { return index_; }
  // Reader: the payload bytes of the message; writer: the bytes written so far.
  int32_t usedBytes() const;
  bool isDone() const { return done_; }

  IpcOutputStream& output();  // writer only
  IpcInputStream& input();    // reader only

 private:
  friend class IpcQueue;
  friend struct ipc::QueueState;
  IpcMessage(std::shared_ptr<ipc::QueueState> queue, std::shared_ptr<ipc::Connection> connection,
             int32_t index, int32_t used, bool writing);
  // Commits (writer) or releases (reader) the slot.
  uint32_t finish();

  std::shared_ptr<ipc::QueueState> queue_;
  std::shared_ptr<ipc::Connection> connection_;
  int32_t slotSize_;
  int32_t index_;
  int32_t used_;
  bool writing_;
  bool done_ = false;
  IpcOutputStream out_;
  IpcInputStream in_;
};

class IpcQueue {
 public:
  enum class Role { Writer, Reader };
  enum Mode { kWait = 0, kTimed = 1, kNoWait = 2 };
  static constexpr unsigned kWatchdogPeriodMs = 500;

  // The watchdog measures its periods on `watchdogClock` (null: the steady clock); every
  // other wait (the handshake's polls, timed receives and acquires, the slots' events) is
  // measured on `clock`.
  explicit IpcQueue(Role role,
                    std::shared_ptr<sentrava::platform::TimerClock> watchdogClock = nullptr,
                    sentrava::platform::MonotonicClock& clock = sentrava::platform::systemClock());
  // Closes the queue, then releases the segment and the events.
  ~IpcQueue();
  IpcQueue(const IpcQueue&) = delete;
  IpcQueue& operator=(const IpcQueue&) = delete;

  // Writer: names the queue, creates (or opens and grows) the segment and maps it.
  uint32_t open(const std::string& name, int32_t slotSize, int32_t slotCount);
  // Reader: names the queue.
  uint32_t setName(const std::string& name);
  // The handshake with the peer; 0 milliseconds waits without limit. 0, 1002, 1003 or 1006.
  uint32_t connect(unsigned timeoutMs);

  // Writer: hands out the current slot for writing. Mode kWait waits without limit, kTimed up
  // to the time, kNoWait not at all; 0 without a message means no free slot came.
  uint32_t acquire(Mode mode, unsigned timeoutMs, std::unique_ptr<IpcMessage>& message);
  uint32_t commit(std::unique_ptr<IpcMessage> message);
  // Reader: hands out the current slot for reading, modes as for acquire.
  uint32_t receive(Mode mode, unsigned timeoutMs, std::unique_ptr<IpcMessage>& message);
  uint32_t timedReceive(unsigned timeoutMs, std::unique_ptr<IpcMessage>& message) {
    return receive(kTimed, timeoutMs, message);
  }
  uint32_t releaseMessage(std::unique_ptr<IpcMessage> message);

  // Ends every wait and tells the peer; the queue is not used again afterwards.
  uint32_t close();
  // Called (with `user`) from the watchdog thread when the peer is lost: its state byte
  // says so, or its heartbeat stopped or went back. Every connected end runs a watchdog
  // and advances its heartbeat; the callback is optional.
  void setDisconnectCallback(std::function<void(void*)> callback, void* user);
  // The watchdog's period, which is also how often this end beats: kWatchdogPeriodMs unless
  // set (tests between processes shorten it on both ends). Set it before connecting.
  void setWatchdogPeriod(unsigned ms);
  // The heartbeat words of the connected segment (0 when not connected): `beats` counts the
  // periods this end's watchdog has looked at the peer, `peerBeats` the beats the peer's
  // watchdog has given. Tests between processes wait on them instead of on the clock.
  uint32_t beats() const;
  uint32_t peerBeats() const;

  // How many handshakes have begun to wait for the peer (the writer counts once its segment
  // is reset, the reader each time before it looks for the segment), always after the
  // watchdog of an earlier connection has stopped. For tests: from this count on, only the
  // peer's side of the handshake is missing, and no earlier connection calls back.
  unsigned connectsBegun() const;
  bool isConnected() const;
  bool isClosing() const;
  const std::string& name() const;
  int32_t slotSize() const;
  int32_t slotCount() const;

  // <base directory>/sm/boost_interprocess, created private; empty when unusable.
  static std::string segmentFolder();

 private:
  std::shared_ptr<ipc::QueueState> state_;
};
