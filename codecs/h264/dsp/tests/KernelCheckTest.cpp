// The kernel-check harness over the real tables, and its reports on members that misbehave.

#include <gtest/gtest.h>

#include <cstring>

#include "H264Exercisers.h"
#include "h264dsp/H264LumaMc.h"
#include "h264dsp/H264Transform.h"

namespace {

using kernelcheck::Outcome;

TEST(KernelCheck, EverySlotOfEveryTableMatchesItsPlainMember) {
  const Outcome outcome = h264check::checkAllTables(h264_dsp_tables);
  EXPECT_TRUE(outcome.passed) << outcome.report;
}

// Members that differ from their plain twins in one byte.
void addWithOneByteOff(uint8_t* dst, int16_t* residual) {
  h264_add4x4_c(dst, residual);
  dst[1 * 64 + 2] ^= 1;
}

void lumaWithLastRowOff(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t rows) {
  h264_luma_put8_mc21_c(dst, src, stride, rows);
  dst[(rows - 1) * 64 + 7] += 1;
}

void copyOneByteTooWide(uint8_t* dst, const uint8_t* src, int32_t dstStride) {
  h264_copy_luma16_c(dst, src, dstStride);
  dst[3 * dstStride + 16] = static_cast<uint8_t>(~dst[3 * dstStride + 16]);
}

TEST(KernelCheck, ReportsABrokenMemberWithSlotLevelAndFirstDifferingByte) {
  H264DspTables broken = h264_dsp_tables;
  broken.add_luma[h264_add_index(2, 0)] = addWithOneByteOff;
  const Outcome outcome = h264check::checkAllTables(broken);
  ASSERT_FALSE(outcome.passed);
  EXPECT_NE(outcome.report.find("add_luma[6] at level 2"), std::string::npos) << outcome.report;
  EXPECT_NE(outcome.report.find("first differing byte: area 'dst' byte"), std::string::npos)
      << outcome.report;
  EXPECT_NE(outcome.report.find("(row 1, column 2)"), std::string::npos) << outcome.report;
  // Only that slot fails: one line.
  EXPECT_EQ(outcome.report.find('\n'), std::string::npos) << outcome.report;
}

TEST(KernelCheck, NamesTheRowOfTheDifferenceAndTheTrialsParameters) {
  H264DspTables broken = h264_dsp_tables;
  const int slot = h264_luma_mc_index(1, false, 1, 2, 1);
  broken.luma_mc[slot] = lumaWithLastRowOff;
  const Outcome outcome = h264check::checkAllTables(broken);
  ASSERT_FALSE(outcome.passed);
  EXPECT_NE(outcome.report.find("luma_mc[" + std::to_string(slot) + "] at level 1"),
            std::string::npos)
      << outcome.report;
  // The report carries the rows of the trial, so the differing row is its last one.
  const size_t rowsAt = outcome.report.find("rows ");
  ASSERT_NE(rowsAt, std::string::npos) << outcome.report;
  const int rows = std::stoi(outcome.report.substr(rowsAt + 5));
  EXPECT_NE(outcome.report.find("(row " + std::to_string(rows - 1) + ", column 7)"),
            std::string::npos)
      << outcome.report;
}

TEST(KernelCheck, ReportsAWriteOutsideTheBlock) {
  H264DspTables broken = h264_dsp_tables;
  broken.copy_luma[2] = copyOneByteTooWide;
  const Outcome outcome = h264check::checkAllTables(broken);
  ASSERT_FALSE(outcome.passed);
  EXPECT_NE(outcome.report.find(
                "copy_luma[2] at level 2: changed a byte it may not write: area 'picture'"),
            std::string::npos)
      << outcome.report;
  EXPECT_NE(outcome.report.find("(row 3, column 16)"), std::string::npos) << outcome.report;
}

// A 4-byte fill kernel and a writer that overruns the end of its area.
using FillSig = void(uint8_t*);

kernelcheck::Exerciser<FillSig> fourBytes() {
  return {4, [](kernelcheck::Arena& arena) -> kernelcheck::Exerciser<FillSig>::Call {
            kernelcheck::Area& out = arena.buffer("out", 4);
            out.fill(kernelcheck::Fill::Random, arena.rng());
            out.compare(1, 4);
            uint8_t* p = out.origin();
            return [p](const auto& k) { k(p); };
          }};
}

TEST(KernelCheck, EqualMembersPassAndAnyDifferenceFails) {
  auto zero = [](uint8_t* p) { std::memset(p, 0, 4); };
  auto alsoZero = [](uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 0; };
  auto lastOff = [](uint8_t* p) { std::memset(p, 0, 3), p[3] = 1; };
  EXPECT_TRUE(kernelcheck::check<FillSig>({"fill", 1}, zero, alsoZero, fourBytes()).passed);
  const Outcome outcome = kernelcheck::check<FillSig>({"fill", 1}, zero, lastOff, fourBytes());
  EXPECT_FALSE(outcome.passed);
  EXPECT_NE(outcome.report.find("area 'out' byte 3 (row 0, column 3): expected 0x00, got 0x01"),
            std::string::npos)
      << outcome.report;
}

TEST(KernelCheckDeathTest, AWriteIntoTheGuardBytesIsCaught) {
  auto zero = [](uint8_t* p) { std::memset(p, 0, 4); };
  auto overrun = [](uint8_t* p) { std::memset(p, 0, 5); };
#ifdef KERNELCHECK_ASAN
  // The guards are poisoned during the call: the sanitizer stops the stray write itself.
  EXPECT_DEATH(kernelcheck::check<FillSig>({"fill", 1}, zero, overrun, fourBytes()),
               "AddressSanitizer");
#else
  const Outcome outcome = kernelcheck::check<FillSig>({"fill", 1}, zero, overrun, fourBytes());
  EXPECT_NE(outcome.report.find("wrote outside its area: area 'out' byte 4"), std::string::npos)
      << outcome.report;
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
  auto zero = [](uint8_t* p) { std::memset(p, 0, 4); };
  const Outcome outcome = kernelcheck::check<FillSig>({"fill", 1}, zero, zero, drifting);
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

}  // namespace
