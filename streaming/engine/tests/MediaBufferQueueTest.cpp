// Media buffer queues, one thread: busy and empty pops, grouping by source key, mirroring
// until a segment start turns it off, pending markers latched and merged, group drops, the
// end-of-stream marker and clear, the consumed-key reports of the producer's sweeps, and the
// bytes a queue holds.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "engine/MediaBufferQueue.h"

namespace {

using namespace orbel::abr;

struct KeyLog {
  std::vector<uintptr_t> keys;
  int calls = 0;
  ConsumedCallback callback() {
    return [this](const SourceKeyList& list) {
      ++calls;
      keys.insert(keys.end(), list.begin(), list.end());
    };
  }
};

MediaBufferPtr bytesBuffer(const std::string& text, uintptr_t key) {
  MediaBufferPtr b = MediaBufferQueuePair::createBuffer(static_cast<uint32_t>(text.size()));
  std::memcpy(b->data, text.data(), text.size());
  b->sourceKey = key;
  return b;
}

std::string textOf(const MediaBufferPtr& b) {
  return std::string(reinterpret_cast<const char*>(b->data), b->size);
}

StreamMarker markerWith(uint32_t flags) {
  StreamMarker m;
  m.flags = flags;
  return m;
}

TEST(MediaBufferQueue, PopAnswersEmptyThenBusyWhileTheProducerHoldsTheLock) {
  KeyLog log;
  MediaBufferQueuePair pair(log.callback());
  MediaBufferPtr out = bytesBuffer("old", 1);
  EXPECT_EQ(pair.pop(0, out), MediaBufferQueue::kEmpty);
  EXPECT_EQ(out, nullptr);
  ASSERT_TRUE(pair.push(1, bytesBuffer("x", 7)));
  pair.queue(1).lock();
  EXPECT_EQ(pair.pop(1, out), MediaBufferQueue::kBusy);
  EXPECT_EQ(out, nullptr);
  pair.queue(1).unlock();
  ASSERT_EQ(pair.pop(1, out), MediaBufferQueue::kPopped);
  EXPECT_EQ(textOf(out), "x");
  EXPECT_EQ(out->sourceKey, 7u);
  EXPECT_EQ(out->streamTag, -1);
  EXPECT_FALSE(pair.push(0, nullptr));
  EXPECT_EQ(pair.queue(0).itemCount(), 0u);
  EXPECT_EQ(pair.queue(1).itemCount(), 0u);
}

TEST(MediaBufferQueue, SameKeyJoinsTheLastGroupAndADifferentKeyStartsOne) {
  KeyLog log;
  MediaBufferQueuePair pair(log.callback());
  // Stop mirroring first so that queue 1 stays out of it.
  pair.setPendingMarker(0, markerWith(StreamMarker::kSegmentStart), 0, 0, 0, -1);
  pair.push(0, bytesBuffer("a1", 10));  // carries the segment-start marker: droppable group
  pair.push(0, bytesBuffer("a2", 10));
  pair.push(0, bytesBuffer("b1", 11));
  pair.push(0, bytesBuffer("a3", 10));  // same key after another: its own group, no marker
  EXPECT_EQ(pair.queue(1).itemCount(), 0u);
  EXPECT_EQ(pair.queue(0).itemCount(), 4u);

  DropGroupEntry entries[] = {{0, 10}, {0, 11}, {0, 99}};
  pair.dropGroups(entries, 3);
  EXPECT_EQ(entries[0].result, 1);  // the first group of key 10, both buffers
  EXPECT_EQ(entries[1].result, 2);  // found, but it does not begin with a segment start
  EXPECT_EQ(entries[2].result, 0);  // nowhere
  EXPECT_EQ(pair.queue(0).itemCount(), 2u);
  MediaBufferPtr out;
  ASSERT_EQ(pair.pop(0, out), 0);
  EXPECT_EQ(textOf(out), "b1");
  ASSERT_EQ(pair.pop(0, out), 0);
  EXPECT_EQ(textOf(out), "a3");
  // A second drop of key 10 finds the later group, which has no marker: refused.
  DropGroupEntry again{0, 10};
  pair.push(0, bytesBuffer("a4", 10));
  pair.dropGroups(&again, 1);
  EXPECT_EQ(again.result, 2);
}

TEST(MediaBufferQueue, QueuedBytesFollowPushesPopsDropsAndClear) {
  KeyLog log;
  MediaBufferQueuePair pair(log.callback());
  pair.setPendingMarker(0, markerWith(StreamMarker::kSegmentStart), 0, 0, 0, -1);  // no mirror
  ASSERT_TRUE(pair.push(0, bytesBuffer("seg-a1", 10)));  // 6
  ASSERT_TRUE(pair.push(0, bytesBuffer("a2", 10)));      // 2
  pair.setPendingMarker(0, markerWith(StreamMarker::kSegmentStart), 0, 0, 0, -1);
  ASSERT_TRUE(pair.push(0, bytesBuffer("seg-b", 11)));  // 5
  ASSERT_TRUE(pair.push(0, bytesBuffer("", 11)));       // an empty block counts nothing
  EXPECT_EQ(pair.queue(0).queuedBytes(), 13u);
  EXPECT_EQ(pair.queue(1).queuedBytes(), 0u);
  MediaBufferPtr out;
  ASSERT_EQ(pair.pop(0, out), MediaBufferQueue::kPopped);
  EXPECT_EQ(pair.queue(0).queuedBytes(), 7u);
  pair.returnConsumed(0, std::move(out));  // handing back changes nothing
  EXPECT_EQ(pair.queue(0).queuedBytes(), 7u);
  // The group of key 11 (a segment start) goes whole; the rest of key 10's stays.
  DropGroupEntry drop{0, 11};
  pair.dropGroups(&drop, 1);
  ASSERT_EQ(drop.result, 1);
  EXPECT_EQ(pair.queue(0).queuedBytes(), 2u);
  ASSERT_TRUE(pair.push(0, bytesBuffer("more", 12)));
  EXPECT_EQ(pair.queue(0).queuedBytes(), 6u);
  pair.clear();
  EXPECT_EQ(pair.queue(0).queuedBytes(), 0u);
  EXPECT_EQ(pair.pop(0, out), MediaBufferQueue::kEmpty);
}

TEST(MediaBufferQueue, QueueZeroMirrorsIntoQueueOneUntilASegmentStartWithMirrorOff) {
  KeyLog log;
  MediaBufferQueuePair pair(log.callback());
  StreamMarker m = markerWith(StreamMarker::kReportConsumed);
  m.startTime = 900;
  pair.setPendingMarker(0, m, 0, 0, 3, 42);  // no segment start: mirroring stays on
  MediaBufferPtr first = bytesBuffer("ts", 5);
  first->discontinuity = 4;
  ASSERT_TRUE(pair.push(0, first));
  ASSERT_EQ(pair.queue(1).itemCount(), 1u);
  MediaBufferPtr copy;
  ASSERT_EQ(pair.pop(1, copy), 0);
  EXPECT_NE(copy, first);
  EXPECT_EQ(textOf(copy), "ts");
  EXPECT_EQ(copy->sourceKey, 5u);
  EXPECT_EQ(copy->discontinuity, 4);
  EXPECT_EQ(copy->marker, nullptr);  // mirror 0 given: queue 1 got no marker
  EXPECT_EQ(copy->producerFlag, 0);
  EXPECT_EQ(copy->streamTag, -1);
  EXPECT_EQ(copy->mirrorFlag, 1);
  MediaBufferPtr main;
  ASSERT_EQ(pair.pop(0, main), 0);
  ASSERT_NE(main->marker, nullptr);
  EXPECT_EQ(main->marker->startTime, 900);
  EXPECT_EQ(main->producerFlag, 3);
  EXPECT_EQ(main->streamTag, 42);
  EXPECT_EQ(main->mirrorFlag, 1);

  // A segment start with mirror 1 latches for both queues, queue 1 without the stream tag.
  pair.setPendingMarker(0, markerWith(StreamMarker::kSegmentStart), 2, 1, 1, 8);
  pair.push(0, bytesBuffer("s", 6));
  ASSERT_EQ(pair.pop(1, copy), 0);
  ASSERT_NE(copy->marker, nullptr);
  EXPECT_EQ(copy->marker->flags, StreamMarker::kSegmentStart);
  EXPECT_EQ(copy->discontinuity, 2);
  EXPECT_EQ(copy->streamTag, -1);
  ASSERT_EQ(pair.pop(0, main), 0);
  EXPECT_EQ(main->streamTag, 8);
  EXPECT_EQ(main->discontinuity, 2);

  // Mirror off: later pushes stay in queue 0.
  pair.setPendingMarker(0, markerWith(StreamMarker::kSegmentStart), 0, 0, 0, -1);
  pair.push(0, bytesBuffer("only", 7));
  pair.push(0, bytesBuffer("only", 8));
  EXPECT_EQ(pair.queue(1).itemCount(), 0u);
  EXPECT_EQ(pair.queue(0).itemCount(), 2u);
  ASSERT_EQ(pair.pop(0, main), 0);
  EXPECT_EQ(main->mirrorFlag, 0);
}

TEST(MediaBufferQueue, TwoPendingMarkersMergeFlagsAndKeepTheFirstStreamTag) {
  KeyLog log;
  MediaBufferQueuePair pair(log.callback());
  StreamMarker first = markerWith(StreamMarker::kReportConsumed);
  first.text = "first";
  StreamMarker second = markerWith(StreamMarker::kSegmentStart);
  second.text = "second";
  pair.setPendingMarker(1, first, 0, 0, 0, 5);
  pair.setPendingMarker(1, second, 1, 0, 9, 6);
  MediaBufferPtr b = bytesBuffer("q", 1);
  b->marker = std::make_shared<StreamMarker>(markerWith(8));  // replaced, flags kept
  pair.push(1, b);
  MediaBufferPtr out;
  ASSERT_EQ(pair.pop(1, out), 0);
  ASSERT_NE(out->marker, nullptr);
  EXPECT_EQ(out->marker->flags, 1u | 2u | 8u);
  EXPECT_EQ(out->marker->text, "first");
  EXPECT_EQ(out->streamTag, 5);
  EXPECT_EQ(out->producerFlag, 9);
  EXPECT_EQ(out->discontinuity, 1);
  EXPECT_EQ(out->mirrorFlag, 0);
  // Consumed: nothing pending any more, the tag is back to -1, the producer flag stays.
  pair.push(1, bytesBuffer("r", 2));
  ASSERT_EQ(pair.pop(1, out), 0);
  EXPECT_EQ(out->marker, nullptr);
  EXPECT_EQ(out->streamTag, -1);
  EXPECT_EQ(out->producerFlag, 9);
  EXPECT_EQ(out->discontinuity, 0);
}

TEST(MediaBufferQueue, HandedBackMarkedBuffersAreReportedOnTheNextPushOnceAndInOrder) {
  KeyLog log;
  MediaBufferQueuePair pair(log.callback());
  std::vector<MediaBufferPtr> popped;
  for (uintptr_t key : {21u, 22u, 23u}) {
    if (key != 22) pair.setPendingMarker(0, markerWith(StreamMarker::kReportConsumed), 0, 1, 0, -1);
    pair.push(0, bytesBuffer("k", key));
  }
  for (int i = 0; i < 3; ++i) {
    MediaBufferPtr out;
    ASSERT_EQ(pair.pop(0, out), 0);
    popped.push_back(out);
    MediaBufferPtr copy;
    ASSERT_EQ(pair.pop(1, copy), 0);
    pair.returnConsumed(1, copy);  // mirrored copies are reported from queue 0 only
  }
  for (auto& b : popped) pair.returnConsumed(0, b);
  popped.clear();
  EXPECT_EQ(log.calls, 0);
  pair.push(1, bytesBuffer("z", 30));  // sweeps queue 1 only: copies, nothing to report
  EXPECT_EQ(log.calls, 0);
  pair.push(0, bytesBuffer("z", 31));
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.keys, (std::vector<uintptr_t>{21, 23}));
  pair.push(0, bytesBuffer("z", 32));  // swept once only
  EXPECT_EQ(log.calls, 1);
}

