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
