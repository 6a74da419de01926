// The CABAC engine against a bit-serial engine written here from clause 9.3.3.2 (one-bit
// renormalisation, one bit read at a time), on random bytes and random sequences of decisions,
// bypass bins and terminations (values, I_PCM start and the zero bytes fed past the end); the context initialisation against clause 9.3.1.1 and spot
// values of its table.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "H264Cabac.h"

namespace {

// Clause 9.3.1.2 and 9.3.3.2, read literally.
struct SerialEngine {
  const std::vector<uint8_t>& data;
  std::size_t bitPos = 0;
  uint32_t codIRange = 510;
  uint32_t codIOffset = 0;
  uint8_t pStateIdx[kH264CabacContextCount];
  uint8_t valMPS[kH264CabacContextCount];

  explicit SerialEngine(const std::vector<uint8_t>& d) : data(d) { codIOffset = readBits(9); }
  uint32_t readBit() {
    uint32_t b = bitPos / 8 < data.size() ? (data[bitPos / 8] >> (7 - bitPos % 8)) & 1 : 0;
    ++bitPos;
    return b;
  }
  uint32_t readBits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | readBit();
    return v;
  }
  void renorm() {
    while (codIRange < 256) {
      codIRange <<= 1;
      codIOffset = (codIOffset << 1) | readBit();
    }
  }
  int decision(int ctx) {
    uint32_t q = (codIRange >> 6) & 3;
    uint32_t lps = kH264RangeTabLps[pStateIdx[ctx]][q];
    codIRange -= lps;
    int bin;
    if (codIOffset >= codIRange) {
      bin = !valMPS[ctx];
      codIOffset -= codIRange;
      codIRange = lps;
      if (pStateIdx[ctx] == 0) valMPS[ctx] = uint8_t(1 - valMPS[ctx]);
      pStateIdx[ctx] = kH264TransIdxLps[pStateIdx[ctx]];
    } else {
      bin = valMPS[ctx];
      pStateIdx[ctx] = kH264TransIdxMps[pStateIdx[ctx]];
    }
    renorm();
    return bin;
  }
  int bypass() {
    codIOffset = (codIOffset << 1) | readBit();
    if (codIOffset >= codIRange) {
      codIOffset -= codIRange;
      return 1;
    }
    return 0;
  }
  int terminate() {
    codIRange -= 2;
    if (codIOffset >= codIRange) return 1;
    renorm();
    return 0;
  }
};

TEST(CabacEngineTest, MatchesTheBitSerialEngineOfTheStandard) {
  std::mt19937 rng(9332);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<uint8_t> data(std::size_t(16 + rng() % 200));
    for (uint8_t& b : data) b = uint8_t(rng());
    // Skewed data now and then, so that long runs of one symbol occur.
    if (trial % 3 == 0)
      for (uint8_t& b : data) b &= uint8_t(rng());
    H264CabacEngine e;
    SerialEngine s(data);
    for (int i = 0; i < kH264CabacContextCount; ++i) {
      int p = int(rng() % 63);
      int m = int(rng() & 1);
      e.states[i] = uint8_t(4 * p + 2 * m);
      s.pStateIdx[i] = uint8_t(p);
      s.valMPS[i] = uint8_t(m);
    }
    h264_cabac_init_engine(&e, data.data(), data.data() + data.size());
    bool ended = false;
    for (int step = 0; step < 600 && !ended; ++step) {
      int kind = int(rng() % 10);
      int group = 1 + int(rng() % 3);
      for (int g = 0; g < group && !ended; ++g) {
        if (kind < 6) {
          int ctx = int(rng() % 8);  // few contexts, so their states move
          int a = h264_cabac_decode_decision(&e, ctx);
          int b = s.decision(ctx);
          ASSERT_EQ(a, b) << "trial " << trial << " step " << step;
          ASSERT_EQ(e.states[ctx] >> 1, (s.pStateIdx[ctx] << 1) | s.valMPS[ctx]);
          ASSERT_EQ(e.states[ctx] & 1, a);
        } else if (kind < 9) {
          ASSERT_EQ(h264_cabac_decode_bypass(&e), s.bypass()) << "trial " << trial;
        } else {
          int a = h264_cabac_decode_terminate(&e);
          ASSERT_EQ(a, s.terminate()) << "trial " << trial;
          if (a) {
            // I_PCM samples start at the byte boundary after the bits the engine has read.
            std::size_t pcm = (s.bitPos + 7) / 8;
            if (pcm <= data.size())
              EXPECT_EQ(h264_cabac_pcm_start(&e) - data.data(), std::ptrdiff_t(pcm));
            ended = true;
          }
        }
        ASSERT_EQ(e.range, s.codIRange);
        ASSERT_EQ(e.value >> e.bits, s.codIOffset);
        // Bytes are loaded ahead only from the slice data: the zero bytes fed past its end
        // are those the bits read so far reach into, as with one byte loaded at a time.
        std::ptrdiff_t reached = std::ptrdiff_t((s.bitPos + 7) / 8);
        ASSERT_EQ(e.pastEnd, std::max<std::ptrdiff_t>(0, reached - std::ptrdiff_t(data.size())))
            << "trial " << trial << " step " << step;
      }
    }
  }
}

