#include "host/TspOs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "common/TspAllocationProbe.h"
#include "host/TspSemaphore.h"
#include "host/TspWorkerPool.h"
#include "WaitUntil.h"

namespace {

TEST(TspOsBytes, CompareGivesTheDifferenceOfTheFirstUnequalBytes) {
  struct Case {
    const char* a;
    const char* b;
    size_t n;
    int32_t expected;
  } cases[] = {
      {"abc", "abc", 3, 0},     {"ab", "ac", 2, -1}, {"x", "y", 0, 0},
      {"\xff", "\x00", 1, 255}, {"az", "ba", 2, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(TspOs::compare(c.a, c.b, c.n), c.expected) << c.a;
}

TEST(TspOsBytes, CopiesMovesAndFills) {
  uint8_t buffer[32];
  for (int i = 0; i < 32; ++i) buffer[i] = uint8_t(i);
  uint8_t expected[32];

  // Overlap either way gives what memmove gives.
  std::memcpy(expected, buffer, 32);
  std::memmove(expected + 3, expected, 20);
  TspOs::move(buffer + 3, buffer, 20);
  EXPECT_EQ(std::memcmp(buffer, expected, 32), 0);
  std::memmove(expected, expected + 5, 20);
  EXPECT_EQ(TspOs::moveOverlapping(buffer, buffer + 5, 20), 0);
  EXPECT_EQ(std::memcmp(buffer, expected, 32), 0);

  uint8_t out[8] = {};
  EXPECT_EQ(TspOs::copyBytes(out, "abcdefgh", 5), out + 5);
  EXPECT_EQ(std::memcmp(out, "abcde\0\0\0", 8), 0);

  TspOs::fill(out, 0x1A5, 3);
  TspOs::fill(out + 3, 0x77, 0);
  EXPECT_EQ(std::memcmp(out,
                        "\xA5\xA5\xA5"
                        "de\0\0\0",
                        8),
            0);

  std::memset(out, 0xEE, 8);
  TspOs::fillWords(out, 7);  // one whole word
  EXPECT_EQ(std::memcmp(out, "\0\0\0\0\xEE\xEE\xEE\xEE", 8), 0);
}

TEST(TspOsArithmetic, AbsKeepsTheMostNegativeValue) {
  EXPECT_EQ(TspOs::abs(-5), 5);
  EXPECT_EQ(TspOs::abs(7), 7);
  EXPECT_EQ(TspOs::abs(INT32_MIN), INT32_MIN);
}

TEST(TspOsArithmetic, CeilAndFloorAreExactAndKeepSpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x, ceil, floor;
  } cases[] = {{2.5, 3, 2},     {-2.5, -2, -3},
               {4, 4, 4},       {9007199254740993.0, 9007199254740993.0, 9007199254740993.0},
               {inf, inf, inf}, {-inf, -inf, -inf},
               {0.1, 1, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(TspOs::ceil(c.x), c.ceil) << c.x;
    EXPECT_EQ(TspOs::floor(c.x), c.floor) << c.x;
  }
  EXPECT_TRUE(std::signbit(TspOs::floor(-0.0)));
  EXPECT_TRUE(std::signbit(TspOs::ceil(-0.5)));
  EXPECT_TRUE(std::isnan(TspOs::floor(std::nan(""))));
}

TEST(TspOsArithmetic, FloatFunctionsAreTheExactValueRoundedToFloat) {
  for (float x : {0.001f, 0.5f, 1.0f, 3.14159265f, 10.0f, 1234.5f}) {
    EXPECT_EQ(TspOs::sinf(x), float(std::sin(double(x)))) << x;
    EXPECT_EQ(TspOs::cosf(x), float(std::cos(double(x)))) << x;
    EXPECT_EQ(TspOs::sqrtf(x), float(std::sqrt(double(x)))) << x;
    EXPECT_EQ(TspOs::logf(x), float(std::log(double(x)))) << x;
    EXPECT_EQ(TspOs::powf(x, 0.75f), float(std::pow(double(x), 0.75))) << x;
  }
  EXPECT_EQ(TspOs::powf(2.0f, 10.0f), 1024.0f);
  EXPECT_EQ(TspOs::powf(9.0f, 0.5f), 3.0f);
}

TEST(TspOsMemory, CallocClearsAndRefusesAnOverflowingProduct) {
  auto* block = static_cast<uint8_t*>(TspOs::alloc(300));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAB, 300);
  TspOs::free(block);
  auto* cleared = static_cast<uint8_t*>(TspOs::calloc(30, 10));
  ASSERT_NE(cleared, nullptr);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(cleared[i], 0);
  TspOs::free(cleared);
  EXPECT_EQ(TspOs::calloc(SIZE_MAX / 2, 3), nullptr);
  TspOs::free(nullptr);
}

TEST(TspOsMemory, AlignedBlocksSitAtTheirAlignmentAboveTheirHeader) {
  for (size_t alignment : {0u, 1u, 2u, 8u, 16u, 24u, 64u, 4096u}) {
    for (size_t size : {0u, 1u, 100u, 4097u, 600000u}) {
      auto* block = static_cast<uint8_t*>(TspOs::alignedAlloc(size, alignment));
      ASSERT_NE(block, nullptr) << size << " " << alignment;
      const size_t effective = alignment ? alignment : 1;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % effective, 0u);
      void* raw;
      uint32_t sizeAndAlignment[2];
      std::memcpy(&raw, block - 16, sizeof raw);
      std::memcpy(sizeAndAlignment, block - 8, sizeof sizeAndAlignment);
      const auto distance = reinterpret_cast<uintptr_t>(block) - reinterpret_cast<uintptr_t>(raw);
      EXPECT_GE(distance, 16u);
      EXPECT_LE(distance, 15u + effective);
      EXPECT_EQ(sizeAndAlignment[0], size);
      EXPECT_EQ(sizeAndAlignment[1], effective);
      if (size) std::memset(block, 0xAB, size);  // AddressSanitizer: every byte is usable
      TspOs::alignedFree(block);
    }
  }
  TspOs::alignedFree(nullptr);
}

TEST(TspOsMemory, AlignedBlocksWhoseRawBlockPassesFourGibibytesAreRefused) {
  const std::pair<size_t, size_t> refused[] = {
      // size, alignment
      {UINT32_MAX - 16, 1}, {UINT32_MAX - 15, 0},  {UINT32_MAX - 10, 16}, {UINT32_MAX, 16},
      {0, UINT32_MAX},      {16, size_t{1} << 33}, {SIZE_MAX, 16},        {SIZE_MAX - 8, 64}};
  for (const auto& [size, alignment] : refused)
    EXPECT_EQ(TspOs::alignedAlloc(size, alignment), nullptr) << size << " " << alignment;
}

TEST(TspOsMemory, AProbeCountsBlocksAndRefusesThoseBeyondItsAllowance) {
  TspAllocationProbe probe(3);
  void* a = TspOs::alloc(10);
  void* b = TspOs::calloc(4, 4);
  void* c = TspOs::alignedAlloc(100, 64);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(TspOs::alloc(10), nullptr);
  EXPECT_EQ(TspOs::calloc(1, 1), nullptr);
  EXPECT_EQ(TspOs::alignedAlloc(1, 16), nullptr);
  EXPECT_EQ(probe.allocations(), 3);
  TspOs::free(a);
  TspOs::free(nullptr);  // not a block
  EXPECT_EQ(probe.frees(), 1);
  {
    // A nested probe counts alone while it lives.
    TspAllocationProbe inner;
    void* d = TspOs::alloc(1);
    ASSERT_NE(d, nullptr);
    TspOs::free(d);
    EXPECT_EQ(inner.allocations(), 1);
    EXPECT_EQ(inner.frees(), 1);
  }
  EXPECT_EQ(probe.allocations(), 3);
  EXPECT_EQ(probe.frees(), 1);
  probe.allow(4);
  void* e = TspOs::alloc(1);
  EXPECT_NE(e, nullptr);
  EXPECT_EQ(TspOs::alloc(1), nullptr);
  TspOs::free(e);
  TspOs::free(b);
  TspOs::alignedFree(c);
  EXPECT_EQ(probe.allocations(), 4);
  EXPECT_EQ(probe.frees(), 4);
}

TEST(TspOsThreads, DecoderThreadCountByProcessors) {
  const int32_t expected[][2] = {{-1, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {8, 4}, {64, 4}};
  for (const auto& e : expected) EXPECT_EQ(TspOs::decoderThreadCountFor(e[0]), e[1]) << e[0];
  const int32_t here = TspOs::decoderThreadCount();
  EXPECT_TRUE(here == 1 || here == 2 || here == 4);
}

class TspOsSemaphores : public ::testing::Test {
 protected:
  void SetUp() override { TspOs::shutdown(); }
  void TearDown() override { TspOs::shutdown(); }
};

TEST_F(TspOsSemaphores, EveryCallFailsWithoutTable) {
  int32_t slot = 0;
  EXPECT_EQ(TspOs::semaphoreOpen(1, &slot), -1);
  EXPECT_EQ(TspOs::semaphorePost(0), -1);
  EXPECT_EQ(TspOs::semaphoreWait(0, 0), -1);
  EXPECT_EQ(TspOs::semaphorePostAll(0), -1);
  EXPECT_EQ(TspOs::semaphoreWaitPosted(0, 0), -1);
  EXPECT_EQ(TspOs::semaphoreClose(0), -1);
}

TEST_F(TspOsSemaphores, BinarySemaphoresAsTheDecodersUseThem) {
  ASSERT_EQ(TspOs::semaphoreTableInit(8, 1), 0);
  int32_t slot = -1;
  ASSERT_EQ(TspOs::semaphoreOpen(1, &slot), 0);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(TspOs::semaphoreWait(slot, 0x7FFFFFFF), 0);  // takes the initial count at once
  EXPECT_EQ(TspOs::semaphoreWait(slot, 20), 1);          // nothing posted: times out
  EXPECT_EQ(TspOs::semaphorePost(slot), 0);
  EXPECT_EQ(TspOs::semaphorePost(slot), -1);  // already at its maximum
  EXPECT_EQ(TspOs::semaphoreWait(slot, 0), 0);

  EXPECT_EQ(TspOs::semaphoreWait(5, 0), -2);  // never opened
  EXPECT_EQ(TspOs::semaphorePost(5), -2);
  EXPECT_EQ(TspOs::semaphoreWait(-1, 0), -2);
  EXPECT_EQ(TspOs::semaphoreWait(1 << 20, 0), -2);
  EXPECT_EQ(TspOs::semaphoreClose(1 << 20), -2);
  EXPECT_EQ(TspOs::semaphoreClose(slot), 0);
  EXPECT_EQ(TspOs::semaphoreWait(slot, 0), -2);
}

TEST_F(TspOsSemaphores, APostFromAnotherThreadEndsAWait) {
  ASSERT_EQ(TspOs::semaphoreTableInit(4, 1), 0);
  int32_t slot = -1;
  ASSERT_EQ(TspOs::semaphoreOpen(0, &slot), 0);
  int32_t waited = -1;
  EXPECT_TRUE(testclock::actWhileWaiting([&] { waited = TspOs::semaphoreWait(slot, -1); },
                                         [&] { TspOs::semaphorePost(slot); }));
  EXPECT_EQ(waited, 0);
  TspOs::semaphoreClose(slot);
}

// A row signal stays posted: a wait for it leaves the count, and the one post wakes every
// reader asleep on it, none posting it again.
TEST_F(TspOsSemaphores, APostedSignalStaysPostedAndOnePostWakesEveryWaiter) {
  ASSERT_EQ(TspOs::semaphoreTableInit(4, 1), 0);
  int32_t slot = -1;
  ASSERT_EQ(TspOs::semaphoreOpen(0, &slot), 0);
  EXPECT_EQ(TspOs::semaphoreWaitPosted(slot, 0), 1);  // a poll of an unposted signal
  EXPECT_EQ(TspOs::semaphoreWaitPosted(slot, 20), 1);

  // The readers' limit is twice the hang guard of the wait for their return below: a post that
  // woke only one would leave the others asleep past that guard.
  constexpr int kReaders = 3;
  std::atomic<pid_t> tids[kReaders] = {};
  std::atomic<int> returned{0};
  int32_t results[kReaders] = {-9, -9, -9};
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i)
    readers.emplace_back([&, i] {
      tids[i] = gettid();
      results[i] = TspOs::semaphoreWaitPosted(slot, 60000);
      ++returned;
    });
  // Every reader asleep in its wait before the post.
  EXPECT_TRUE(testclock::waitUntil([&] {
    for (auto& tid : tids)
      if (tid == 0 || !testclock::threadIsAsleep(tid)) return false;
    return true;
  }));
  EXPECT_EQ(TspOs::semaphorePostAll(slot), 0);
  EXPECT_TRUE(testclock::waitUntil([&] { return returned == kReaders; }));
  for (auto& reader : readers) reader.join();
  for (int32_t result : results) EXPECT_EQ(result, 0);
  EXPECT_EQ(TspOs::semaphoreWaitPosted(slot, 0), 0);  // still posted for a later reader
  EXPECT_EQ(TspOs::semaphorePostAll(slot), -1);       // at its maximum
  EXPECT_EQ(TspOs::semaphoreWait(slot, 0), 0);        // a taking wait empties it
  EXPECT_EQ(TspOs::semaphoreWaitPosted(slot, 0), 1);

  EXPECT_EQ(TspOs::semaphorePostAll(5), -2);  // never opened
  EXPECT_EQ(TspOs::semaphoreWaitPosted(5, 0), -2);
  TspOs::semaphoreClose(slot);
}

TEST_F(TspOsSemaphores, AFailedOpenLeavesTheSlotFree) {
  ASSERT_EQ(TspOs::semaphoreTableInit(4, 1), 0);
  int32_t slot = -1;
  EXPECT_EQ(TspOs::semaphoreOpen(2, &slot), -1);  // two counts do not fit a maximum of 1
  EXPECT_EQ(slot, -1);
  ASSERT_EQ(TspOs::semaphoreOpen(1, &slot), 0);
  EXPECT_EQ(slot, 0);
}

TEST_F(TspOsSemaphores, OpenFailsWhenEverySlotIsClaimed) {
  ASSERT_EQ(TspOs::semaphoreTableInit(3, 1), 0);
  std::vector<int32_t> slots;
  int32_t slot;
  while (TspOs::semaphoreOpen(0, &slot) == 0) slots.push_back(slot);
  EXPECT_GE(slots.size(), 3u);
  EXPECT_EQ(TspOs::semaphoreOpen(0, &slot), -1);
  TspOs::semaphoreClose(slots[1]);
  ASSERT_EQ(TspOs::semaphoreOpen(0, &slot), 0);
  EXPECT_EQ(slot, slots[1]);
}

TEST_F(TspOsSemaphores, OpensClaimTheLowestFreeSlotWhateverWasClosedBefore) {
  ASSERT_EQ(TspOs::semaphoreTableInit(8, 1), 0);
  std::vector<int32_t> slots(6, -1);
  for (int32_t& slot : slots) ASSERT_EQ(TspOs::semaphoreOpen(0, &slot), 0);
  EXPECT_EQ(slots, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(TspOs::semaphoreClose(4), 0);
  EXPECT_EQ(TspOs::semaphoreClose(1), 0);
  int32_t slot = -1;
  for (int32_t expected : {1, 4, 6, 7}) {
    ASSERT_EQ(TspOs::semaphoreOpen(0, &slot), 0);
    EXPECT_EQ(slot, expected);
  }
  EXPECT_EQ(TspOs::semaphoreClose(0), 0);
  ASSERT_EQ(TspOs::semaphoreOpen(0, &slot), 0);
  EXPECT_EQ(slot, 0);
}

TEST_F(TspOsSemaphores, TheSharedTableGrowsWithoutDisturbingOpenSlots) {
  ASSERT_EQ(TspOs::semaphoreTableInit(4, 1), 0);
  int32_t held = -1;
  ASSERT_EQ(TspOs::semaphoreOpen(1, &held), 0);
  // A second decoder asks for a larger table and a destroy: neither touches the open slot.
  ASSERT_EQ(TspOs::semaphoreTableInit(5000, 1), 0);
  EXPECT_EQ(TspOs::semaphoreTableDestroy(), 0);
  EXPECT_EQ(TspOs::semaphoreWait(held, 0), 0);
  int32_t far = -1;
  for (int i = 0; i < 4500; ++i) ASSERT_EQ(TspOs::semaphoreOpen(0, &far), 0);
  EXPECT_GE(far, 4500);
  EXPECT_EQ(TspOs::semaphorePost(far), 0);
  EXPECT_EQ(TspOs::semaphoreWait(far, 0), 0);
}

struct JobRecord {
  std::thread::id ranOn;
  int runs = 0;
};

int recordJob(void* context) {
  auto* r = static_cast<JobRecord*>(context);
  r->ranOn = std::this_thread::get_id();
  ++r->runs;
  return 0;
}

TEST(TspOsJobs, JobsRunOnPoolThreadsAndSignalTheirHandles) {
  constexpr int kJobs = 64;
  ASSERT_TRUE(TspOs::createWorkerPool(8));
  std::vector<JobRecord> records(kJobs);
  std::vector<TspHandle> handles(kJobs, 0);
  for (int i = 0; i < kJobs; ++i)
    ASSERT_EQ(TspOs::startJob(recordJob, &records[i], &handles[i]), 0);
  ASSERT_TRUE(TspOs::createWorkerPool(8));  // a second creation keeps the pool in flight
  TspOs::destroyWorkerPool();               // and a decoder's destroy leaves it in place
  EXPECT_TRUE(TspOs::workerPoolExists());
  for (int i = 0; i < kJobs; ++i) {
    EXPECT_EQ(TspOs::waitInfinite(handles[i]), 0);
    EXPECT_EQ(TspOs::closeHandle(handles[i]), 0);
    EXPECT_EQ(records[i].runs, 1);
    EXPECT_NE(records[i].ranOn, std::this_thread::get_id());
  }
}

TEST(TspOsJobs, AJobThatCannotBeQueuedRunsOnTheCallersThread) {
  ASSERT_TRUE(TspOs::createWorkerPool(1));
  // Hold every free task node, so the pool cannot take the job.
  auto hog = std::make_unique<TspQueue<TspTask>>(tspTaskNodes());
  while (hog->push(TspTask{nullptr, nullptr, 0})) {}
  JobRecord record;
  TspHandle handle = 0;
  ASSERT_EQ(TspOs::startJob(recordJob, &record, &handle), 0);
  EXPECT_EQ(record.runs, 1);
  EXPECT_EQ(record.ranOn, std::this_thread::get_id());
  EXPECT_EQ(TspOs::waitInfinite(handle), 0);  // returns: the handle was released
  TspOs::closeHandle(handle);
  hog.reset();
}

// A queued job runs once on a pool thread and reports its own end (no handle is made).
struct EndingRecord {
  JobRecord record;
  std::atomic<int> ended{0};
};

int recordAndEnd(void* context) {
  auto* r = static_cast<EndingRecord*>(context);
  recordJob(&r->record);
  r->ended.store(1, std::memory_order_release);
  return 0;
}

TEST(TspOsJobs, QueuedJobsRunOnceOnPoolThreads) {
  constexpr int kJobs = 32;
  ASSERT_TRUE(TspOs::createWorkerPool(0));
  std::vector<EndingRecord> records(kJobs);
  for (EndingRecord& r : records) ASSERT_TRUE(TspOs::queueJob(recordAndEnd, &r));
  for (EndingRecord& r : records) {
    ASSERT_TRUE(testclock::waitUntil([&] { return r.ended.load(std::memory_order_acquire) == 1; }));
    EXPECT_EQ(r.record.runs, 1);
    EXPECT_NE(r.record.ranOn, std::this_thread::get_id());
  }
}

TEST(TspOsJobs, AJobThePoolCannotTakeIsNotQueuedAndDoesNotRun) {
  ASSERT_TRUE(TspOs::createWorkerPool(1));
  auto hog = std::make_unique<TspQueue<TspTask>>(tspTaskNodes());
  while (hog->push(TspTask{nullptr, nullptr, 0})) {}
  EndingRecord record;
  EXPECT_FALSE(TspOs::queueJob(recordAndEnd, &record));
  EXPECT_FALSE(TspOs::queueJob(nullptr, &record));
  hog.reset();
  EXPECT_EQ(record.record.runs, 0);
}

// A handle is a value of the host's handle table: once closed it names nothing, so a second
// wait returns at once and a second close frees nothing (the address handed out before made
// both touch the freed semaphore, which AddressSanitizer stops at). 0, kTspNoHandle, values
// never given out and an address passed off as a handle name nothing either.
TEST(TspOsJobs, StaleForgedAndEmptyHandlesDoNothing) {
  ASSERT_TRUE(TspOs::createWorkerPool(1));
  JobRecord record;
  TspHandle handle = kTspNoHandle;
  ASSERT_EQ(TspOs::startJob(recordJob, &record, &handle), 0);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(TspOs::waitInfinite(handle), 0);
  EXPECT_EQ(TspOs::closeHandle(handle), 0);
  EXPECT_EQ(TspOs::waitInfinite(handle), 0);
  EXPECT_EQ(TspOs::closeHandle(handle), 0);
  EXPECT_FALSE(tspSignalHandle(handle));
  for (const TspHandle other : {TspHandle{0}, kTspNoHandle, handle + 1000000,
                                reinterpret_cast<TspHandle>(&record)}) {
    EXPECT_EQ(TspOs::waitInfinite(other), 0) << other;
    EXPECT_EQ(TspOs::closeHandle(other), 0) << other;
    EXPECT_FALSE(tspSignalHandle(other)) << other;
  }
  EXPECT_EQ(record.runs, 1);
  // The next job's handle is a new value.
  TspHandle next = kTspNoHandle;
  ASSERT_EQ(TspOs::startJob(recordJob, &record, &next), 0);
  EXPECT_GT(next, handle);
  EXPECT_EQ(TspOs::waitInfinite(next), 0);
  EXPECT_EQ(TspOs::closeHandle(next), 0);
  EXPECT_EQ(record.runs, 2);
}

// A leased handle reaches its caller's semaphore while the lease lasts; closeHandle leaves it
// to its owner, and after the lease it names nothing.
TEST(TspOsJobs, ALeasedHandleNamesTheCallersSemaphoreWhileTheLeaseLasts) {
  TspSemaphore own(0, 3);
  TspHandle leased = kTspNoHandle;
  {
    const TspHandleLease lease(own);
    leased = lease.handle();
    ASSERT_GT(leased, 0);
    EXPECT_TRUE(tspSignalHandle(leased));
    EXPECT_EQ(TspOs::closeHandle(leased), 0);
    EXPECT_TRUE(tspSignalHandle(leased));
    EXPECT_EQ(TspOs::waitInfinite(leased), 0);
    EXPECT_EQ(own.count(), 1);
  }
  EXPECT_FALSE(tspSignalHandle(leased));
  EXPECT_EQ(own.count(), 1);
}

TEST(TspOsJobs, StartWithoutAPlaceForTheHandleRunsNothing) {
  JobRecord record;
  EXPECT_EQ(TspOs::startJob(recordJob, &record, nullptr), -1);
  EXPECT_EQ(record.runs, 0);
}

// Threads that open and close slots at once never get one slot twice nor lose a free one: a
// picture decoder's jobs and the caller open and close row slots beside each other.
TEST_F(TspOsSemaphores, SlotsOpenedAndClosedFromManyThreadsAreNeverHandedOutTwice) {
  ASSERT_EQ(TspOs::semaphoreTableInit(1024, 1), 0);
  std::vector<int32_t> held(300);
  for (int32_t& slot : held) ASSERT_EQ(TspOs::semaphoreOpen(0, &slot), 0);
  EXPECT_EQ(TspOs::semaphoreClose(held[7]), 0);  // a hole below the others' slots
  held.erase(held.begin() + 7);
  // Four threads each hold up to 100 slots at a time beside the 299 held throughout.
  std::atomic<int32_t> owner[1024] = {};
  for (int32_t slot : held) owner[slot] = -1;
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 1; t <= 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<int32_t> mine;
      for (int round = 0; round < 2000; ++round) {
        if (mine.size() < 100 && (round % 3 != 2 || mine.empty())) {
          int32_t s = -1;
          if (TspOs::semaphoreOpen(0, &s) != 0 || s < 0 || s >= 1024) {
            failed = true;
            continue;
          }
          if (owner[s].exchange(t) != 0) failed = true;
          mine.push_back(s);
        } else {
          const size_t at = size_t(round) % mine.size();
          const int32_t s = mine[at];
          mine.erase(mine.begin() + long(at));
          if (owner[s].exchange(0) != t || TspOs::semaphoreClose(s) != 0) failed = true;
        }
      }
      for (int32_t s : mine) {
        owner[s] = 0;
        TspOs::semaphoreClose(s);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(failed.load());
  // Everything the threads held is free again: 725 more opens fill the table exactly, none of
  // them a slot held throughout.
  int32_t slot = -1, opened = 0;
  while (TspOs::semaphoreOpen(0, &slot) == 0) {
    EXPECT_NE(owner[slot].load(), -1) << slot;
    ++opened;
  }
  EXPECT_EQ(opened, 1024 - 299);
}

}  // namespace
