#include "common/TspBufferPool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(TspBufferPool, SameSizeRequestsAreServedFromTheChunksThereAre) {
  auto pool = TspBufferPool::create(1000, 5);
  ASSERT_TRUE(pool);
  std::vector<void*> blocks;
  for (int i = 0; i < 5; ++i) blocks.push_back(pool->allocate(1000));
  EXPECT_EQ(pool->chunkCount(), 1u);
  blocks.push_back(pool->allocate(1000));
  EXPECT_EQ(pool->chunkCount(), 2u);
  for (void* b : blocks) EXPECT_TRUE(freeBufferBlock(b));
  // Chunks of the current size stay when all their blocks are back.
  EXPECT_EQ(pool->chunkCount(), 2u);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(pool->free(pool->allocate(1000)));
  EXPECT_EQ(pool->chunkCount(), 2u);
}

TEST(TspBufferPool, AnOutdatedChunkRetiresWithItsLastBlock) {
  auto pool = TspBufferPool::create(1000, 3);
  void* old1 = pool->allocate(1000);
  void* old2 = pool->allocate(1000);
  std::memset(old1, 1, 1000);
  // A new frame size: the old chunk still has blocks downstream.
  void* fresh = pool->allocate(2000);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(pool->chunkCount(), 2u);
  EXPECT_TRUE(freeBufferBlock(old1));
  EXPECT_EQ(pool->chunkCount(), 2u);
  EXPECT_TRUE(freeBufferBlock(old2));
  EXPECT_EQ(pool->chunkCount(), 1u);
  EXPECT_TRUE(pool->free(fresh));
  EXPECT_EQ(pool->chunkCount(), 1u);
}

TEST(TspBufferPool, ALargerRequestGetsANewChunkDespiteFreeSmallBlocks) {
  auto pool = TspBufferPool::create(100, 4);
  void* small = pool->allocate(100);
  void* big = pool->allocate(5000);
  ASSERT_NE(big, nullptr);
  std::memset(big, 7, 5000);
  EXPECT_EQ(pool->chunkCount(), 2u);  // three 100-byte blocks are free, none is big enough
  EXPECT_TRUE(pool->free(big));
  EXPECT_TRUE(pool->free(small));
  EXPECT_EQ(pool->chunkCount(), 1u);
}

TEST(TspBufferPool, ASmallerRequestReusesALargerBlock) {
  auto pool = TspBufferPool::create(1000, 2);
  void* held = pool->allocate(1000);
  void* smaller = pool->allocate(600);
  EXPECT_EQ(pool->chunkCount(), 1u);
  EXPECT_TRUE(pool->free(held));
  EXPECT_TRUE(pool->free(smaller));
  EXPECT_EQ(pool->chunkCount(), 0u);  // outdated and all free
}

TEST(TspBufferPool, AChunkNeverHoldsMoreThan64Blocks) {
  auto pool = TspBufferPool::create(16, 100);
  EXPECT_EQ(pool->blocksPerChunk(), 64);
  std::vector<void*> blocks;
  for (int i = 0; i < 65; ++i) blocks.push_back(pool->allocate(16));
  EXPECT_EQ(pool->chunkCount(), 2u);
  for (void* b : blocks) pool->free(b);
}

TEST(TspBufferPool, FreeOfUnknownAddressesFindsNoOwner) {
  EXPECT_FALSE(freeBufferBlock(nullptr));
  int local = 0;
  EXPECT_FALSE(freeBufferBlock(&local));
  auto pool = TspBufferPool::create(64, 2);
  auto* block = static_cast<uint8_t*>(pool->allocate(64));
  EXPECT_FALSE(freeBufferBlock(block + 1));  // not a block start
  EXPECT_TRUE(freeBufferBlock(block));
  EXPECT_FALSE(freeBufferBlock(block));  // not out any more
  pool.reset();
  EXPECT_FALSE(freeBufferBlock(block));  // its pool is gone
}

TEST(TspBufferPool, BlocksComeBackFromOtherThreadsWhileSizesChange) {
  auto pool = TspBufferPool::create(500, 5);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const uint32_t size = 500 + 100 * ((i / 200 + t) % 3);
        auto* p = static_cast<uint8_t*>(pool->allocate(size));
        ASSERT_NE(p, nullptr);
        std::memset(p, t, size);
        ASSERT_TRUE(freeBufferBlock(p));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(pool->chunkCount(), 12u);
}

// The overlay's picture pool: chunks of 16 blocks of the first picture's size.
TEST(TspBufferPool, SixteenBlockChunksGrowFollowTheSizeAndTakeBlocksBackOnce) {
  auto pool = TspBufferPool::create(4096, 16);
  std::vector<void*> held;
  for (int i = 0; i < 16; ++i) held.push_back(pool->allocate(4096));
  EXPECT_EQ(1u, pool->chunkCount());
  held.push_back(pool->allocate(4096));  // all sixteen in use: a second chunk of sixteen
  EXPECT_EQ(2u, pool->chunkCount());
  for (int i = 0; i < 15; ++i) held.push_back(pool->allocate(4096));
  EXPECT_EQ(2u, pool->chunkCount());
  // A larger picture: a chunk of its size; the idle chunks of the old size are freed when
  // the size changes, the busy ones when their last block comes back.
  for (size_t i = 16; i < held.size(); ++i) EXPECT_TRUE(freeBufferBlock(held[i]));
  held.resize(16);
  void* large = pool->allocate(8192);
  EXPECT_EQ(2u, pool->chunkCount());  // the idle second chunk went, the first is busy
  EXPECT_EQ(8192u, pool->currentBlockSize());
  for (void* block : held) EXPECT_TRUE(freeBufferBlock(block));
  EXPECT_EQ(1u, pool->chunkCount());
  // A block given back twice changes nothing the second time.
  EXPECT_TRUE(freeBufferBlock(large));
  EXPECT_FALSE(freeBufferBlock(large));
  EXPECT_FALSE(pool->free(large));
  void* again = pool->allocate(8192);
  EXPECT_EQ(large, again);  // the first flag is free again, once
  EXPECT_NE(again, pool->allocate(8192));
}

TEST(TspBufferPool, TheLastReferenceMayGoInsideTheFreeFunction) {
  auto pool = TspBufferPool::create(64, 2);
  void* block = pool->allocate(64);
  std::weak_ptr<TspBufferPool> watch = pool;
  std::thread other([p = std::move(pool)]() mutable { p.reset(); });
  EXPECT_TRUE(freeBufferBlock(block) || watch.expired());
  other.join();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
