// The kernel-check harness on small members made to agree, to differ and to misbehave: what it
// compares, what it skips, what it counts and how it reports a difference.

#include "codectest/KernelCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using kernelcheck::Outcome;

// A kernel that writes four bytes, and its exerciser: one 4-byte output, compared.
using FillSig = void(uint8_t*);

void zeroFour(uint8_t* p) { std::memset(p, 0, 4); }
void alsoZeroFour(uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 0; }
void lastByteOff(uint8_t* p) { std::memset(p, 0, 3), p[3] = 1; }

kernelcheck::Exerciser<FillSig> fourBytes(int trials = 4, bool compared = true) {
  return {trials, [compared](kernelcheck::Arena& arena) -> kernelcheck::Exerciser<FillSig>::Call {
            kernelcheck::Area& out = arena.buffer("out", 4);
            out.fill(kernelcheck::Fill::Random, arena.rng());
            out.setRole(0, 0, 1, 4,
                        compared ? kernelcheck::Role::Compared : kernelcheck::Role::Scratch);
            uint8_t* p = out.origin();
            return [p](const auto& k) { k(p); };
          }};
}

// A level-major table of one slot and three levels.
Outcome checkTable(FillSig* plain, FillSig* level1, FillSig* level2,
                   const kernelcheck::Exerciser<FillSig>& exerciser) {
  FillSig* const table[3] = {plain, level1, level2};
  return kernelcheck::checkLevels<FillSig>("fill", table, 3, 1,
                                           [&exerciser](int) { return exerciser; });
}

TEST(KernelCheck, EqualMembersPassAndAnyDifferenceFails) {
  auto zero = [](uint8_t* p) { std::memset(p, 0, 4); };
  auto alsoZero = [](uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 0; };
  auto lastOff = [](uint8_t* p) { std::memset(p, 0, 3), p[3] = 1; };
  const Outcome same = kernelcheck::check<FillSig>({"fill", 1}, zero, alsoZero, fourBytes());
  EXPECT_TRUE(same.passed) << same.report;
  EXPECT_EQ(same.comparisons, 1);
  EXPECT_EQ(same.trials, 4);
  const Outcome outcome = kernelcheck::check<FillSig>({"fill", 1}, zero, lastOff, fourBytes());
  EXPECT_FALSE(outcome.passed);
  EXPECT_EQ(outcome.comparisons, 1);
  EXPECT_NE(outcome.report.find("area 'out' byte 3 (row 0, column 3): expected 0x00, got 0x01"),
            std::string::npos)
      << outcome.report;
}

TEST(KernelCheck, ASimdSlotThatHoldsTheReferenceIsSkippedWithNoComparison) {
  const Outcome one = kernelcheck::check<FillSig>({"fill", 1}, zeroFour, zeroFour, fourBytes());
  EXPECT_TRUE(one.passed) << one.report;
  EXPECT_EQ(one.comparisons, 0);
  EXPECT_EQ(one.skipped, 1);

  const Outcome table = checkTable(zeroFour, zeroFour, zeroFour, fourBytes());
  EXPECT_TRUE(table.passed) << table.report;
  EXPECT_EQ(table.comparisons, 0);
  EXPECT_EQ(table.trials, 0);
  EXPECT_EQ(table.skipped, 2);
  EXPECT_EQ(table.summary(), "0 comparisons in 0 trials, 2 skipped (member is its reference)");

  // A skipped member is not even run: trials that compare nothing, which fail any member they
  // run, leave it as it is.
  const Outcome notRun = checkTable(zeroFour, zeroFour, zeroFour, fourBytes(4, false));
  EXPECT_TRUE(notRun.passed) << notRun.report;
  EXPECT_EQ(notRun.skipped, 2);

  // A table of both kinds counts each.
  const Outcome mixed = checkTable(zeroFour, alsoZeroFour, zeroFour, fourBytes());
  EXPECT_TRUE(mixed.passed) << mixed.report;
  EXPECT_EQ(mixed.comparisons, 1);
  EXPECT_EQ(mixed.trials, 4);
  EXPECT_EQ(mixed.skipped, 1);
}

