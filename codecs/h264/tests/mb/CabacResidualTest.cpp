// The context nodes of coeff_abs_level_minus1 against clause 9.3.3.1.3's counts, over every
// sequence of levels up to twelve long in both forms (chroma DC and the other categories); the
// entries, renormalisation and next states of the decision against Tables 9-44 and 9-45; the
// residual block functions against a bin-by-bin reading of clause 7.3.5.3.3; the BMI2 set of
// residual block functions against the plain set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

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

// Context offsets of Table 9-34 by ctxBlockCat 0..5, frame (0) and field (1) coded.
constexpr int kSigOffset[2][6] = {{105, 120, 134, 149, 152, 402}, {277, 292, 306, 321, 324, 436}};
constexpr int kLastOffset[2][6] = {{166, 181, 195, 210, 213, 417}, {338, 353, 367, 382, 385, 451}};
constexpr int kLevelOffset[6] = {227, 237, 247, 257, 266, 426};

// One residual block as clause 7.3.5.3.3 reads it, one bin at a time on the engine: the
// significance map (ctxIdxInc by position, by Table 9-43 for 8x8 blocks, Min(i / NumC8x8, 2) for
// chroma DC), then coeff_abs_level_minus1 (clause 9.3.3.1.3's counts of the levels decoded
// before) and the sign, stored at coeffs[scan[i]] and dequantised as the block functions
// document. The count, or -1 where a level's suffix runs past 16 ones.
int32_t readBlock(H264CabacEngine* e, int cat, int last, bool field, int numC8x8, int qpDiv6,
                  const uint8_t* scan, const int32_t* scale, int16_t* coeffs) {
  auto sigInc = [&](int i) {
    if (cat == 5) return int(kH264Sig8x8CtxInc[field][i]);
    if (cat == 3) return std::min(i / numC8x8, 2);
    return i;
  };
  auto lastInc = [&](int i) {
    if (cat == 5) return int(kH264Last8x8CtxInc[i]);
    if (cat == 3) return std::min(i / numC8x8, 2);
    return i;
  };
  std::vector<int> positions;
  int i = 0;
  for (; i < last; ++i) {
    if (!h264_cabac_decode_decision(e, kSigOffset[field][cat] + sigInc(i))) continue;
    positions.push_back(i);
    if (h264_cabac_decode_decision(e, kLastOffset[field][cat] + lastInc(i))) break;
  }
  if (i == last) positions.push_back(last);
  int eq1 = 0, gt1 = 0;
  for (int k = int(positions.size()) - 1; k >= 0; --k) {
    int first = gt1 != 0 ? 0 : std::min(4, 1 + eq1);
    int rest = 5 + std::min(4 - (cat == 3 ? 1 : 0), gt1);
    int32_t absMinus1 = 0;
    if (h264_cabac_decode_decision(e, kLevelOffset[cat] + first)) {
      absMinus1 = 1;
      while (absMinus1 < 14 && h264_cabac_decode_decision(e, kLevelOffset[cat] + rest)) ++absMinus1;
      if (absMinus1 == 14) {  // the 0th-order Exp-Golomb suffix
        int order = 0, ones = 0;
        while (h264_cabac_decode_bypass(e)) {
          absMinus1 += 1 << order++;
          if (++ones > 16) return -1;
        }
        while (order--) absMinus1 += h264_cabac_decode_bypass(e) << order;
      }
    }
    int32_t level = absMinus1 + 1;
    if (level == 1)
      ++eq1;
    else
      ++gt1;
    if (h264_cabac_decode_bypass(e)) level = -level;
    int index = scan[positions[std::size_t(k)]];
    if (!scale) {
      coeffs[index] = int16_t(level);
      continue;
    }
    int shift = cat == 5 ? 6 : 4;
    uint32_t v = (uint32_t(scale[index]) << qpDiv6) * uint32_t(level) + (1u << (shift - 1));
    coeffs[index] = int16_t(uint16_t(v >> shift));
  }
  return int32_t(positions.size());
}

