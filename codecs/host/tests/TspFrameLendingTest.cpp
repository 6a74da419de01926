#include "host/TspFrameLending.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "common/TspAllocationProbe.h"
#include "host/TspOs.h"

namespace {

TEST(TspFrameLending, BlocksAreAlignedAndUsableWhole) {
  for (size_t alignment : {size_t(0), size_t(1), size_t(16), size_t(64), size_t(128),
                           size_t(4096)}) {
    void* block = tspSharedBlockAlloc(1000, alignment);
    ASSERT_NE(block, nullptr) << alignment;
    if (alignment > 1) EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
    std::memset(block, 0xA5, 1000);
    EXPECT_FALSE(tspBlockLent(block));
    tspSharedBlockRelease(block);
  }
}

// The last reference, whoever holds it, shelves the block while another block is in use (a
// decoder's other store): the next request of its size and alignment takes it back without an
// allocation, and emptying the shelf frees it.
TEST(TspFrameLending, TheLastReferenceShelvesTheBlockForTheNextOfItsSize) {
  tspSharedBlocksEmptyShelf();
  TspAllocationProbe probe;
  void* inUse = tspSharedBlockAlloc(64, 16);
  void* block = tspSharedBlockAlloc(4096, 16);
  ASSERT_NE(block, nullptr);
  tspSharedBlockRetain(block);
  EXPECT_TRUE(tspBlockLent(block));
  tspSharedBlockRelease(block);  // the owner lets go first: the reader's reference keeps it
  EXPECT_FALSE(tspBlockLent(block));
  EXPECT_EQ(tspSharedBlocksShelved(), 0);
  static_cast<uint8_t*>(block)[4095] = 1;
  std::thread reader([block] { tspSharedBlockRelease(block); });
  reader.join();
  EXPECT_EQ(probe.frees(), 0);
  EXPECT_EQ(tspSharedBlocksShelved(), 1);
  bool fromShelf = true;
  void* other = tspSharedBlockAlloc(4096, 32, &fromShelf);  // another alignment: a new block
  EXPECT_FALSE(fromShelf);
  void* again = tspSharedBlockAlloc(4096, 16, &fromShelf);
  EXPECT_EQ(again, block);
  EXPECT_TRUE(fromShelf);
  EXPECT_EQ(static_cast<uint8_t*>(again)[4095], 1);  // as its last holder left it
  EXPECT_FALSE(tspBlockLent(again));
  EXPECT_EQ(probe.allocations(), 3);
  tspSharedBlockRelease(again);
  tspSharedBlockRelease(other);
  EXPECT_EQ(tspSharedBlocksShelved(), 2);
  tspSharedBlocksEmptyShelf();
  EXPECT_EQ(tspSharedBlocksShelved(), 0);
  EXPECT_EQ(probe.frees(), 2);
  tspSharedBlockRelease(inUse);
  EXPECT_EQ(probe.frees(), 3);
}

// A full shelf frees its oldest block for the newest.
TEST(TspFrameLending, AFullShelfFreesItsOldestBlock) {
  tspSharedBlocksEmptyShelf();
  TspAllocationProbe probe;
  void* inUse = tspSharedBlockAlloc(64, 16);
  std::vector<void*> blocks;
  for (size_t size = 100; size < 106; ++size) blocks.push_back(tspSharedBlockAlloc(size, 16));
  for (void* b : blocks) tspSharedBlockRelease(b);
  EXPECT_EQ(probe.frees(), 2);  // six released onto a shelf of four
  EXPECT_EQ(tspSharedBlocksShelved(), 4);
  EXPECT_EQ(tspSharedBlockAlloc(105, 16), blocks[5]);
  EXPECT_EQ(probe.allocations(), 7);
  tspSharedBlockRelease(blocks[5]);
  tspSharedBlocksEmptyShelf();
  EXPECT_EQ(probe.frees(), 6);
  tspSharedBlockRelease(inUse);
}

// The shelf serves blocks in use only. A decoder's last stores go while a reader still holds
// one of them: the shelf keeps the others until the reader lets go of the last block in use,
// and then everything is freed, the reader's block too.
TEST(TspFrameLending, TheShelfEmptiesWhenTheLastBlockInUseGoes) {
  tspSharedBlocksEmptyShelf();
  TspAllocationProbe probe;
  void* stores[3] = {tspSharedBlockAlloc(4096, 16), tspSharedBlockAlloc(4096, 16),
                     tspSharedBlockAlloc(4096, 16)};
  tspSharedBlockRetain(stores[1]);  // lent to a reader
  for (void* store : stores) tspSharedBlockRelease(store);  // the decoder is destroyed
  EXPECT_EQ(tspSharedBlocksShelved(), 2);
  EXPECT_EQ(probe.frees(), 0);
  std::thread reader([&stores] { tspSharedBlockRelease(stores[1]); });
  reader.join();
  EXPECT_EQ(tspSharedBlocksShelved(), 0);
  EXPECT_EQ(probe.frees(), 3);
  // Without a reader the decoder's last store frees the shelf at once.
  void* store = tspSharedBlockAlloc(4096, 16);
  void* another = tspSharedBlockAlloc(4096, 16);
  tspSharedBlockRelease(another);
  EXPECT_EQ(tspSharedBlocksShelved(), 1);
  tspSharedBlockRelease(store);
  EXPECT_EQ(tspSharedBlocksShelved(), 0);
  EXPECT_EQ(probe.frees(), 5);
  EXPECT_EQ(probe.allocations(), 5);
}

// The host's unload frees what waits on the shelf, before the allocator lets its pools go.
TEST(TspFrameLending, TheHostsShutdownFreesTheShelf) {
  tspSharedBlocksEmptyShelf();
  TspAllocationProbe probe;
  void* inUse = tspSharedBlockAlloc(64, 16);
  tspSharedBlockRelease(tspSharedBlockAlloc(4096, 16));
  EXPECT_EQ(tspSharedBlocksShelved(), 1);
  TspOs::shutdown();
  EXPECT_EQ(tspSharedBlocksShelved(), 0);
  EXPECT_EQ(probe.frees(), 1);
  tspSharedBlockRelease(inUse);
  EXPECT_EQ(probe.frees(), 2);
}

TEST(TspFrameLending, ARefusedAllocationGivesNull) {
  tspSharedBlocksEmptyShelf();
  TspAllocationProbe probe(0);
  EXPECT_EQ(tspSharedBlockAlloc(64, 16), nullptr);
  tspSharedBlockRelease(nullptr);
  EXPECT_FALSE(tspBlockLent(nullptr));
}

TEST(TspFrameLending, TheLimitCountsLoansAndTheirReturnFromManyThreads) {
  auto limit = std::make_shared<TspLendLimit>(3);
  tspSharedBlocksEmptyShelf();
  TspAllocationProbe probe;
  std::vector<TspLentPicture> loans;
  for (int i = 0; i < 4; ++i) {
    if (!limit->take()) break;
    TspLentPicture loan;
    loan.block = tspSharedBlockAlloc(256, 16);
    loan.limit = limit;
    loans.push_back(std::move(loan));
  }
  EXPECT_EQ(loans.size(), 3u);
  EXPECT_EQ(limit->out(), 3);
  EXPECT_FALSE(limit->take());
  std::vector<std::thread> readers;
  for (TspLentPicture& loan : loans) readers.emplace_back([&loan] { tspGiveBack(loan); });
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(limit->out(), 0);
  tspSharedBlocksEmptyShelf();
  EXPECT_EQ(probe.frees(), 3);
  for (const TspLentPicture& loan : loans) EXPECT_EQ(loan.block, nullptr);
  TspLentPicture empty;
  tspGiveBack(empty);  // nothing lent: nothing given back
  EXPECT_EQ(limit->out(), 0);
  EXPECT_TRUE(limit->take());
  limit->giveBack();
}

// A loan that ends, or that another loan replaces, gives its block and its place back.
TEST(TspFrameLending, ALoanEndingOrReplacedGivesItselfBack) {
  auto limit = std::make_shared<TspLendLimit>(2);
  tspSharedBlocksEmptyShelf();
  TspAllocationProbe probe;
  auto lend = [&] {
    TspLentPicture loan;
    EXPECT_TRUE(limit->take());
    loan.block = tspSharedBlockAlloc(64, 16);
    loan.limit = limit;
    return loan;
  };
  {
    TspLentPicture first = lend();
    TspLentPicture moved = std::move(first);
    EXPECT_EQ(first.block, nullptr);
    EXPECT_EQ(limit->out(), 1);
    moved = lend();  // the first loan is given back before the second takes its place
    EXPECT_EQ(limit->out(), 1);
    EXPECT_EQ(probe.allocations(), 2);
  }
  EXPECT_EQ(limit->out(), 0);
  tspSharedBlocksEmptyShelf();
  EXPECT_EQ(probe.frees(), 2);
}

}  // namespace