TEST(KernelCheck, AFamilyWithSimdMembersThatComparesNothingFails) {
  struct Case {
    const char* what;
    kernelcheck::Exerciser<FillSig> exerciser;
  };
  const Case cases[] = {{"no trial", fourBytes(0)}, {"no compared byte", fourBytes(4, false)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome table = checkTable(zeroFour, alsoZeroFour, zeroFour, c.exerciser);
    EXPECT_FALSE(table.passed);
    EXPECT_EQ(table.comparisons, 0);
    EXPECT_EQ(table.skipped, 1);
    EXPECT_NE(table.report.find("fill[1] at level 1: made no comparison"), std::string::npos)
        << table.report;
    const Outcome family = kernelcheck::checkFamily<FillSig>("fill", {zeroFour, alsoZeroFour},
                                                             [&c](int) { return c.exerciser; });
    EXPECT_FALSE(family.passed);
    EXPECT_EQ(family.comparisons, 0);
    EXPECT_NE(family.report.find("fill at level 1: made no comparison"), std::string::npos)
        << family.report;
  }
}

TEST(KernelCheck, ABrokenMemberIsCaughtWithSlotLevelAndFirstDifferingByte) {
  const Outcome table = checkTable(zeroFour, zeroFour, lastByteOff, fourBytes());
  EXPECT_FALSE(table.passed);
  EXPECT_EQ(table.comparisons, 1);
  EXPECT_EQ(table.skipped, 1);
  EXPECT_NE(table.report.find("fill[2] at level 2: first differing byte: area 'out' byte 3 (row 0, "
                              "column 3): expected 0x00, got 0x01 [trial 1 of 4"),
            std::string::npos)
      << table.report;
  EXPECT_EQ(table.report.find('\n'), std::string::npos) << table.report;
}

TEST(KernelCheck, AFamilyLeavesOutTheLevelsWithoutAMember) {
  const Outcome family = kernelcheck::checkFamily<FillSig>(
      "fill", {zeroFour, nullptr, alsoZeroFour, zeroFour}, [](int) { return fourBytes(); });
  EXPECT_TRUE(family.passed) << family.report;
  EXPECT_EQ(family.comparisons, 1);
  EXPECT_EQ(family.skipped, 1);
  // A table slot without a member is a fault: the decoder would call it.
  const Outcome table = checkTable(zeroFour, nullptr, zeroFour, fourBytes());
  EXPECT_FALSE(table.passed);
  EXPECT_NE(table.report.find("fill[1] at level 1: holds no member"), std::string::npos)
      << table.report;
}

TEST(KernelCheck, OutcomesAddUp) {
  Outcome all;
  all.add(checkTable(zeroFour, alsoZeroFour, zeroFour, fourBytes()));
  all.add(checkTable(zeroFour, lastByteOff, lastByteOff, fourBytes(3)));
  EXPECT_FALSE(all.passed);
  EXPECT_EQ(all.comparisons, 3);
  EXPECT_EQ(all.trials, 4 + 1 + 1);  // each broken member fails in its first trial
  EXPECT_EQ(all.skipped, 1);
  EXPECT_EQ(std::count(all.report.begin(), all.report.end(), '\n'), 1) << all.report;
}

TEST(KernelCheck, TheArenaTellsTheExerciserItsTrial) {
  std::vector<int> seen;
  kernelcheck::Exerciser<FillSig> walking{
      3, [&seen](kernelcheck::Arena& arena) -> kernelcheck::Exerciser<FillSig>::Call {
        seen.push_back(arena.trial());
        kernelcheck::Area& out = arena.buffer("out", 4);
        out.compare(1, 4);
        uint8_t* p = out.origin();
        return [p](const auto& k) { k(p); };
      }};
  EXPECT_TRUE(kernelcheck::check<FillSig>({"fill", 1}, zeroFour, alsoZeroFour, walking).passed);
  EXPECT_EQ(seen, (std::vector<int>{0, 0, 1, 1, 2, 2}));
}

TEST(KernelCheckDeathTest, AWriteIntoTheGuardBytesIsCaught) {
  auto zero = [](uint8_t* p) { std::memset(p, 0, 4); };
  auto overrun = [](uint8_t* p) { std::memset(p, 0, 5); };
#ifdef KERNELCHECK_ASAN
  // The guards are poisoned: the sanitizer stops the stray write itself.
  EXPECT_DEATH(kernelcheck::check<FillSig>({"fill", 1}, zero, overrun, fourBytes()),
               "AddressSanitizer");
#else
  const Outcome outcome = kernelcheck::check<FillSig>({"fill", 1}, zero, overrun, fourBytes());
  EXPECT_NE(outcome.report.find("wrote outside its area: area 'out' byte 4"), std::string::npos)
      << outcome.report;
#endif
}

TEST(KernelCheckDeathTest, AGuardedBufferCatchesAnAccessOutsideIt) {
  kernelcheck::GuardedBuffer buffer(24, {16, 8});
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % 16, 8u);
  EXPECT_EQ(buffer.bytes(), std::vector<uint8_t>(24, 0));
  EXPECT_TRUE(buffer.guardsIntact());
#ifdef KERNELCHECK_ASAN
  volatile uint8_t* p = buffer.data();
  EXPECT_DEATH(p[24] = 1, "AddressSanitizer");
  EXPECT_DEATH((void)p[-8], "AddressSanitizer");
#else
  uint8_t* p = buffer.data();
  p[24] ^= 1;
  EXPECT_EQ(buffer.changedGuard().value_or(0), 24);
  p[24] ^= 1;
  p[-3] ^= 1;
  EXPECT_EQ(buffer.changedGuard().value_or(0), -3);
  p[-3] ^= 1;
  EXPECT_TRUE(buffer.guardsIntact());
#endif
}

