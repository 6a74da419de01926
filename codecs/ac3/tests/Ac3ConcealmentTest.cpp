// Damaged frames: a failing crc1 repeats the previous block (and with maxRepeatBlocks 3 mutes
// from the fourth repeated block on), a failing crc2 keeps blocks 0 and 1; a frame whose
// fields reach past its words is a syntax error and reads nothing beyond them; random and
// damaged streams decode without fault.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "Ac3Decoder.h"
#include "Ac3Syntax.h"
#include "Ac3TestSupport.h"

namespace {

using namespace sentrava::ac3;
using namespace sentrava::ac3::test;

std::string damageFixture(const std::string& name) {
  return codectest::fixtureFolder("AC3_FIXTURES") + "/" + name;
}

constexpr std::size_t kFrame = 1536;           // stereo.ac3: 384 kbit/s at 48 kHz
constexpr std::size_t kBlockValues = 256 * 2;  // one block of two channels

std::vector<double> decodeDoubles(const Bytes& s, int maxRepeat) {
  return valuesOf<double>(decodeStream(s, [&](Ac3Params& p) {
                            p.setU8(kSampleFormat, 3);
                            p.setI32(kMaxRepeatBlocks, maxRepeat);
                          }).pcm);
}

// Block b of frame f.
std::vector<double> blockOf(const std::vector<double>& pcm, int f, int b) {
  const auto first = pcm.begin() + long((6 * f + b) * kBlockValues);
  return std::vector<double>(first, first + long(kBlockValues));
}

bool silent(const std::vector<double>& v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return x == 0.0; });
}

class Ac3Damage : public ::testing::Test {
 protected:
  void SetUp() override {
    CODECTEST_REQUIRE_FIXTURE("AC3_FIXTURES", "stereo.ac3");
    stream = readFile(damageFixture("stereo.ac3"));
    ASSERT_GT(stream.size(), 8 * kFrame);
    stream.resize(8 * kFrame);
  }
  Bytes stream;
};

TEST_F(Ac3Damage, BadCrc1RepeatsThePreviousBlock) {
  const auto clean = decodeDoubles(stream, 0);
  Bytes damaged = stream;
  damaged[3 * kFrame + 300] ^= 0x21;
  const auto pcm = decodeDoubles(damaged, 0);
  ASSERT_EQ(pcm.size(), clean.size());
  EXPECT_EQ(blockOf(pcm, 2, 5), blockOf(clean, 2, 5));
  for (int b = 2; b < 6; ++b) EXPECT_EQ(blockOf(pcm, 3, b), blockOf(pcm, 3, 1)) << b;
  EXPECT_FALSE(silent(blockOf(pcm, 3, 1)));
}

TEST_F(Ac3Damage, WithThreeRepeatsTheFourthBadBlockIsMuted) {
  Bytes damaged = stream;
  damaged[3 * kFrame + 300] ^= 0x21;
  const auto pcm = decodeDoubles(damaged, 3);
  EXPECT_EQ(blockOf(pcm, 3, 2), blockOf(pcm, 3, 1));
  EXPECT_FALSE(silent(blockOf(pcm, 3, 3)));  // the overlap tail of the last repeat
  EXPECT_TRUE(silent(blockOf(pcm, 3, 4)));
  EXPECT_TRUE(silent(blockOf(pcm, 3, 5)));
  // The next clean frame decodes again (its first block overlaps silence).
  EXPECT_FALSE(silent(blockOf(pcm, 4, 1)));
}

TEST_F(Ac3Damage, BadCrc2KeepsBlocksZeroAndOne) {
  const auto clean = decodeDoubles(stream, 0);
  Bytes damaged = stream;
  damaged[4 * kFrame - 10] ^= 0x04;
  const auto pcm = decodeDoubles(damaged, 0);
  EXPECT_EQ(blockOf(pcm, 3, 0), blockOf(clean, 3, 0));
  EXPECT_EQ(blockOf(pcm, 3, 1), blockOf(clean, 3, 1));
  EXPECT_NE(blockOf(pcm, 3, 2), blockOf(clean, 3, 2));
  for (int b = 3; b < 6; ++b) EXPECT_EQ(blockOf(pcm, 3, b), blockOf(pcm, 3, 2)) << b;
}

// The block parser reads a frame's words only: over a copy cut short, in a heap block of
// exactly its size, the first block's fields run out and the block is a syntax error.
TEST_F(Ac3Damage, FieldsPastTheFrameAreASyntaxError) {
  Ac3DecoderContext* ctx = ac3dec_create();
  for (std::size_t words : {8, 12, 20, 40, 100, 200}) {
    std::unique_ptr<uint8_t[]> cut(new uint8_t[2 * words]);
    std::memcpy(cut.get(), stream.data(), 2 * words);
    ctx->reader.init(cut.get(), 2 * words);
    ASSERT_EQ(parseAc3Bsi(ctx->reader, &ctx->bsi), 0);
    EXPECT_FALSE(parseAc3Block(ctx, 0)) << words;
    EXPECT_TRUE(ctx->reader.overrun()) << words;
  }
  // The whole frame parses.
  ctx->reader.init(stream.data(), kFrame);
  ASSERT_EQ(parseAc3Bsi(ctx->reader, &ctx->bsi), 0);
  EXPECT_TRUE(parseAc3Block(ctx, 0));
  ac3dec_destroy(ctx);
}

TEST(Ac3Robustness, RandomTruncatedAndBitFlippedStreams) {
  std::mt19937 rng(46);
  for (int trial = 0; trial < 10; ++trial) {
    Bytes noise(6000);
    for (auto& b : noise) b = uint8_t(rng());
    for (std::size_t i = 0; i < noise.size(); i += 211) noise[i] = 0x0B, noise[i + 1] = 0x77;
    decodeStream(
        noise, [](Ac3Params&) {}, 1 + std::size_t(trial) * 97, trial % 2 ? 4000 : 73728);
  }
  for (const char* name : {"s51_cpl.ac3", "stereo_altsyntax.swab", "mono_lfe.ac3"}) {
    CODECTEST_REQUIRE_FIXTURE("AC3_FIXTURES", name);
    Bytes s = readFile(damageFixture(name));
    s.resize(std::min<std::size_t>(s.size(), 12000));
    for (int trial = 0; trial < 6; ++trial) {
      Bytes d = s;
      for (int k = 0; k < 20; ++k) d[20 + rng() % (d.size() - 20)] ^= uint8_t(1 << (rng() % 8));
      d.resize(d.size() - rng() % 1000);
      decodeStream(
          d, [&](Ac3Params& p) { p.setU8(kSampleFormat, uint8_t(trial % 4)); }, 1 + rng() % 900,
          18432);
    }
  }
}

}  // namespace