TEST(MediaBufferQueue, EndOfStreamSweepsWithoutReportingAndClearKeepsLaterHandBacks) {
  KeyLog log;
  MediaBufferQueuePair pair(log.callback());
  pair.setPendingMarker(0, markerWith(StreamMarker::kReportConsumed | StreamMarker::kSegmentStart),
                        0, 0, 0, -1);
  pair.push(0, bytesBuffer("a", 1));
  MediaBufferPtr out;
  ASSERT_EQ(pair.pop(0, out), 0);
  pair.returnConsumed(0, std::move(out));
  pair.pushEndOfStream();
  EXPECT_EQ(log.calls, 0);  // swept away unreported
  ASSERT_EQ(pair.pop(0, out), 0);
  EXPECT_EQ(out->endOfStream, 1);
  EXPECT_EQ(out->size, 0u);
  EXPECT_EQ(out->mirrorFlag, 0);
  ASSERT_EQ(pair.pop(1, out), 0);
  EXPECT_EQ(out->endOfStream, 1);
  EXPECT_EQ(out->mirrorFlag, 1);

  pair.setPendingMarker(0, markerWith(StreamMarker::kReportConsumed), 0, 0, 0, -1);
  pair.push(0, bytesBuffer("b", 2));
  ASSERT_EQ(pair.pop(0, out), 0);
  pair.setPendingMarker(0, markerWith(StreamMarker::kReportConsumed), 0, 0, 0, -1);
  pair.push(0, bytesBuffer("c", 3));
  EXPECT_FALSE(pair.clear());
  EXPECT_EQ(pair.queue(0).itemCount(), 0u);
  EXPECT_EQ(pair.pop(0, out = nullptr), MediaBufferQueue::kEmpty);
  // "b" was held by the consumer across clear; handed back now, the next push reports it.
  MediaBufferPtr held = bytesBuffer("b", 2);
  held->marker = std::make_shared<StreamMarker>(markerWith(StreamMarker::kReportConsumed));
  held->mirrorFlag = 0;
  pair.returnConsumed(0, held);
  pair.push(0, bytesBuffer("d", 4));  // the pending marker was cleared: "d" has none
  EXPECT_EQ(log.keys, std::vector<uintptr_t>{2});
  ASSERT_EQ(pair.pop(0, out), 0);
  EXPECT_EQ(out->marker, nullptr);
}

