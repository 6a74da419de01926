// The kernel check over the real tables: what it compares and skips there, and its reports on
// members that misbehave.

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "H264Exercisers.h"
#include "h264dsp/H264Deblock.h"
#include "h264dsp/H264Intra.h"
#include "h264dsp/H264LumaMc.h"
#include "h264dsp/H264Transform.h"

namespace {

using kernelcheck::Outcome;

// Every entry of the tables with levels is walked, every member of levels 1 and 2 that is not
// the plain member of its slot is compared, and every one that is the plain member is skipped.
TEST(KernelCheck, TheTablesCompareEverySimdMemberAndSkipEveryPlainOne) {
  const h264check::TableCensus census = h264check::censusOfLevelledTables(h264_dsp_tables);
  const int intraEntries = static_cast<int>(h264_dsp_tables.intra4x4.size());
  ASSERT_EQ(census.entries * kH264KernelLevels / census.levels + intraEntries,
            static_cast<int>(sizeof(H264DspTables) / sizeof(H264IdctFn)))
      << "a table with levels is missing from the kernel check";
  // This machine runs every level (a processor without AVX2 would leave out the levels it
  // lacks, and then check fewer members).
  EXPECT_EQ(census.levels, kH264KernelLevels);
  const int simdSlots = census.entries - census.entries / census.levels;

  const Outcome outcome = h264check::checkAllTables(h264_dsp_tables);
  std::cout << "[ kernelcheck ] H.264 tables: " << outcome.summary()
            << (outcome.comparisons == 0 ? "; no SIMD member yet, so nothing was compared" : "")
            << '\n';
  RecordProperty("comparisons", outcome.comparisons);
  RecordProperty("skipped", outcome.skipped);
  EXPECT_TRUE(outcome.passed) << outcome.report;
  EXPECT_EQ(outcome.comparisons, census.simdMembers);
  EXPECT_EQ(outcome.skipped, simdSlots - census.simdMembers);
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

// A member of both chroma planes that filters Cb only.
void pairWithoutCr(uint8_t* cb, uint8_t*, int32_t stride, int32_t alpha, int32_t beta,
                   const int8_t* tc0) {
  h264_deblock_chroma_h_normal_c(cb, stride, alpha, beta, tc0);
}

// An 8x8 member that goes wrong only without the upper-right neighbour.
void diagonalWrongWithoutUpperRight(uint8_t* block, int32_t topLeft, int32_t topRight) {
  h264_intra8x8_diag_down_left_c(block, topLeft, topRight);
  if (!topRight) block[7 * 64 + 7] ^= 0x80;
}

TEST(KernelCheck, ReportsAnIntraMemberWrongUnderOneAvailabilityOnly) {
  H264DspTables broken = h264_dsp_tables;
  const int entry = h264_intra8x8_entry(3, 3);
  broken.intra8x8[entry] = diagonalWrongWithoutUpperRight;
  const Outcome outcome = h264check::checkAllTables(broken);
  ASSERT_FALSE(outcome.passed);
  EXPECT_NE(outcome.report.find("intra8x8[" + std::to_string(entry) + "] at level 3"),
            std::string::npos)
      << outcome.report;
  EXPECT_NE(outcome.report.find("topRight 0"), std::string::npos) << outcome.report;
  EXPECT_NE(outcome.report.find("(row 7, column 7)"), std::string::npos) << outcome.report;
  EXPECT_EQ(outcome.report.find('\n'), std::string::npos) << outcome.report;
}

TEST(KernelCheck, ReportsABrokenMemberWithSlotLevelAndFirstDifferingByte) {
  H264DspTables broken = h264_dsp_tables;
  broken.add_luma[h264_add_index(2, 0)] = addWithOneByteOff;
  const Outcome outcome = h264check::checkAllTables(broken);
  ASSERT_FALSE(outcome.passed);
  EXPECT_EQ(outcome.comparisons, h264check::censusOfLevelledTables(broken).simdMembers);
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
  EXPECT_EQ(outcome.comparisons, h264check::censusOfLevelledTables(broken).simdMembers);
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

TEST(KernelCheck, ReportsAPairedChromaMemberThatLeavesCrUnfiltered) {
  H264DspTables broken = h264_dsp_tables;
  const int slot = h264_deblock_pair_index(2, 1, 2);
  broken.deblock_chroma_pair[slot] = pairWithoutCr;
  const Outcome outcome = h264check::checkAllTables(broken);
  ASSERT_FALSE(outcome.passed);
  EXPECT_NE(outcome.report.find("deblock_chroma_pair[" + std::to_string(slot) + "] at level 2"),
            std::string::npos)
      << outcome.report;
  EXPECT_NE(outcome.report.find("area 'cr'"), std::string::npos) << outcome.report;
  EXPECT_EQ(outcome.report.find('\n'), std::string::npos) << outcome.report;
}

TEST(KernelCheck, ReportsAWriteOutsideTheBlock) {
  H264DspTables broken = h264_dsp_tables;
  broken.copy_luma[2] = copyOneByteTooWide;
  const Outcome outcome = h264check::checkAllTables(broken);
  ASSERT_FALSE(outcome.passed);
  EXPECT_EQ(outcome.comparisons, h264check::censusOfLevelledTables(broken).simdMembers);
  EXPECT_NE(outcome.report.find(
                "copy_luma[2] at level 2: changed a byte it may not write: area 'picture'"),
            std::string::npos)
      << outcome.report;
  EXPECT_NE(outcome.report.find("(row 3, column 16)"), std::string::npos) << outcome.report;
}

}  // namespace
