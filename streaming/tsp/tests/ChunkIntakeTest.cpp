#include "tsp/ChunkIntake.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "tsp/TspScatterArena.h"

namespace {

using orbel::tsp::ChunkIntake;

TEST(ChunkIntake, CopiesEachUnitIntoAFreshBlock) {
  TspScatterArena arena(TspScatterArena::Limits{});
  ChunkIntake intake(arena);
  std::vector<uint8_t> unit(1000);
  std::iota(unit.begin(), unit.end(), 0);
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(intake.takeChunk(unit.data(), 1000, &data, &size), 0);
    EXPECT_EQ(size, 1000u);
    EXPECT_TRUE(std::equal(unit.begin(), unit.end(), data));
    EXPECT_NE(data, unit.data());
    EXPECT_EQ(arena.live(), 1);  // the previous chunk's block went back
  }
  intake.discard();
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(data[999], 0);
  ASSERT_EQ(intake.takeChunk(unit.data(), 0, &data, &size), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(arena.live(), 0);
}

TEST(ChunkIntake, AUnitLargerThanTheBlockIsTakenInWholePacketPieces) {
  TspScatterArena arena(TspScatterArena::Limits{});
  ChunkIntake intake(arena);
  std::vector<uint8_t> unit(188 * 2500);
  for (size_t i = 0; i < unit.size(); ++i) unit[i] = uint8_t(i * 7 + i / 188);
  size_t at = 0;
  int pieces = 0;
  while (at < unit.size()) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(intake.takeChunk(unit.data() + at, uint32_t(unit.size() - at), &data, &size), 0);
    ASSERT_LE(size, ChunkIntake::kCapacity);
    EXPECT_EQ(size % 188, 0u);
    EXPECT_TRUE(std::equal(data, data + size, unit.begin() + at));
    at += size;
    ++pieces;
  }
  EXPECT_EQ(at, unit.size());
  EXPECT_EQ(pieces, 3);
}

TEST(ChunkIntake, CarriedBytesLeadTheNextChunkOnceAndFitTheBlock) {
  TspScatterArena arena(TspScatterArena::Limits{});
  ChunkIntake intake(arena);
  const uint8_t start[3] = {0x47, 1, 2};
  intake.carry(start, 3);
  EXPECT_EQ(intake.carried(), 3u);
  std::vector<uint8_t> unit(ChunkIntake::kCapacity + 500, 9);
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(intake.takeChunk(unit.data(), uint32_t(unit.size()), &data, &size), 0);
  EXPECT_EQ(size, ChunkIntake::kLargestTake - 3);  // taken from the unit
  EXPECT_EQ(intake.length(), ChunkIntake::kLargestTake);  // with the carried bytes before them
  EXPECT_TRUE(std::equal(start, start + 3, data));
  EXPECT_EQ(data[3], 9);
  EXPECT_EQ(intake.carried(), 0u);  // once
  ASSERT_EQ(intake.takeChunk(unit.data(), 10, &data, &size), 0);
  EXPECT_EQ(intake.length(), 10u);
  // A discard forgets them, as does a carry of nothing; more than a packet less a byte is
  // never kept.
  intake.carry(start, 3);
  intake.discard();
  EXPECT_EQ(intake.carried(), 0u);
  intake.carry(start, 3);
  intake.carry(nullptr, 0);
  EXPECT_EQ(intake.carried(), 0u);
  intake.carry(unit.data(), 188);
  EXPECT_EQ(intake.carried(), 0u);
}

TEST(ChunkIntake, WithoutABlockFromTheArenaNothingIsTaken) {
  TspScatterArena arena(TspScatterArena::Limits{300000, 3, 1000, 2});
  void* hold[2] = {arena.allocate(1), arena.allocate(1)};
  ChunkIntake intake(arena);
  const uint8_t unit[10] = {1};
  const uint8_t* data = unit;
  uint32_t size = 5;
  EXPECT_EQ(intake.takeChunk(unit, 10, &data, &size), -1);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  for (void* p : hold) arena.release(p);
}

}  // namespace
