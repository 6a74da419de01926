#include "tsp/TspScatterArena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(TspScatterArena, RefusesEmptyAndOversizedRequests) {
  TspScatterArena& arena = TspScatterArena::shared();
  ASSERT_TRUE(arena.reserved());
  EXPECT_EQ(arena.largestRequest(), 500000u);
  const int32_t live = arena.live();
  EXPECT_EQ(arena.allocate(0), nullptr);
  EXPECT_EQ(arena.allocate(500001), nullptr);
  EXPECT_EQ(arena.live(), live);
}

TEST(TspScatterArena, SeventyBlocksInSeparateChunksThenNoMore) {
  TspScatterArena arena(TspScatterArena::Limits{});
  const size_t chunk = arena.limits().chunkSize;
  std::vector<void*> blocks;
  std::set<int32_t> chunks;
  for (int i = 0; i < 70; ++i) {
    auto* p = static_cast<uint8_t*>(arena.allocate(500000));
    ASSERT_NE(p, nullptr);
    const int32_t c = arena.chunkOf(p);
    EXPECT_TRUE(chunks.insert(c).second) << "two blocks in chunk " << c;
    // Even at the largest offset a largest block ends inside its own chunk.
    EXPECT_LE(arena.chunkOf(p + 499999), c);
    EXPECT_EQ(arena.chunkOf(p + 499999), c);
    std::memset(p, i, 500000);
    blocks.push_back(p);
  }
  EXPECT_EQ(arena.allocate(1), nullptr);
  EXPECT_EQ(arena.live(), 70);
  for (void* p : blocks) EXPECT_TRUE(arena.release(p));
  EXPECT_EQ(arena.live(), 0);
  (void)chunk;
}

TEST(TspScatterArena, ASecondReleaseOrAForeignPointerChangesNothing) {
  TspScatterArena arena(TspScatterArena::Limits{1000, 4, 100, 3});
  void* a = arena.allocate(900);
  void* b = arena.allocate(900);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(arena.allocate(901), nullptr);
  EXPECT_TRUE(arena.release(a));
  EXPECT_FALSE(arena.release(a));
  int local = 0;
  EXPECT_FALSE(arena.release(&local));
  EXPECT_EQ(arena.live(), 1);
  EXPECT_TRUE(arena.release(b));
}

TEST(TspScatterArena, LimitsThatLeaveNoFreeChunkAreRefused) {
  TspScatterArena arena(TspScatterArena::Limits{1000, 4, 100, 4});
  EXPECT_FALSE(arena.reserved());
  EXPECT_EQ(arena.allocate(10), nullptr);
}

TEST(TspScatterArena, ThreadsAllocateAndReleaseConcurrently) {
  TspScatterArena arena(TspScatterArena::Limits{4096, 16, 1024, 12});
  std::vector<std::thread> threads;
  std::atomic<bool> clash{false};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        auto* p = static_cast<uint8_t*>(arena.allocate(3000));
        if (!p) continue;  // the live limit: other threads hold the rest
        std::memset(p, t, 3000);
        for (int k = 0; k < 3000; k += 500)
          if (p[k] != t) clash = true;
        arena.release(p);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(clash);
  EXPECT_EQ(arena.live(), 0);
}

}  // namespace
