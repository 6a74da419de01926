#pragma once
// The two lanes between the engine's thread and the element's demux threads. Queue 0 carries
// the main stream, queue 1 the second one; while queue 0 mirrors, every buffer pushed into it is
// copied into queue 1 as well. One producer (the engine's thread) pushes, latches markers, drops
// groups and clears; one consumer per queue pops without ever waiting for the lock and hands
// each buffer back. The producer sweeps the handed-back buffers on its next push and reports the
// source keys of the marked ones through the consumed callback.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace orbel::abr {

// A point in the stream, made by the producer. The queues read and write only `flags`.
struct StreamMarker {
  static constexpr uint32_t kReportConsumed = 1;  // report the buffer's key when handed back
  static constexpr uint32_t kSegmentStart = 2;    // opens a timeline segment; group droppable

  uint32_t flags = 0;
  int64_t startTime = 0;  // 90 kHz
  int32_t value = 0;
  std::string text;
};

struct MediaBuffer {
  static constexpr uintptr_t kNoSourceKey = ~uintptr_t{0};

  MediaBuffer() = default;
  MediaBuffer(const MediaBuffer&) = delete;
  MediaBuffer& operator=(const MediaBuffer&) = delete;
  ~MediaBuffer() { std::free(data); }

  uint32_t size = 0;
  uint8_t* data = nullptr;  // `size` bytes from the process heap, owned
  uint8_t endOfStream = 0;
  uint8_t mirrorFlag = 1;
  uint8_t discontinuity = 0;
  uint8_t producerFlag = 0;
  int32_t streamTag = -1;
  uintptr_t sourceKey = kNoSourceKey;
  std::shared_ptr<StreamMarker> marker;
};

using MediaBufferPtr = std::shared_ptr<MediaBuffer>;
using SourceKeyList = std::list<uintptr_t>;
using ConsumedCallback = std::function<void(const SourceKeyList&)>;

// One entry of MediaBufferQueuePair::dropGroups; `result` is 0 on entry and becomes 1 (group
// removed) or 2 (group found but not droppable).
struct DropGroupEntry {
  int32_t result = 0;
  uintptr_t sourceKey = MediaBuffer::kNoSourceKey;
};

class MediaBufferQueue {
 public:
  static constexpr int32_t kPopped = 0;
  static constexpr int32_t kBusy = -1;
  static constexpr int32_t kEmpty = -2;

  MediaBufferQueue(int32_t index, ConsumedCallback callback);
  ~MediaBufferQueue();
  MediaBufferQueue(const MediaBufferQueue&) = delete;
  MediaBufferQueue& operator=(const MediaBufferQueue&) = delete;

  // Producer side.
  bool push(const MediaBufferPtr& buffer);
  void setPendingMarker(const StreamMarker& marker, uint8_t discontinuity, uint8_t mirror,
                        uint8_t producerFlag, int32_t streamTag);
  void pushEndOfStream();
  void clear();
  void dropGroup(DropGroupEntry& entry);
  bool mirror() const { return mirror_ != 0; }

  // Consumer side: never waits.
  int32_t pop(MediaBufferPtr& out);
  void returnConsumed(MediaBufferPtr buffer);
  // Arrivals: a count that every push and clear raises once its buffer is in (or the queue
  // emptied). A consumer that found nothing reads it before its pop and waits on it after:
  // `waitForArrival` returns true as soon as the count differs from `seen`, false when
  // `limit` passed first. Pushes wake a waiting consumer; without one they only count.
  uint32_t arrivals() const { return arrivals_.load(std::memory_order_seq_cst); }
  bool waitForArrival(uint32_t seen, std::chrono::milliseconds limit);

  int32_t index() const { return index_; }
  uint32_t itemCount() const { return itemCount_.load(std::memory_order_relaxed); }
  // The bytes of the buffers pushed and not yet popped (any thread may read it).
  uint64_t queuedBytes() const { return queuedBytes_.load(std::memory_order_relaxed); }

  // The queue's spin lock, taken by push, clear and drop; exposed so that a producer (or a
  // test) can hold it across several operations.
  void lock();
  void unlock() { lock_.store(0, std::memory_order_release); }

 private:
  using BufferGroup = std::deque<MediaBufferPtr>;
  using BufferList = std::list<MediaBufferPtr>;

  void attachPending(MediaBuffer& buffer);
  void sweep(bool report);
  void checkConsumerThread();
  void signalArrival();

  ConsumedCallback consumedCallback_;
  const int32_t index_;
  std::atomic<uint8_t> lock_{0};
  std::deque<BufferGroup> groups_;
  std::atomic<uint32_t> itemCount_{0};
  std::atomic<uint64_t> queuedBytes_{0};
  uint8_t pendingDiscontinuity_ = 0;
  uint8_t mirror_ = 1;
  uint8_t pendingProducerFlag_ = 0;
  int32_t pendingStreamTag_ = -1;
  std::shared_ptr<StreamMarker> pendingMarker_;
  // The three lists rotate between the slots: the consumer appends to the one in the hand-back
  // slot (swapping it with its spare around the append), the producer swaps it with its sweep
  // list and empties that.
  std::atomic<BufferList*> handBackList_;
  std::atomic<BufferList*> sweepList_;
  std::atomic<BufferList*> spareList_;
  std::atomic<uint32_t> arrivals_{0};
  std::atomic<uint32_t> waiters_{0};
  std::mutex arrivalLock_;
  std::condition_variable arrived_;
#ifndef NDEBUG
  std::atomic<std::thread::id> consumer_{};
#endif
};

class MediaBufferQueuePair {
 public:
  explicit MediaBufferQueuePair(const ConsumedCallback& callback);

  // A new buffer with an uninitialised block of `size` bytes; size 0 and no data when the block
  // cannot be allocated.
  static MediaBufferPtr createBuffer(uint32_t size);

  // Into queue `index`; into queue 0 while it mirrors, a copy goes to queue 1 first. True when
  // every push made succeeded; an empty pointer is refused.
  bool push(int32_t index, const MediaBufferPtr& buffer);
  int32_t pop(int32_t index, MediaBufferPtr& out) { return queue(index).pop(out); }
  void returnConsumed(int32_t index, MediaBufferPtr buffer) {
    queue(index).returnConsumed(std::move(buffer));
  }
  // Latches a marker for the next push into queue `index`; on queue 0 with a non-zero mirror
  // also for queue 1 (with no stream tag).
  void setPendingMarker(int32_t index, const StreamMarker& marker, uint8_t discontinuity,
                        uint8_t mirror, uint8_t producerFlag, int32_t streamTag);
  void pushEndOfStream();
  bool clear();
  // Offers each entry to queue 0, then to queue 1.
  void dropGroups(DropGroupEntry* entries, size_t count);

  MediaBufferQueue& queue(int32_t index) { return index == 0 ? first_ : second_; }

 private:
  MediaBufferQueue first_;
  MediaBufferQueue second_;
};

}  // namespace orbel::abr
