// The context nodes of coeff_abs_level_minus1 against clause 9.3.3.1.3's counts, over every
// sequence of levels up to twelve long in both forms (chroma DC and the other categories); the
// entries, renormalisation and next states of the decision against Tables 9-44 and 9-45.
#include <gtest/gtest.h>

#include <algorithm>

#include "H264Cabac.h"
#include "H264CabacSyntax.h"

namespace {

// The entry a decision reads for a codIRange of 256..511 holds rangeTabLPS of the range's
// qCodIRangeIdx, and the shift by the count of leading zeros brings either path's codIRange
// (rangeTabLPS, or codIRange minus it, 128 or more) back to 256..511.
TEST(CabacDecisionTest, EntriesAndRenormalisationFollowTable944) {
  for (uint32_t s = 0; s < 256; ++s) {
    for (uint32_t range = 256; range < 512; ++range) {
      uint32_t q = (range >> 6) & 3;
      const H264CabacDecisionEntry& e = h264_cabac_decision_entry(s, range);
      uint32_t lps = kH264RangeTabLps[s >> 2][q];
      ASSERT_EQ(e.lps, lps) << s << " " << range;
      ASSERT_EQ(&e, &kH264CabacDecision.v[4 * s + 4 + q]) << s << " " << range;
      uint32_t mps = range - lps;
      ASSERT_GE(mps, 128u) << s << " " << range;
      for (uint32_t path : {lps, mps}) {
        uint32_t renormalised = path << (uint32_t(__builtin_clz(path)) - 23u);
        ASSERT_TRUE(renormalised >= 256 && renormalised < 512) << s << " " << range;
      }
    }
  }
}

// The states after either path: pStateIdx by Table 9-45's transIdxMPS and transIdxLPS, valMPS
// switched by an LPS at pStateIdx 0, and the bin decoded in bit 0 (valMPS on the MPS path, its
// opposite on the LPS one), for every state byte and qCodIRangeIdx.
TEST(CabacDecisionTest, NextStatesFollowTable945) {
  for (int s = 0; s < 256; ++s) {
    int p = s >> 2, mps = (s >> 1) & 1;
    int lpsMps = p == 0 ? 1 - mps : mps;
    for (int q = 0; q < 4; ++q) {
      const H264CabacDecisionEntry& e = kH264CabacDecision.v[4 * s + 4 + q];
      EXPECT_EQ(e.nextMps, 4 * kH264TransIdxMps[p] + 2 * mps + mps) << s << " " << q;
      EXPECT_EQ(e.nextLps, 4 * kH264TransIdxLps[p] + 2 * lpsMps + (1 - mps)) << s << " " << q;
    }
  }
}

TEST(CabacLevelNodesTest, NodesGiveTheIncrementsOfTheDecodedCounts) {
  constexpr int kLength = 12;
  for (int chromaDc = 0; chromaDc < 2; ++chromaDc) {
    for (int pattern = 0; pattern < (1 << kLength); ++pattern) {
      // Bit k of the pattern: the k-th level decoded (reverse scan order) is above 1.
      int eq1 = 0, gt1 = 0, node = 0;
      for (int k = 0; k < kLength; ++k) {
        int first = gt1 != 0 ? 0 : std::min(4, 1 + eq1);
        int rest = 5 + std::min(4 - chromaDc, gt1);
        ASSERT_EQ(kH264CabacLevelNodes.firstInc[node], first) << pattern << " " << k;
        ASSERT_EQ(kH264CabacLevelNodes.restInc[chromaDc][node], rest) << pattern << " " << k;
        if (pattern & (1 << k)) {
          ++gt1;
          node = kH264CabacLevelNodes.afterMore[node];
        } else {
          if (gt1 == 0) ++eq1;
          node = kH264CabacLevelNodes.afterOne[node];
        }
        ASSERT_LT(node, 8);
      }
    }
  }
}

// Every node is reached from the start, so no entry of the table is left unchecked above.
TEST(CabacLevelNodesTest, EveryNodeIsReached) {
  int seen = 1;
  for (int round = 0; round < 8; ++round)
    for (int node = 0; node < 8; ++node)
      if (seen & (1 << node))
        seen |= (1 << kH264CabacLevelNodes.afterOne[node]) |
                (1 << kH264CabacLevelNodes.afterMore[node]);
  EXPECT_EQ(seen, 0xFF);
}

}  // namespace