// Both sets of block functions read every kind and category of block as the bin-by-bin reading
// does, from random slice data and context states, frame and field scans, a few blocks one
// after another on one engine: the count, the coefficients, the engine's registers and every
// context state after each block. Random data makes blocks of every length, ends by the last
// flag and by the last position, and 8x8 runs over positions that share a context.
TEST(CabacBlockSetsTest, BlocksDecodeAsTheBinByBinReading) {
  H264SliceDecoder* d = h264_slice_decoder_create(nullptr);
  H264CabacEngine model{};
  std::mt19937 random(71);
  uint8_t scan[64];
  int32_t scale[64];
  for (int i = 0; i < 64; ++i) {
    scan[i] = uint8_t((i * 37) & 63);
    scale[i] = 16 + 3 * i;
  }
  struct Kind {
    H264CabacBlockFn H264CabacBlockFns::*fn;
    int cat;
    int last;
    int numC8x8;
  };
  const Kind kinds[] = {
      {&H264CabacBlockFns::byPosition, 0, 15, 1}, {&H264CabacBlockFns::byPosition, 1, 14, 1},
      {&H264CabacBlockFns::byPosition, 2, 15, 1}, {&H264CabacBlockFns::byPosition, 3, 3, 1},
      {&H264CabacBlockFns::byPosition, 4, 14, 1}, {&H264CabacBlockFns::luma8x8, 5, 63, 1},
      {&H264CabacBlockFns::chromaDc422, 3, 7, 2}};
  const int sets = h264_cabac_bmi2_usable(4) ? 2 : 1;
  int coded = 0, endedByLastPosition = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const Kind& kind = kinds[trial % 7];
    const int set = (trial / 7) % sets;
    const bool field = (trial / 14) & 1;
    std::vector<uint8_t> data(8 + random() % 300);
    for (uint8_t& b : data) b = uint8_t(random());
    h264_cabac_init_contexts(d->cabac.states, int32_t(trial % 3), int32_t(trial / 3 % 3),
                             int32_t(trial % 52));
    h264_cabac_init_engine(&d->cabac, data.data(), data.data() + data.size());
    std::memcpy(model.states, d->cabac.states, sizeof model.states);
    h264_cabac_init_engine(&model, data.data(), data.data() + data.size());
    d->fieldScan = field;
    d->chromaFormat = 2;
    for (int block = 0; block < 4; ++block) {
      int16_t got[64] = {}, want[64] = {};
      const int32_t* s = (trial & 16) ? scale : nullptr;
      const int qpDiv6 = trial % 9;
      int32_t n = (kH264CabacBlockFns[set].*kind.fn)(d, -1, H264CabacBlockCat(kind.cat), kind.last,
                                                     qpDiv6, scan, s, got);
      int32_t m =
          readBlock(&model, kind.cat, kind.last, field, kind.numC8x8, qpDiv6, scan, s, want);
      if (m < 0) {
        ASSERT_LT(n, 0) << trial << " " << block;
        break;
      }
      ASSERT_EQ(n, m) << trial << " " << block;
      ASSERT_EQ(0, std::memcmp(got, want, sizeof got)) << trial << " " << block;
      ASSERT_EQ(d->cabac.range, model.range) << trial << " " << block;
      ASSERT_EQ(d->cabac.value, model.value) << trial << " " << block;
      ASSERT_EQ(d->cabac.bits, model.bits) << trial << " " << block;
      ASSERT_EQ(d->cabac.next, model.next) << trial << " " << block;
      ASSERT_EQ(d->cabac.pastEnd, model.pastEnd) << trial << " " << block;
      ASSERT_EQ(0, std::memcmp(d->cabac.states, model.states, sizeof model.states))
          << trial << " " << block;
      if (n > 0) ++coded;
      if (n > 0 && got[scan[kind.last]] != 0) ++endedByLastPosition;
    }
  }
  EXPECT_GT(coded, 8000);
  EXPECT_GT(endedByLastPosition, 200);
  h264_slice_decoder_destroy(d);
}