TEST(MediaBufferQueue, AZeroSizeBufferIsQueuedLikeAnyOther) {
  KeyLog log;
  MediaBufferQueuePair pair(log.callback());
  MediaBufferPtr b = MediaBufferQueuePair::createBuffer(0);
  EXPECT_EQ(b->size, 0u);
  EXPECT_TRUE(pair.push(1, b));
  MediaBufferPtr out;
  ASSERT_EQ(pair.pop(1, out), 0);
  EXPECT_EQ(out, b);
}

// Every push and clear raises the arrivals count (a mirrored push both queues'); a wait from a
// count already passed ends at once, a wait from the current count lasts its limit.
TEST(MediaBufferQueue, PushesAndClearsRaiseTheArrivalsAndAPassedCountEndsAWaitAtOnce) {
  KeyLog log;
  MediaBufferQueuePair pair(log.callback());
  const uint32_t zero = pair.queue(0).arrivals();
  const uint32_t one = pair.queue(1).arrivals();
  ASSERT_TRUE(pair.push(0, bytesBuffer("a", 1)));  // queue 0 mirrors into queue 1
  EXPECT_EQ(pair.queue(0).arrivals(), zero + 1);
  EXPECT_EQ(pair.queue(1).arrivals(), one + 1);
  ASSERT_TRUE(pair.push(1, bytesBuffer("b", 2)));
  EXPECT_EQ(pair.queue(0).arrivals(), zero + 1);
  EXPECT_EQ(pair.queue(1).arrivals(), one + 2);
  pair.clear();
  EXPECT_EQ(pair.queue(0).arrivals(), zero + 2);
  EXPECT_EQ(pair.queue(1).arrivals(), one + 3);
  EXPECT_TRUE(pair.queue(0).waitForArrival(zero, std::chrono::hours(1)));
  EXPECT_FALSE(pair.queue(0).waitForArrival(zero + 2, std::chrono::milliseconds(0)));
  pair.queue(1).pushEndOfStream();
  EXPECT_TRUE(pair.queue(1).waitForArrival(one + 3, std::chrono::hours(1)));
}

}  // namespace
