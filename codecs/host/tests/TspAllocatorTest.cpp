#include "host/TspAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

TEST(TspAllocator, SizeClassBoundaries) {
  const struct {
    size_t size;
    int sizeClass;
  } cases[] = {{0, 1},     {1, 1},      {512, 1},    {513, 2},    {16384, 2},
               {16385, 3}, {131072, 3}, {131073, 4}, {524288, 4}, {524289, 0}};
  TspAllocator allocator;
  for (const auto& c : cases) {
    EXPECT_EQ(TspAllocator::sizeClassFor(c.size == 0 ? 1 : c.size), c.sizeClass) << c.size;
    void* block = allocator.allocate(c.size);
    ASSERT_NE(block, nullptr) << c.size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    EXPECT_EQ(allocator.classHolding(block), c.sizeClass) << c.size;
    std::memset(block, 0x5A, c.size);
    allocator.release(block);  // a system block goes back to the system
  }
}

TEST(TspAllocator, ChunkSizesFollowTheClassTable) {
  const size_t expected[] = {524816, 4931600, 4063248, 11010064};
  TspAllocator allocator;
  for (int c = 1; c <= 4; ++c) {
    allocator.release(allocator.allocate(TspAllocator::kClasses[c - 1].blockSize));
    ASSERT_NE(allocator.pool(c), nullptr);
    EXPECT_EQ(allocator.pool(c)->chunkBytes(), expected[c - 1]);
  }
}

TEST(TspAllocator, OneChunkHoldsTheClassBlockCountThenASecondChunkGrows) {
  for (int c : {1, 4}) {
    TspAllocator allocator;
    const auto& sizeClass = TspAllocator::kClasses[c - 1];
    std::vector<void*> blocks;
    for (uint32_t i = 0; i < sizeClass.blocksPerChunk; ++i)
      blocks.push_back(allocator.allocate(sizeClass.blockSize));
    EXPECT_EQ(allocator.pool(c)->chunkCount(), 1);
    blocks.push_back(
        allocator.allocate(1 + (c == 1 ? 0 : TspAllocator::kClasses[c - 2].blockSize)));
    EXPECT_EQ(allocator.pool(c)->chunkCount(), 2);
    EXPECT_EQ(allocator.pool(c)->inUse(), int32_t(sizeClass.blocksPerChunk + 1));
    for (void* b : blocks) allocator.release(b);
    EXPECT_EQ(allocator.pool(c)->inUse(), 0);
  }
}

TEST(TspAllocator, BlocksComeBackLastFreedFirst) {
  TspAllocator allocator;
  void* a = allocator.allocate(100);
  void* b = allocator.allocate(200);
  void* c = allocator.allocate(300);
  allocator.release(a);
  allocator.release(c);
  EXPECT_EQ(allocator.allocate(10), c);
  EXPECT_EQ(allocator.allocate(10), a);
  EXPECT_NE(allocator.allocate(10), b);
}

TEST(TspAllocator, ReleasingNullOrASystemBlockLeavesThePoolsAlone) {
  TspAllocator allocator;
  void* small = allocator.allocate(64);
  void* large = allocator.allocate(3 << 20);
  EXPECT_EQ(allocator.classHolding(large), 0);
  allocator.release(nullptr);
  allocator.release(large);
  EXPECT_EQ(allocator.pool(1)->inUse(), 1);
  allocator.release(small);
}

TEST(TspAllocator, UnloadKeepsPoolsThatStillHaveBlocksOut) {
  TspAllocator allocator;
  void* kept = allocator.allocate(20000);
  allocator.release(allocator.allocate(10));
  allocator.unload();
  EXPECT_EQ(allocator.pool(1), nullptr);
  ASSERT_NE(allocator.pool(3), nullptr);
  allocator.release(kept);
  allocator.unload();
  EXPECT_EQ(allocator.pool(3), nullptr);
}

TEST(TspAllocator, ConcurrentAllocationsNeverShareABlock) {
  TspAllocator allocator;
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      std::vector<std::pair<uint8_t*, size_t>> mine;
      for (int i = 0; i < 3000; ++i) {
        if (mine.size() > 20 || (!mine.empty() && random() % 3 == 0)) {
          auto [p, n] = mine[random() % mine.size()];
          for (size_t k = 0; k < n; ++k)
            if (p[k] != uint8_t(t)) overlap = true;
          allocator.release(p);
          mine.erase(std::find(mine.begin(), mine.end(), std::make_pair(p, n)));
        } else {
          const size_t n = 1 + random() % (random() % 4 == 0 ? 40000 : 600);
          auto* p = static_cast<uint8_t*>(allocator.allocate(n));
          ASSERT_NE(p, nullptr);
          std::memset(p, t, n);
          mine.emplace_back(p, n);
        }
      }
      for (auto [p, n] : mine) allocator.release(p);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(allocator.pool(1)->inUse() + allocator.pool(2)->inUse() + allocator.pool(3)->inUse(),
            0);
}

TEST(TspAllocatorDeathTest, ABlockReleasedTwiceStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TspAllocator allocator;
        void* block = allocator.allocate(32);
        allocator.release(block);
        allocator.release(block);
      },
      "");
}

}  // namespace