// The BMI2 set decodes every kind and category of block as the plain set does: the count,
// the coefficients, the engine's registers and the context states after the block, from random
// slice data and context states (both decoders start from the same), frame and field scans.
// Where the processor has no BMI2, level 4 must not choose it.
TEST(CabacBlockSetsTest, Bmi2SetDecodesAsThePlainSet) {
  if (!__builtin_cpu_supports("bmi2")) {
    EXPECT_FALSE(h264_cabac_bmi2_usable(4));
    return;
  }
  ASSERT_TRUE(h264_cabac_bmi2_usable(4));
  EXPECT_FALSE(h264_cabac_bmi2_usable(3));
  EXPECT_FALSE(h264_cabac_bmi2_usable(0));
  H264SliceDecoder* plain = h264_slice_decoder_create(nullptr);
  H264SliceDecoder* bmi2 = h264_slice_decoder_create(nullptr);
  std::mt19937 random(70);
  uint8_t scan[64];
  int32_t scale[64];
  for (int i = 0; i < 64; ++i) {
    scan[i] = uint8_t(i);
    scale[i] = 16 + i;
  }
  struct Kind {
    H264CabacBlockFn H264CabacBlockFns::*fn;
    H264CabacBlockCat cat;
    int32_t last;
  };
  const Kind kinds[] = {{&H264CabacBlockFns::byPosition, H264CabacBlockCat::kLumaDc, 15},
                        {&H264CabacBlockFns::byPosition, H264CabacBlockCat::kLumaAc, 14},
                        {&H264CabacBlockFns::byPosition, H264CabacBlockCat::kLuma4x4, 15},
                        {&H264CabacBlockFns::byPosition, H264CabacBlockCat::kChromaDc, 3},
                        {&H264CabacBlockFns::byPosition, H264CabacBlockCat::kChromaAc, 14},
                        {&H264CabacBlockFns::luma8x8, H264CabacBlockCat::kLuma8x8, 63},
                        {&H264CabacBlockFns::chromaDc422, H264CabacBlockCat::kChromaDc, 7}};
  int coded = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const Kind& kind = kinds[trial % 7];
    std::vector<uint8_t> data(8 + random() % 200);
    for (uint8_t& b : data) b = uint8_t(random());
    for (H264SliceDecoder* d : {plain, bmi2}) {
      h264_cabac_init_contexts(d->cabac.states, int32_t(trial % 3), int32_t(trial / 3 % 3),
                               int32_t(trial % 52));
      h264_cabac_init_engine(&d->cabac, data.data(), data.data() + data.size());
      d->fieldScan = (trial / 7) & 1;
      d->chromaFormat = 2;
    }
    // A few blocks one after another on the same engine.
    for (int block = 0; block < 4; ++block) {
      int16_t a[64] = {}, b[64] = {};
      const int32_t* s = (trial & 8) ? scale : nullptr;
      int32_t na =
          (kH264CabacBlockFns[0].*kind.fn)(plain, -1, kind.cat, kind.last, trial % 9, scan, s, a);
      int32_t nb =
          (kH264CabacBlockFns[1].*kind.fn)(bmi2, -1, kind.cat, kind.last, trial % 9, scan, s, b);
      ASSERT_EQ(na, nb) << trial << " " << block;
      ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << trial << " " << block;
      ASSERT_EQ(plain->cabac.range, bmi2->cabac.range) << trial << " " << block;
      ASSERT_EQ(plain->cabac.value, bmi2->cabac.value) << trial << " " << block;
      ASSERT_EQ(plain->cabac.bits, bmi2->cabac.bits) << trial << " " << block;
      ASSERT_EQ(plain->cabac.next - data.data(), bmi2->cabac.next - data.data()) << trial;
      ASSERT_EQ(plain->cabac.pastEnd, bmi2->cabac.pastEnd) << trial << " " << block;
      ASSERT_EQ(0, std::memcmp(plain->cabac.states, bmi2->cabac.states, sizeof plain->cabac.states))
          << trial << " " << block;
      if (na > 0) ++coded;
      if (na < 0) break;
    }
  }
  EXPECT_GT(coded, 5000);
  h264_slice_decoder_destroy(plain);
  h264_slice_decoder_destroy(bmi2);
}

