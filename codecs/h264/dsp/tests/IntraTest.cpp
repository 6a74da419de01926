// Intra prediction against clause 8.3: every mode under every neighbour-availability case,
// through the slot the table's index rule picks.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <type_traits>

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

// The neighbours each mode needs: 4x4 and 8x8 by Table 8-2 / 8-3; 16x16 by Intra16x16PredMode
// (0 vertical, 1 horizontal, 2 DC, 3 plane); chroma by intra_chroma_pred_mode (0 DC,
// 1 horizontal, 2 vertical, 3 plane).
bool nxnUsable(int mode, const Availability& a) {
  switch (mode) {
    case 0:
    case 3:
    case 7: return a.top;
    case 1:
    case 8: return a.left;
    case 2: return true;
    default: return a.top && a.left && a.topLeft;
  }
}
bool lumaMbUsable(int mode, const Availability& a) {
  return mode == 0 ? a.top : mode == 1 ? a.left : mode == 2 ? true : a.top && a.left && a.topLeft;
}
bool chromaUsable(int mode, const Availability& a) {
  return mode == 2 ? a.top : mode == 1 ? a.left : mode == 0 ? true : a.top && a.left && a.topLeft;
}

// The table's slot for a mode: the 16x16 table holds Intra16x16PredMode in the order DC,
// horizontal, vertical, plane.
int nxnSlot(int mode, const Availability& a) { return h264_intra_nxn_index(mode, a.left, a.top); }
int lumaMbSlot(int mode, const Availability& a) {
  const int tableMode[4] = {2, 1, 0, 3};
  return h264_intra_mb_index(tableMode[mode], a.left, a.top);
}
int chromaSlot(int mode, const Availability& a) { return h264_intra_mb_index(mode, a.left, a.top); }

using SampleFn = int (*)(const h264ref::Neighbours&, int mode, int x, int y);

// Overwrites a size × size block with the standard's prediction, every sample computed first.
void predict(uint8_t* block, int size, const Availability& a, SampleFn sample, int mode) {
  const h264ref::Neighbours n{block, size, a.left, a.top, a.topRight, a.topLeft};
  uint8_t out[256];
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) out[size * y + x] = static_cast<uint8_t>(sample(n, mode, x, y));
  for (int y = 0; y < size; ++y) std::memcpy(block + 64 * y, out + size * y, size);
}

// Every mode under every availability it can be used with, through the slot the index rule gives,
// at every level this processor runs (the 4x4 array has the plain level only).
// Returns the cases run: of the 12 availabilities, 8 have the upper neighbour, 6 the left one and
// 2 the left, upper and upper-left ones, so each mode runs 12, 8, 6 or 2 cases.
template <class Sig, size_t N>
int expectEveryModeMatches(const char* family, const std::array<Sig*, N>& table, int modes,
                           bool (*usable)(int, const Availability&),
                           int (*slotOf)(int, const Availability&),
                           kernelcheck::Exerciser<Sig> (*exerciser)(Availability, int), int size,
                           SampleFn sample) {
  constexpr bool kLevelled = N % kH264KernelLevels == 0;
  constexpr int slotsPerLevel = kLevelled ? int(N) / kH264KernelLevels : int(N);
  const int levels = kLevelled ? h264check::levelsHere() : 1;
  int cases = 0;
  for (int mode = 0; mode < modes; ++mode)
    for (const Availability& a : everyAvailability()) {
      if (!usable(mode, a)) continue;
      const int slot = slotOf(mode, a);
      // Every block the kernel is given (Cb and Cr for chroma) is predicted alike.
      std::function<Sig> ref = [=](uint8_t* block, auto... more) {
        predict(block, size, a, sample, mode);
        if constexpr (std::is_same_v<Sig, IntraChromaSig>) predict(more..., size, a, sample, mode);
      };
      for (int level = 0; level < levels; ++level) {
        const auto outcome =
            kernelcheck::check<Sig>({describe(family, mode, a, slot), level}, ref,
                                    table[level * slotsPerLevel + slot], exerciser(a, 32));
        EXPECT_TRUE(outcome.passed) << outcome.report;
        EXPECT_EQ(outcome.comparisons, 1) << outcome.report;
      }
      ++cases;
    }
  return cases;
}

TEST(Intra4x4, EveryModeUnderEveryAvailabilityMatchesTheStandard) {
  const int cases =
      expectEveryModeMatches<Intra4x4Sig>("4x4", h264_dsp_tables.intra4x4, 9, nxnUsable, nxnSlot,
                                          h264check::intra4x4, 4, h264ref::intra4x4Sample);
  EXPECT_EQ(cases, 3 * 8 + 2 * 6 + 12 + 3 * 2);  // top-using, left-using, DC, corner modes
}

TEST(Intra8x8, EveryModeUnderEveryAvailabilityMatchesTheStandard) {
  const int cases =
      expectEveryModeMatches<Intra8x8Sig>("8x8", h264_dsp_tables.intra8x8, 9, nxnUsable, nxnSlot,
                                          h264check::intra8x8, 8, h264ref::intra8x8Sample);
  EXPECT_EQ(cases, 3 * 8 + 2 * 6 + 12 + 3 * 2);  // top-using, left-using, DC, corner modes
}

TEST(Intra16x16, EveryModeUnderEveryAvailabilityMatchesTheStandard) {
  const int cases = expectEveryModeMatches<Intra16x16Sig>(
      "16x16", h264_dsp_tables.intra16x16, 4, lumaMbUsable, lumaMbSlot, h264check::intra16x16, 16,
      h264ref::intra16x16Sample);
  EXPECT_EQ(cases, 8 + 6 + 12 + 2);  // vertical, horizontal, DC, plane
}

TEST(IntraChroma, EveryModeUnderEveryAvailabilityMatchesTheStandard) {
  const int cases = expectEveryModeMatches<IntraChromaSig>(
      "chroma", h264_dsp_tables.intra_chroma, 4, chromaUsable, chromaSlot, h264check::intraChroma,
      8, h264ref::intraChromaSample);
  EXPECT_EQ(cases, 12 + 6 + 8 + 2);  // DC, horizontal, vertical, plane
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
  for (int y = 0; y < 8; ++y)
    EXPECT_EQ(std::memcmp(w.block + 64 * y, expected, 8), 0) << "row " << y;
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
