#include "engine/MediaBufferQueue.h"

#include <cassert>
#include <chrono>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace orbel::abr {

namespace {

inline void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

constexpr uint32_t kSpinLimit = 16;
constexpr auto kBackoffSleep = std::chrono::milliseconds(2);

}  // namespace

MediaBufferQueue::MediaBufferQueue(int32_t index, ConsumedCallback callback)
    : consumedCallback_(std::move(callback)),
      index_(index),
      handBackList_(new BufferList),
      sweepList_(new BufferList),
      spareList_(new BufferList) {}

MediaBufferQueue::~MediaBufferQueue() {
  lock();
  groups_.clear();
  itemCount_.store(0, std::memory_order_relaxed);
  unlock();
  pendingMarker_.reset();
  delete handBackList_.load();
  delete sweepList_.load();
  delete spareList_.load();
}

void MediaBufferQueue::lock() {
  uint8_t expected = 0;
  uint32_t backoff = 1;
  while (!lock_.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
    expected = 0;
    if (backoff <= kSpinLimit) {
      for (uint32_t i = 0; i < backoff; ++i) cpuPause();
      backoff *= 2;
    } else {
      std::this_thread::sleep_for(kBackoffSleep);
    }
  }
}

void MediaBufferQueue::attachPending(MediaBuffer& buffer) {
  if (pendingMarker_) {
    if (buffer.marker) pendingMarker_->flags |= buffer.marker->flags;
    buffer.marker = std::move(pendingMarker_);
    pendingMarker_.reset();
  }
  buffer.discontinuity |= pendingDiscontinuity_;
  pendingDiscontinuity_ = 0;
  buffer.mirrorFlag = mirror_;
  buffer.producerFlag = pendingProducerFlag_;
  buffer.streamTag = pendingStreamTag_;
  pendingStreamTag_ = -1;
}

bool MediaBufferQueue::push(const MediaBufferPtr& buffer) {
  if (!buffer) return false;
  lock();
  attachPending(*buffer);
  if (itemCount_.load(std::memory_order_relaxed) != 0 &&
      groups_.back().front()->sourceKey == buffer->sourceKey) {
    groups_.back().push_back(buffer);
  } else {
    groups_.emplace_back().push_back(buffer);
  }
  itemCount_.fetch_add(1, std::memory_order_relaxed);
  queuedBytes_.fetch_add(buffer->size, std::memory_order_relaxed);
  unlock();
  signalArrival();
  sweep(buffer->endOfStream == 0);
  return true;
}

// The count moves before the waiters are looked at, and a waiter counts itself before it
// reads the count (both sequentially consistent): a push either sees the waiter and wakes it
// under the lock the waiter waits with, or the waiter sees the new count and does not sleep.
void MediaBufferQueue::signalArrival() {
  arrivals_.fetch_add(1, std::memory_order_seq_cst);
  if (waiters_.load(std::memory_order_seq_cst) == 0) return;
  std::lock_guard<std::mutex> hold(arrivalLock_);
  arrived_.notify_all();
}

bool MediaBufferQueue::waitForArrival(uint32_t seen, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(arrivalLock_);
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  const bool came = arrived_.wait_for(hold, limit, [&] {
    return arrivals_.load(std::memory_order_seq_cst) != seen;
  });
  waiters_.fetch_sub(1, std::memory_order_seq_cst);
  return came;
}

void MediaBufferQueue::setPendingMarker(const StreamMarker& marker, uint8_t discontinuity,
                                        uint8_t mirror, uint8_t producerFlag, int32_t streamTag) {
  if (!pendingMarker_) {
    pendingMarker_ = std::make_shared<StreamMarker>(marker);
  } else {
    pendingMarker_->flags |= marker.flags;
  }
  if (marker.flags & StreamMarker::kSegmentStart) {
    pendingDiscontinuity_ = discontinuity;
    mirror_ = mirror;
  }
  pendingProducerFlag_ = producerFlag;
  if (pendingStreamTag_ == -1) pendingStreamTag_ = streamTag;
}

void MediaBufferQueue::pushEndOfStream() {
  auto marker = std::make_shared<MediaBuffer>();
  marker->endOfStream = 1;
  marker->mirrorFlag = mirror_;
  push(marker);
}

void MediaBufferQueue::clear() {
  lock();
  while (!groups_.empty()) groups_.pop_front();
  itemCount_.store(0, std::memory_order_relaxed);
  queuedBytes_.store(0, std::memory_order_relaxed);
  pendingMarker_.reset();
  pendingDiscontinuity_ = 0;
  sweep(false);
  unlock();
  signalArrival();
}