// The macroblock-layer elements run the set the engine chose: on random slice data the BMI2 set
// reads the same values and leaves the same registers and context states as the plain set.
TEST(CabacBlockSetsTest, Bmi2MacroblockElementsDecodeAsThePlainSet) {
  if (!__builtin_cpu_supports("bmi2")) {
    EXPECT_FALSE(h264_cabac_bmi2_usable(4));
    return;
  }
  H264SliceDecoder* plain = h264_slice_decoder_create(nullptr);
  H264SliceDecoder* bmi2 = h264_slice_decoder_create(nullptr);
  H264SliceContext context{};
  std::mt19937 random(71);
  int nonZero = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    std::vector<uint8_t> data(4 + random() % 60);
    for (uint8_t& b : data) b = uint8_t(random());
    context.sliceType = trial % 3;
    int set = 0;
    for (H264SliceDecoder* d : {plain, bmi2}) {
      h264_cabac_init_contexts(d->cabac.states, int32_t(trial % 3), int32_t(trial / 3 % 3),
                               int32_t(trial % 52));
      h264_cabac_init_engine(&d->cabac, data.data(), data.data() + data.size());
      d->cabac.bmi2 = set++;
      d->context = &context;
      d->chromaFormat = 1;
      d->prevQpDelta = trial & 1;
      d->mb.flags = 0;
    }
    // Each element in turn on the same engine, its values and the engine compared after each.
    for (int element = 0; element < 7; ++element) {
      int32_t va[4] = {}, vb[4] = {};
      auto decode = [&](H264SliceDecoder* d, int32_t* v) {
        int16_t mvd[2] = {};
        switch (element) {
          case 0: v[0] = h264_cabac_mb_type(d, trial % 3); break;
          case 1: v[0] = h264_cabac_intra_modes(d); v[1] = d->mb.intraChromaMode; break;
          case 2: h264_cabac_sub_mb_types(d, trial % 3 == 1, v); break;
          case 3: v[0] = h264_cabac_cbp(d); break;
          case 4: v[0] = h264_cabac_ref_idx(d, trial & 1, 4 * (trial % 4)); break;
          case 5: v[0] = h264_cabac_mvd(d, trial & 1, 4 * (trial % 4), mvd);
                  v[1] = mvd[0]; v[2] = mvd[1]; break;
          default: v[0] = h264_cabac_mb_qp_delta(d); break;
        }
      };
      decode(plain, va);
      decode(bmi2, vb);
      ASSERT_EQ(0, std::memcmp(va, vb, sizeof va)) << trial << " " << element;
      ASSERT_EQ(plain->cabac.range, bmi2->cabac.range) << trial << " " << element;
      ASSERT_EQ(plain->cabac.value, bmi2->cabac.value) << trial << " " << element;
      ASSERT_EQ(plain->cabac.bits, bmi2->cabac.bits) << trial << " " << element;
      ASSERT_EQ(plain->cabac.next - data.data(), bmi2->cabac.next - data.data()) << trial;
      ASSERT_EQ(plain->cabac.pastEnd, bmi2->cabac.pastEnd) << trial << " " << element;
      ASSERT_EQ(0, std::memcmp(plain->cabac.states, bmi2->cabac.states, sizeof plain->cabac.states))
          << trial << " " << element;
      if (va[0] != 0) ++nonZero;
    }
  }
  EXPECT_GT(nonZero, 4000);
  h264_slice_decoder_destroy(plain);
  h264_slice_decoder_destroy(bmi2);
}

}  // namespace
