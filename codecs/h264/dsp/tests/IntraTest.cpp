// Intra prediction against clause 8.3: every mode under every neighbour-availability case,
// through the slot the table's index rule picks.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "H264Exercisers.h"
#include "H264Reference.h"
#include "h264dsp/H264Intra.h"

namespace {

using h264check::Availability;
using h264check::Intra16x16Sig;
using h264check::Intra4x4Sig;
using h264check::Intra8x8Sig;
using h264check::IntraChromaSig;

// Every combination of the four neighbours (the upper right only with the upper one).
std::vector<Availability> everyAvailability() {
  std::vector<Availability> all;
  for (int bits = 0; bits < 16; ++bits) {
    Availability a{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
    if (a.topRight && !a.top) continue;
    all.push_back(a);
  }
  return all;
}

std::string describe(const char* family, int mode, const Availability& a, int slot) {
  return std::string(family) + " mode " + std::to_string(mode) + " (slot " + std::to_string(slot) +
         ", left " + std::to_string(a.left) + " top " + std::to_string(a.top) + " top-right " +
         std::to_string(a.topRight) + " top-left " + std::to_string(a.topLeft) + ")";
}

// The neighbours a 4x4 or 8x8 mode of Table 8-2 / 8-3 needs.
bool nxnUsable(int mode, const Availability& a) {
  switch (mode) {
    case 0: case 3: case 7: return a.top;
    case 1: case 8: return a.left;
    case 2: return true;
    default: return a.top && a.left && a.topLeft;
  }
}

h264ref::Neighbours neighbours(const uint8_t* block, int size, const Availability& a) {
  return {block, size, a.left, a.top, a.topRight, a.topLeft};
}

TEST(Intra4x4, EveryModeUnderEveryAvailabilityMatchesTheStandard) {
  int cases = 0;
  for (int mode = 0; mode <= 8; ++mode)
    for (const Availability& a : everyAvailability()) {
      if (!nxnUsable(mode, a)) continue;
      const int slot = h264_intra_nxn_index(mode, a.left, a.top);
      std::function<Intra4x4Sig> ref = [=](uint8_t* block) {
        uint8_t out[16];
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x)
            out[4 * y + x] = static_cast<uint8_t>(h264ref::intra4x4Sample(neighbours(block, 4, a), mode, x, y));
        for (int y = 0; y < 4; ++y) std::memcpy(block + 64 * y, out + 4 * y, 4);
      };
      const auto outcome = kernelcheck::check<Intra4x4Sig>({describe("4x4", mode, a, slot), 0}, ref,
                                                           h264_dsp_tables.intra4x4[slot], h264check::intra4x4(a));
      EXPECT_TRUE(outcome.passed) << outcome.report;
      ++cases;
    }
  EXPECT_EQ(cases, 3 * 8 + 2 * 6 + 12 + 3 * 2);  // top-using, left-using, DC, corner modes
}

TEST(Intra8x8, EveryModeUnderEveryAvailabilityMatchesTheStandard) {
  for (int mode = 0; mode <= 8; ++mode)
    for (const Availability& a : everyAvailability()) {
      if (!nxnUsable(mode, a)) continue;
      const int slot = h264_intra_nxn_index(mode, a.left, a.top);
      std::function<Intra8x8Sig> ref = [=](uint8_t* block, int32_t, int32_t) {
        uint8_t out[64];
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x)
            out[8 * y + x] = static_cast<uint8_t>(h264ref::intra8x8Sample(neighbours(block, 8, a), mode, x, y));
        for (int y = 0; y < 8; ++y) std::memcpy(block + 64 * y, out + 8 * y, 8);
      };
      const auto outcome = kernelcheck::check<Intra8x8Sig>({describe("8x8", mode, a, slot), 0}, ref,
                                                           h264_dsp_tables.intra8x8[slot], h264check::intra8x8(a));
      EXPECT_TRUE(outcome.passed) << outcome.report;
    }
}

TEST(Intra16x16, EveryModeUnderEveryAvailabilityMatchesTheStandard) {
  // Intra16x16PredMode 0 vertical, 1 horizontal, 2 DC, 3 plane, held in the table's order.
  const int tableMode[4] = {2, 1, 0, 3};
  for (int mode = 0; mode <= 3; ++mode)
    for (const Availability& a : everyAvailability()) {
      if ((mode == 0 && !a.top) || (mode == 1 && !a.left) || (mode == 3 && !(a.top && a.left && a.topLeft)))
        continue;
      const int slot = h264_intra_mb_index(tableMode[mode], a.left, a.top);
      std::function<Intra16x16Sig> ref = [=](uint8_t* block) {
        uint8_t out[256];
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 16; ++x)
            out[16 * y + x] = static_cast<uint8_t>(h264ref::intra16x16Sample(neighbours(block, 16, a), mode, x, y));
        for (int y = 0; y < 16; ++y) std::memcpy(block + 64 * y, out + 16 * y, 16);
      };
      const auto outcome = kernelcheck::check<Intra16x16Sig>({describe("16x16", mode, a, slot), 0}, ref,
                                                             h264_dsp_tables.intra16x16[slot], h264check::intra16x16(a));
      EXPECT_TRUE(outcome.passed) << outcome.report;
    }
}

