// Media buffer queues across threads: one producer and one consumer per queue pass a million
// buffers (100 000 outside ThreadSanitizer) with random markers, mirroring and group drops. Every buffer a consumer sees is one
// the producer pushed into that queue, in push order and once; every one it does not see was
// in a dropped group; the consumed keys are reported at most once each, in each queue's order
// (a drop's sweep reports nothing, by design).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "engine/MediaBufferQueue.h"

namespace {

using namespace orbel::abr;

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ENGINE_QUEUE_TSAN 1
#endif
#endif
#ifdef ENGINE_QUEUE_TSAN
constexpr uint32_t kBufferCount = 1000000;  // the ThreadSanitizer run passes a million
#else
constexpr uint32_t kBufferCount = 100000;  // seconds under AddressSanitizer
#endif

struct Seen {
  std::vector<uint32_t> sequence;     // buffer numbers, in pop order
  std::vector<uintptr_t> reportable;  // keys that must be reported, in hand-back order
  std::atomic<bool> flushed{false};   // every buffer before the flush buffer is handed back
  std::atomic<bool> ended{false};
};

void consume(MediaBufferQueuePair& pair, int32_t index, Seen& seen) {
  MediaBufferPtr out;
  for (;;) {
    const int32_t rc = pair.pop(index, out);
    if (rc != MediaBufferQueue::kPopped) {
      std::this_thread::yield();
      continue;
    }
    if (out->endOfStream) {
      seen.ended = true;
      pair.returnConsumed(index, std::move(out));
      return;
    }
    if (out->size == 0) {  // the producer's flush buffer
      pair.returnConsumed(index, std::move(out));
      seen.flushed.store(true, std::memory_order_release);
      continue;
    }
    uint32_t number;
    std::memcpy(&number, out->data, sizeof number);
    seen.sequence.push_back(number);
    if (out->marker && (out->marker->flags & StreamMarker::kReportConsumed) &&
        (index == 0 || out->mirrorFlag == 0)) {
      seen.reportable.push_back(out->sourceKey);
    }
    pair.returnConsumed(index, std::move(out));
  }
}

TEST(MediaBufferThreads, AMillionBuffersPassWithMarkersMirroringAndDrops) {
  std::vector<uintptr_t> reported;  // written on the producer's thread only
  MediaBufferQueuePair pair([&reported](const SourceKeyList& keys) {
    reported.insert(reported.end(), keys.begin(), keys.end());
  });
  Seen seen[2];
  std::thread consumers[2] = {std::thread(consume, std::ref(pair), 0, std::ref(seen[0])),
                              std::thread(consume, std::ref(pair), 1, std::ref(seen[1]))};

  std::mt19937 random(20261217);
  std::vector<uint32_t> pushed[2];  // buffer numbers per queue
  std::vector<uintptr_t> keyOf;     // buffer number -> key
  std::vector<int> laneOfKey;       // key -> queue it was pushed to
  std::set<uintptr_t> dropped[2];   // keys some queue removed a group of
  bool mirroring = true;            // queue 0's mirror, as the producer set it
  uintptr_t key = 0;
  int lane = 0;
  laneOfKey.push_back(0);
  for (uint32_t number = 0; number < kBufferCount; ++number) {
    if (random() % 8 == 0) {  // a new fragment
      ++key;
      lane = static_cast<int>(random() % 3 == 0);
      laneOfKey.push_back(lane);
      StreamMarker marker;
      marker.flags = random() % 4;
      marker.startTime = number;
      const uint8_t mirror = lane == 0 ? static_cast<uint8_t>(random() % 2) : 0;
      // Queue 1's own markers only while queue 0 does not mirror into it.
      if (lane == 0 || !mirroring) {
        pair.setPendingMarker(lane, marker, static_cast<uint8_t>(random() % 2), mirror, 0,
                              static_cast<int32_t>(key));
        if (lane == 0 && (marker.flags & StreamMarker::kSegmentStart)) mirroring = mirror != 0;
      }
    }
    MediaBufferPtr b = MediaBufferQueuePair::createBuffer(sizeof number);
    std::memcpy(b->data, &number, sizeof number);
    b->sourceKey = key;
    keyOf.push_back(key);
    if (lane == 0 && mirroring) pushed[1].push_back(number);
    pushed[lane].push_back(number);
    ASSERT_TRUE(pair.push(lane, b));
    if (random() % 16 == 0 && key > 2) {
      DropGroupEntry entry{0, key - random() % 3};
      pair.dropGroups(&entry, 1);
      if (entry.result == 1) {
        dropped[0].insert(entry.sourceKey);
        dropped[1].insert(entry.sourceKey);
      }
    }
  }
  // A flush buffer through each queue; once both consumers have handed everything back, one
  // more push per queue sweeps with reporting before the end marker.
  pair.setPendingMarker(0, StreamMarker{StreamMarker::kSegmentStart, 0, 0, {}}, 0, 0, 0, -1);
  pair.push(0, MediaBufferQueuePair::createBuffer(0));
  pair.push(1, MediaBufferQueuePair::createBuffer(0));
  while (!seen[0].flushed.load(std::memory_order_acquire) ||
         !seen[1].flushed.load(std::memory_order_acquire)) {
    std::this_thread::yield();
  }
  pair.push(0, MediaBufferQueuePair::createBuffer(0));
  pair.push(1, MediaBufferQueuePair::createBuffer(0));
  pair.pushEndOfStream();
  for (auto& t : consumers) t.join();
  ASSERT_TRUE(seen[0].ended && seen[1].ended);

  for (int q = 0; q < 2; ++q) {
    SCOPED_TRACE(q);
    // In order and once: the seen numbers are a subsequence of the pushed ones.
    size_t at = 0;
    for (uint32_t number : seen[q].sequence) {
      while (at < pushed[q].size() && pushed[q][at] != number) {
        ASSERT_EQ(dropped[q].count(keyOf[pushed[q][at]]), 1u) << "lost buffer " << pushed[q][at];
        ++at;
      }
      ASSERT_LT(at, pushed[q].size()) << "buffer " << number << " out of order or twice";
      ++at;
    }
    for (; at < pushed[q].size(); ++at) ASSERT_EQ(dropped[q].count(keyOf[pushed[q][at]]), 1u);
    // The reports, split by queue, follow the consumer's hand-backs, each key once and in
    // order. A drop sweeps without reporting, so what was handed back just before one is
    // never reported: a subsequence, and most of it.
    size_t next = 0, count = 0;
    for (uintptr_t k : reported) {
      if (laneOfKey[k] != q) continue;
      while (next < seen[q].reportable.size() && seen[q].reportable[next] != k) ++next;
      ASSERT_LT(next, seen[q].reportable.size())
          << "key " << k << " reported out of order or twice";
      ++next;
      ++count;
    }
    EXPECT_GT(count * 10, seen[q].reportable.size() * 9);
  }
  EXPECT_GT(seen[0].reportable.size(), kBufferCount / 100);
  EXPECT_GT(seen[1].reportable.size(), kBufferCount / 1000);
  EXPECT_GT(dropped[0].size(), 0u);  // the consumers drain fast: few groups are still queued
}

// A consumer that found its queue empty and waits from the count it read before the pop is
// woken by the producer's next push, every time: the count and the waiter are ordered so that
// no wake-up is lost between the pop and the wait (a lost one would last the whole minute).
TEST(MediaBufferThreads, AConsumerWaitingAfterAnEmptyPopIsWokenByTheNextPush) {
  MediaBufferQueuePair pair([](const SourceKeyList&) {});
  MediaBufferQueue& queue = pair.queue(1);
  constexpr int kRounds = 2000;
  std::atomic<int> ready{0};
  int waits = 0, woken = 0, popped = 0;
  std::thread consumer([&] {
    MediaBufferPtr out;
    for (int round = 0; round < kRounds; ++round) {
      const uint32_t seen = queue.arrivals();
      if (queue.pop(out) != MediaBufferQueue::kPopped) {
        ready.store(round + 1, std::memory_order_release);
        ++waits;
        if (queue.waitForArrival(seen, std::chrono::minutes(1))) ++woken;
        while (queue.pop(out) != MediaBufferQueue::kPopped) std::this_thread::yield();
      } else {
        ready.store(round + 1, std::memory_order_release);
      }
      ++popped;
      queue.returnConsumed(std::move(out));
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    // Half the pushes race the consumer's pop, half come once it has found the queue empty.
    if (round % 2 == 1)
      while (ready.load(std::memory_order_acquire) <= round) std::this_thread::yield();
    MediaBufferPtr buffer = MediaBufferQueuePair::createBuffer(4);
    buffer->sourceKey = static_cast<uintptr_t>(round + 1);
    ASSERT_TRUE(queue.push(buffer));
    while (ready.load(std::memory_order_acquire) <= round) std::this_thread::yield();
  }
  consumer.join();
  EXPECT_EQ(popped, kRounds);
  EXPECT_GE(waits, kRounds / 2);  // every odd round at least
  EXPECT_EQ(woken, waits);
  EXPECT_EQ(queue.itemCount(), 0u);
}

}  // namespace