TEST(KernelCheck, RefusesAnExerciserThatIsNotRepeatable) {
  int calls = 0;
  kernelcheck::Exerciser<FillSig> drifting{
      1, [&calls](kernelcheck::Arena& arena) -> kernelcheck::Exerciser<FillSig>::Call {
        kernelcheck::Area& out = arena.buffer("out", 4 + calls++);
        uint8_t* p = out.origin();
        return [p](const auto& k) { k(p); };
      }};
  const Outcome outcome =
      kernelcheck::check<FillSig>({"fill", 1}, zeroFour, alsoZeroFour, drifting);
  EXPECT_FALSE(outcome.passed);
  EXPECT_NE(outcome.report.find("laid out different memory"), std::string::npos) << outcome.report;
}

TEST(KernelCheck, ArenasFromOneSeedAreIdenticalAndPlacedAsAsked) {
  kernelcheck::Arena a(42), b(42);
  auto& pa = a.plane("p", 8, 40, {2, 3, 5}, {16, 3});
  auto& pb = b.plane("p", 8, 40, {2, 3, 5}, {16, 3});
  pa.fill(kernelcheck::Fill::Random, a.rng());
  pb.fill(kernelcheck::Fill::Random, b.rng());
  ASSERT_EQ(pa.size(), pb.size());
  EXPECT_EQ(pa.size(), static_cast<size_t>((2 + 8 + 3) * 40));
  EXPECT_EQ(std::memcmp(pa.content(), pb.content(), pa.size()), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pa.origin()) % 16, 3u);
  EXPECT_EQ(pa.at(-2, -5), pa.content());
}

TEST(KernelCheck, FillsGiveTheirPatterns) {
  kernelcheck::Rng rng(1);
  struct Case {
    kernelcheck::Fill fill;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {kernelcheck::Fill::Zero, {0, 0, 0, 0, 0, 0}},
      {kernelcheck::Fill::Max, {255, 255, 255, 255, 255, 255}},
      {kernelcheck::Fill::Alternating, {0, 255, 0, 255, 0, 255}},
      {kernelcheck::Fill::AlternatingPairs, {0, 0, 255, 255, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(6, 0x5A);
    kernelcheck::fillBytes(bytes.data(), bytes.size(), c.fill, rng);
    EXPECT_EQ(bytes, c.bytes) << kernelcheck::fillName(c.fill);
  }
  std::vector<uint8_t> extremes(64);
  kernelcheck::fillBytes(extremes.data(), extremes.size(), kernelcheck::Fill::Extremes, rng);
  for (uint8_t b : extremes) EXPECT_TRUE(b == 0 || b == 255);
}

}  // namespace