// Clause 9.3.1.1 for every context, slice kind and QP.
TEST(CabacEngineTest, ContextInitialisationFollowsTheFormula) {
  uint8_t states[kH264CabacContextCount];
  int pairs = 0;
  for (int kind = 0; kind < 4; ++kind) {
    int sliceType = kind == 3 ? 2 : 0;
    int idc = kind == 3 ? 0 : kind;
    for (int qp = 0; qp <= 51; ++qp) {
      h264_cabac_init_contexts(states, sliceType, idc, qp);
      for (int i = 0; i < kH264CabacContextCount; ++i) {
        int32_t m = 0, n = 0;
        if (!h264_cabac_init_pair(i, kind, &m, &n)) {
          EXPECT_EQ(states[i], 4 * 63) << i;  // end_of_slice_flag: pStateIdx 63, valMPS 0
          continue;
        }
        ++pairs;
        int pre = ((m * qp) >> 4) + n;
        pre = pre < 1 ? 1 : pre > 126 ? 126 : pre;
        int p = pre <= 63 ? 63 - pre : pre - 64;
        int mps = pre <= 63 ? 0 : 1;
        ASSERT_EQ(states[i], 4 * p + 2 * mps) << "context " << i << " qp " << qp;
        ASSERT_GE(pre, 1);
        ASSERT_LE(pre, 126);
      }
    }
  }
  EXPECT_GT(pairs, 0);
}

// Spot values of the table: Table 9-12 (contexts 0..10, one column for every slice kind) and
// the P mb_skip_flag and mb_type pairs of cabac_init_idc 0 and 1 (Table 9-13).
TEST(CabacEngineTest, InitPairsHoldTheTablesValues) {
  const int32_t kTable912[11][2] = {{20, -15},  {2, 54},    {3, 74},  {20, -15}, {2, 54}, {3, 74},
                                    {-28, 127}, {-23, 104}, {-6, 53}, {-1, 54},  {7, 51}};
  for (int idc = 0; idc < 4; ++idc) {
    for (int i = 0; i < 11; ++i) {
      int32_t m = 0, n = 0;
      ASSERT_TRUE(h264_cabac_init_pair(i, idc, &m, &n));
      EXPECT_EQ(m, kTable912[i][0]) << i;
      EXPECT_EQ(n, kTable912[i][1]) << i;
    }
  }
  const int32_t kIdc0[10][2] = {{23, 33},   {23, 2}, {21, 0},   {1, 9},    {0, 49},
                                {-37, 118}, {5, 57}, {-13, 78}, {-11, 65}, {1, 62}};
  for (int i = 0; i < 10; ++i) {
    int32_t m = 0, n = 0;
    ASSERT_TRUE(h264_cabac_init_pair(11 + i, 0, &m, &n));
    EXPECT_EQ(m, kIdc0[i][0]) << 11 + i;
    EXPECT_EQ(n, kIdc0[i][1]) << 11 + i;
  }
  int32_t m = 0, n = 0;
  ASSERT_TRUE(h264_cabac_init_pair(11, 1, &m, &n));
  EXPECT_EQ(m, 22);
  EXPECT_EQ(n, 25);
  // No I-slice pair for the P and B contexts, none at all for end_of_slice_flag.
  EXPECT_FALSE(h264_cabac_init_pair(11, 3, &m, &n));
  EXPECT_FALSE(h264_cabac_init_pair(59, 3, &m, &n));
  EXPECT_FALSE(h264_cabac_init_pair(276, 0, &m, &n));
  EXPECT_TRUE(h264_cabac_init_pair(60, 3, &m, &n));
  EXPECT_EQ(m, 0);
  EXPECT_EQ(n, 41);
}

}  // namespace