TEST(IntraChroma, EveryModeUnderEveryAvailabilityMatchesTheStandard) {
  // intra_chroma_pred_mode 0 DC, 1 horizontal, 2 vertical, 3 plane: the table's order.
  for (int mode = 0; mode <= 3; ++mode)
    for (const Availability& a : everyAvailability()) {
      if ((mode == 2 && !a.top) || (mode == 1 && !a.left) || (mode == 3 && !(a.top && a.left && a.topLeft)))
        continue;
      const int slot = h264_intra_mb_index(mode, a.left, a.top);
      std::function<IntraChromaSig> ref = [=](uint8_t* cb, uint8_t* cr) {
        for (uint8_t* block : {cb, cr}) {
          uint8_t out[64];
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
              out[8 * y + x] = static_cast<uint8_t>(h264ref::intraChromaSample(neighbours(block, 8, a), mode, x, y));
          for (int y = 0; y < 8; ++y) std::memcpy(block + 64 * y, out + 8 * y, 8);
        }
      };
      const auto outcome = kernelcheck::check<IntraChromaSig>({describe("chroma", mode, a, slot), 0}, ref,
                                                              h264_dsp_tables.intra_chroma[slot], h264check::intraChroma(a));
      EXPECT_TRUE(outcome.passed) << outcome.report;
    }
}

// ---- edge cases ----

struct WorkArea {
  alignas(16) uint8_t bytes[64 * 18];
  uint8_t* block = bytes + 64 + 16;  // one row above, 16 columns to the left
  WorkArea() { std::memset(bytes, 0, sizeof bytes); }
};

TEST(IntraKernels, DcLeftOnlyAveragesTheLeftColumn) {
  WorkArea w;
  const uint8_t left[4] = {10, 20, 30, 40};
  for (int y = 0; y < 4; ++y) w.block[64 * y - 1] = left[y];
  h264_intra4x4_dc_left_c(w.block);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(w.block[64 * y + x], 25);
}

TEST(IntraKernels, Vertical8x8FiltersTheUpperRowWithoutCornerOrUpperRight) {
  WorkArea w;
  w.block[-64 + 7] = 255;
  std::memset(w.block - 64 + 8, 99, 8);  // not available: must not be read
  h264_intra8x8_vertical_c(w.block, 0, 0);
  const uint8_t expected[8] = {0, 0, 0, 0, 0, 0, 64, 191};
  for (int y = 0; y < 8; ++y) EXPECT_EQ(std::memcmp(w.block + 64 * y, expected, 8), 0) << "row " << y;
}

TEST(IntraKernels, PlaneClipsAtBothEnds) {
  WorkArea w;
  // A steep ramp along the upper row: the far end exceeds 255, the near end goes below 0.
  for (int x = -1; x < 16; ++x) w.block[-64 + x] = static_cast<uint8_t>(x < 8 ? 0 : 255);
  for (int y = 0; y < 16; ++y) w.block[64 * y - 1] = static_cast<uint8_t>(y < 8 ? 0 : 255);
  h264_intra16x16_plane_c(w.block);
  EXPECT_EQ(w.block[0], 0);
  EXPECT_EQ(w.block[64 * 15 + 15], 255);
  // Chroma: falling towards the lower right ends at 0, rising ends at 255.
  WorkArea falling, rising;
  for (int x = -1; x < 8; ++x) {
    falling.block[-64 + x] = static_cast<uint8_t>(x < 4 ? 255 : 0);
    rising.block[-64 + x] = static_cast<uint8_t>(x < 4 ? 0 : 255);
  }
  for (int y = 0; y < 8; ++y) {
    falling.block[64 * y - 1] = static_cast<uint8_t>(y < 4 ? 255 : 0);
    rising.block[64 * y - 1] = static_cast<uint8_t>(y < 4 ? 0 : 255);
  }
  h264_intra_chroma_plane_c(falling.block, rising.block);
  EXPECT_EQ(falling.block[64 * 7 + 7], 0);
  EXPECT_EQ(rising.block[64 * 7 + 7], 255);
}

TEST(IntraKernels, ChromaTopOnlyDcSplitsTheBlockIntoHalves) {
  WorkArea cb, cr;
  const uint8_t top[8] = {1, 2, 3, 4, 100, 110, 120, 130};
  std::memcpy(cb.block - 64, top, 8);
  std::memcpy(cr.block - 64, top, 8);
  h264_intra_chroma_dc_top_c(cb.block, cr.block);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(cb.block[64 * y + x], x < 4 ? 3 : 115) << x << "," << y;
      EXPECT_EQ(cr.block[64 * y + x], x < 4 ? 3 : 115) << x << "," << y;
    }
}

}  // namespace