void MediaBufferQueue::dropGroup(DropGroupEntry& entry) {
  if (entry.result != 0 || itemCount_.load(std::memory_order_relaxed) == 0) return;
  lock();
  for (auto group = groups_.begin(); group != groups_.end(); ++group) {
    const MediaBufferPtr& first = group->front();
    if (!first || first->sourceKey != entry.sourceKey) continue;
    if (first->marker && (first->marker->flags & StreamMarker::kSegmentStart)) {
      itemCount_.fetch_sub(static_cast<uint32_t>(group->size()), std::memory_order_relaxed);
      uint64_t bytes = 0;
      for (const MediaBufferPtr& b : *group) bytes += b->size;
      queuedBytes_.fetch_sub(bytes, std::memory_order_relaxed);
      groups_.erase(group);
      entry.result = 1;
      unlock();
      sweep(false);
      return;
    }
    entry.result = 2;
    break;
  }
  unlock();
}

void MediaBufferQueue::checkConsumerThread() {
#ifndef NDEBUG
  std::thread::id none{};
  const std::thread::id self = std::this_thread::get_id();
  if (!consumer_.compare_exchange_strong(none, self)) {
    assert(none == self && "a media buffer queue has one popping thread");
  }
#endif
}

int32_t MediaBufferQueue::pop(MediaBufferPtr& out) {
  checkConsumerThread();
  out.reset();
  uint8_t expected = 0;
  if (!lock_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
    return kBusy;
  }
  if (itemCount_.load(std::memory_order_relaxed) == 0) {
    unlock();
    return kEmpty;
  }
  BufferGroup& group = groups_.front();
  out = std::move(group.front());
  group.pop_front();
  itemCount_.fetch_sub(1, std::memory_order_relaxed);
  queuedBytes_.fetch_sub(out->size, std::memory_order_relaxed);
  if (group.empty()) groups_.pop_front();
  unlock();
  return kPopped;
}

void MediaBufferQueue::returnConsumed(MediaBufferPtr buffer) {
  // The spare list is the consumer's own: the one taken out of the hand-back slot stays ours
  // until we put it back, and what comes back from the slot is always an empty list.
  BufferList* spare = spareList_.load(std::memory_order_relaxed);
  BufferList* current = handBackList_.exchange(spare, std::memory_order_acq_rel);
  current->push_back(std::move(buffer));
  spareList_.store(handBackList_.exchange(current, std::memory_order_acq_rel),
                   std::memory_order_relaxed);
}

void MediaBufferQueue::sweep(bool report) {
  BufferList* mine = sweepList_.load(std::memory_order_relaxed);
  BufferList* swept = handBackList_.exchange(mine, std::memory_order_acq_rel);
  sweepList_.store(swept, std::memory_order_relaxed);
  if (report) {
    SourceKeyList keys;
    for (const MediaBufferPtr& buffer : *swept) {
      if (buffer->marker && (buffer->marker->flags & StreamMarker::kReportConsumed) &&
          (buffer->mirrorFlag == 0 || index_ == 0)) {
        keys.push_back(buffer->sourceKey);
      }
    }
    if (!keys.empty()) {
      assert(consumedCallback_ && "the consumed callback is set when the queues are built");
      consumedCallback_(keys);
    }
  }
  swept->clear();
}

MediaBufferQueuePair::MediaBufferQueuePair(const ConsumedCallback& callback)
    : first_(0, callback), second_(1, callback) {}

MediaBufferPtr MediaBufferQueuePair::createBuffer(uint32_t size) {
  auto buffer = std::make_shared<MediaBuffer>();
  buffer->data = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
  buffer->size = buffer->data ? size : 0;
  return buffer;
}

bool MediaBufferQueuePair::push(int32_t index, const MediaBufferPtr& buffer) {
  if (!buffer) return false;
  bool ok = true;
  if (index == 0 && first_.mirror()) {
    MediaBufferPtr copy = createBuffer(buffer->size);
    if (copy->size != 0) std::memcpy(copy->data, buffer->data, copy->size);
    copy->discontinuity = buffer->discontinuity;
    copy->sourceKey = buffer->sourceKey;
    ok = second_.push(copy);
  }
  return queue(index).push(buffer) && ok;
}

void MediaBufferQueuePair::setPendingMarker(int32_t index, const StreamMarker& marker,
                                            uint8_t discontinuity, uint8_t mirror,
                                            uint8_t producerFlag, int32_t streamTag) {
  queue(index).setPendingMarker(marker, discontinuity, mirror, producerFlag, streamTag);
  if (index == 0 && mirror != 0) {
    second_.setPendingMarker(marker, discontinuity, mirror, producerFlag, -1);
  }
}

void MediaBufferQueuePair::pushEndOfStream() {
  first_.pushEndOfStream();
  second_.pushEndOfStream();
}

bool MediaBufferQueuePair::clear() {
  first_.clear();
  second_.clear();
  return false;
}

void MediaBufferQueuePair::dropGroups(DropGroupEntry* entries, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    first_.dropGroup(entries[i]);
    second_.dropGroup(entries[i]);
  }
}

}  // namespace orbel::abr
