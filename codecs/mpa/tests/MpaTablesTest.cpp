// The standard's tables as held by the decoder, checked by construction and against values
// printed in ISO/IEC 11172-3; the header's derived values; the fast transform against its
// formula.
#include <gtest/gtest.h>

#include <cmath>

#include "MpaDecoder.h"
#include "MpaHeader.h"
#include "MpaSynthesis.h"
#include "MpaTables.h"

namespace {

using namespace sentrava::mpa;

TEST(MpaTables, QuantisationClassesMatchTable3B4) {
  // levels, C and D as printed in Table 3-B.4.
  struct Row {
    int levels;
    double c, d;
  } rows[] = {{3, 1.33333333333, 0.5},
              {5, 1.60000000000, 0.5},
              {7, 1.14285714286, 0.25},
              {9, 1.77777777777, 0.5},
              {15, 1.06666666666, 0.125},
              {31, 1.03225806452, 0.0625},
              {63, 1.01587301587, 0.03125},
              {127, 1.00787401575, 0.015625},
              {255, 1.00392156863, 0.0078125},
              {511, 1.00195694716, 0.00390625},
              {1023, 1.00097751711, 0.001953125},
              {2047, 1.00048851979, 0.0009765625},
              {4095, 1.00024420024, 0.00048828125},
              {8191, 1.00012208522, 0.00024414063},
              {16383, 1.00006103888, 0.00012207031},
              {32767, 1.00003051851, 0.00006103516},
              {65535, 1.00001525902, 0.00003051758}};
  ASSERT_EQ(std::size(rows), std::size_t(kMpaQuantClassCount));
  for (int i = 0; i < kMpaQuantClassCount; ++i) {
    const MpaQuantClass& q = kMpaQuantClasses[i];
    EXPECT_EQ(q.levels, rows[i].levels);
    EXPECT_NEAR(q.c, rows[i].c, 1e-10) << q.levels;
    EXPECT_NEAR(q.d, rows[i].d, 1e-10) << q.levels;
    // Grouped classes carry three samples in one word of ceil(log2(levels^3)) bits.
    const int expectedBits = q.grouped
                                 ? int(std::ceil(std::log2(double(q.levels) * q.levels * q.levels)))
                                 : q.sampleBits;
    EXPECT_EQ(q.bits, expectedBits) << q.levels;
    EXPECT_EQ(q.grouped, q.levels == 3 || q.levels == 5 || q.levels == 9);
  }
}

TEST(MpaTables, AllocationTablesHaveTheirSblimitAndNbal) {
  struct Case {
    const MpaAllocTable* table;
    int sblimit;
    std::vector<int> nbal;  // per subband up to sblimit
  };
  auto repeat = [](std::initializer_list<std::pair<int, int>> runs) {
    std::vector<int> v;
    for (auto [n, count] : runs) v.insert(v.end(), count, n);
    return v;
  };
  const Case cases[] = {{&kMpaAllocTableA, 27, repeat({{4, 11}, {3, 12}, {2, 4}})},
                        {&kMpaAllocTableB, 30, repeat({{4, 11}, {3, 12}, {2, 7}})},
                        {&kMpaAllocTableC, 8, repeat({{4, 2}, {3, 6}})},
                        {&kMpaAllocTableD, 12, repeat({{4, 2}, {3, 10}})},
                        {&kMpaAllocTableLsf, 30, repeat({{4, 4}, {3, 7}, {2, 19}})}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.table->sblimit, c.sblimit);
    for (int sb = 0; sb < 32; ++sb) {
      const int nbal = sb < c.sblimit ? c.nbal[sb] : 0;
      EXPECT_EQ(c.table->nbal[sb], nbal) << "sblimit " << c.sblimit << " sb " << sb;
      EXPECT_EQ(c.table->quant[sb][0], nbal);
      // Levels grow with the allocation index.
      for (int k = 2; k < (1 << nbal); ++k)
        EXPECT_GT(kMpaQuantClasses[c.table->quant[sb][k]].levels,
                  kMpaQuantClasses[c.table->quant[sb][k - 1]].levels);
    }
  }
  // The last index of the wide rows' lower subbands is 65535 levels (16 bits).
  EXPECT_EQ(kMpaQuantClasses[kMpaAllocTableA.quant[0][15]].levels, 65535);
  EXPECT_EQ(kMpaQuantClasses[kMpaAllocTableC.quant[0][15]].levels, 32767);
  EXPECT_EQ(kMpaQuantClasses[kMpaAllocTableLsf.quant[29][3]].levels, 9);
}

TEST(MpaTables, SynthesisWindowHasTheTablesSymmetryAndValues) {
  const auto& d = kMpaSynthesisWindow;
  for (int i = 1; i < 256; ++i) EXPECT_EQ(d[512 - i], (i % 64) ? -d[i] : d[i]) << i;
  for (int i = 0; i < 512; ++i) EXPECT_EQ(d[i] * 65536, std::round(d[i] * 65536)) << i;
  // Printed values of Table 3-B.3.
  EXPECT_EQ(d[0], 0.0);
  EXPECT_NEAR(d[1], -0.000015259, 5e-10);
  EXPECT_NEAR(d[64], 0.003250122, 5e-10);
  EXPECT_NEAR(d[128], 0.031082153, 5e-10);
  EXPECT_NEAR(d[192], 0.100311279, 5e-10);
  EXPECT_NEAR(d[255], -1.144287109, 5e-10);
  EXPECT_NEAR(d[256], 1.144989014, 5e-10);
  EXPECT_NEAR(d[511], 0.000015259, 5e-10);
}

TEST(MpaTables, ScaleFactorsAreTwoTimesTwoToMinusIThirds) {
  MpaDecoderContext* ctx = mpadec_create();
  ASSERT_NE(ctx, nullptr);
  for (int i = 0; i < 63; ++i)
    EXPECT_DOUBLE_EQ(ctx->scaleFactors[i], 2.0 * std::pow(2.0, -i / 3.0));
  EXPECT_NEAR(ctx->scaleFactors[1], 1.58740105196820, 1e-13);  // printed in Table 3-B.1
  EXPECT_NEAR(ctx->scaleFactors[62], 0.00000120155435, 1e-14);
  EXPECT_EQ(ctx->scaleFactors[63], 1e-20);
  mpadec_destroy(ctx);
}

TEST(MpaHeaderParse, DerivedValuesFollowTheStandard) {
  struct Case {
    uint32_t word;
    int layer, sampleRate, channels, frameLength, sblimit, bound;
  } cases[] = {
      // MPEG-1 Layer II 128 kbit/s 44.1 kHz stereo (64 per channel), padded: 417 + 1; Table
      // 3-B.2a.
      {0xFFFD8200, 2, 44100, 2, 418, 27, 27},
      // 192 kbit/s at 44.1 kHz stereo (96 per channel): Table 3-B.2b.
      {0xFFFDA000, 2, 44100, 2, 626, 30, 30},
      // 48 kHz, 64 kbit/s mono: Table 3-B.2a.
      {0xFFFD44C0, 2, 48000, 1, 192, 27, 27},
      // 32 kHz, 64 kbit/s stereo (32 per channel): Table 3-B.2d.
      {0xFFFD4800, 2, 32000, 2, 288, 12, 12},
      // 48 kHz, 64 kbit/s stereo: Table 3-B.2c; joint stereo, mode extension 3: bound 16 > 8.
      {0xFFFD4470, 2, 48000, 2, 192, 8, 8},
      // Joint stereo, mode extension 1 at 192 kbit/s and 48 kHz: bound 8.
      {0xFFFDA450, 2, 48000, 2, 576, 27, 8},
      // MPEG-2 Layer II 64 kbit/s at 24 kHz: Table B.1.
      {0xFFF58400, 2, 24000, 2, 384, 30, 30},
      // Layer I 384 kbit/s 44.1 kHz: (384 * 12000 / 44100 + 0) * 4.
      {0xFFFFC000, 1, 44100, 2, 416, 32, 32},
      // Layer III 128 kbit/s 44.1 kHz.
      {0xFFFB9000, 3, 44100, 2, 417, 0, 0},
  };
  for (const Case& c : cases) {
    MpaHeader h{};
    ASSERT_TRUE(parseMpaHeader(c.word, &h)) << std::hex << c.word;
    EXPECT_EQ(h.layer, c.layer) << std::hex << c.word;
    EXPECT_EQ(h.sampleRate, c.sampleRate) << std::hex << c.word;
    EXPECT_EQ(h.channels, c.channels) << std::hex << c.word;
    EXPECT_EQ(h.frameLength, c.frameLength) << std::hex << c.word;
    EXPECT_EQ(h.sblimit, c.sblimit) << std::hex << c.word;
    EXPECT_EQ(h.bound, c.bound) << std::hex << c.word;
    EXPECT_EQ(h.pcmBytesPerFrame, h.samplesPerFrame * h.channels * 2);
  }
  MpaHeader h{};
  EXPECT_FALSE(parseMpaHeader(0xFFE59200, &h));  // sync 0xFFE
  EXPECT_FALSE(parseMpaHeader(0xFFF99200, &h));  // layer code 0
  EXPECT_FALSE(parseMpaHeader(0xFFFD9C00, &h));  // sampling frequency index 3
  EXPECT_FALSE(parseMpaHeader(0xFFFD0000, &h));  // free format, no padding: length 0
  EXPECT_FALSE(parseMpaHeader(0xFFFDF000, &h));  // bitrate index 15, no padding
  ASSERT_TRUE(parseMpaHeader(0xFFFD0200, &h));   // free format with padding: one byte
  EXPECT_EQ(h.frameLength, 1);
  ASSERT_TRUE(parseMpaHeader(0xFFFF0200, &h));  // Layer I: one slot of 4 bytes
  EXPECT_EQ(h.frameLength, 4);
}

TEST(MpaSynthesisTransform, EqualsTheCosineSum) {
  MpaSynthesis s;
  s.init();
  // Single-precision cosines of single-precision angles: the transform is exact to about 1e-7
  // of its input's size.
  for (int i = 0; i < 32; ++i) EXPECT_NEAR(s.cosTable[i], std::cos(i * M_PI / 64), 1e-7);
  double in[32], out[32];
  for (int trial = 0; trial < 8; ++trial) {
    for (int k = 0; k < 32; ++k)
      in[k] = std::sin(0.7 * k * (trial + 1) + trial) * (trial == 0 ? (k == 5) : 1);
    mpaCosineTransform32(in, out, s.splitFactors);
    for (int n = 0; n < 32; ++n) {
      double direct = 0;
      for (int k = 0; k < 32; ++k) direct += in[k] * std::cos(n * (2 * k + 1) * M_PI / 64);
      EXPECT_NEAR(out[n], direct, 1e-5) << trial << " " << n;
    }
  }
}

}  // namespace
