// Damaged streams: bit flips, truncation and dropped NAL units never crash and never read
// outside their buffers (the sanitizers watch), and the pictures they damage are flagged; intra
// CAVLC streams, and CAVLC and CABAC streams with P and B pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codectest/FixtureFiles.h"
#include "h264test/H264TestDecoder.h"

namespace {

constexpr const char* kCorpusName = "H264_MB_CORPUS";

constexpr const char* kInterCorpusName = "H264_INTER_CORPUS";

std::vector<uint8_t> corpusStream(const std::string& name, const char* corpus = kCorpusName) {
  std::ifstream in(codectest::fixtureFolder(corpus) + "/" + name + ".264", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Offsets of the NAL units (their first byte after the start code), and the type of each.
struct NalSpan {
  std::size_t begin;
  std::size_t end;
  int type;
};
std::vector<NalSpan> nalUnits(const std::vector<uint8_t>& s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 3 <= s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i + 3);
  std::vector<NalSpan> out;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
    while (end > starts[k] && s[end - 1] == 0) --end;
    out.push_back({starts[k], end, s[starts[k]] & 31});
  }
  return out;
}

// `s` with `flips` bits flipped inside NAL units (past the first bytes of each unit).
std::vector<uint8_t> withFlips(const std::vector<uint8_t>& s, const std::vector<NalSpan>& units,
                               std::mt19937& rng, int flips) {
  std::vector<uint8_t> flipped = s;
  for (int k = 0; k < flips; ++k) {
    const NalSpan& u = units[rng() % units.size()];
    if (u.end - u.begin < 8) continue;
    std::size_t at = u.begin + 4 + rng() % (u.end - u.begin - 4);
    flipped[at] ^= uint8_t(1u << (rng() % 8));
  }
  return flipped;
}

std::vector<H264DecodedPicture> decodeAll(const std::vector<uint8_t>& stream) {
  H264TestDecoder::Options o;
  o.decodeMacroblocks = true;
  H264TestDecoder d(o);
  d.decode(stream, 997);
  return d.pictures();
}

class MbRobustnessTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { CODECTEST_REQUIRE_FIXTURE(kCorpusName, "mb.list"); }
};

TEST_P(MbRobustnessTest, TruncatedSliceFlagsItsPicture) {
  std::vector<uint8_t> s = corpusStream(GetParam());
  ASSERT_FALSE(s.empty());
  std::vector<NalSpan> units = nalUnits(s);
  int cuts = 0;
  for (const NalSpan& u : units) {
    if (u.type != 1 && u.type != 5) continue;
    // Cut the first slice in two places: its picture comes out damaged, and nothing after it.
    for (std::size_t keep : {std::size_t(8), (u.end - u.begin) / 2}) {
      std::vector<uint8_t> cut(s.begin(), s.begin() + std::ptrdiff_t(u.begin + keep));
      std::vector<H264DecodedPicture> pictures = decodeAll(cut);
      ASSERT_FALSE(pictures.empty()) << GetParam() << " cut at " << keep;
      EXPECT_TRUE(pictures.back().damaged) << GetParam() << " cut at " << keep;
      ++cuts;
    }
    break;
  }
  EXPECT_EQ(cuts, 2);
}

TEST_P(MbRobustnessTest, BitFlipsNeverCrash) {
  std::vector<uint8_t> s = corpusStream(GetParam());
  ASSERT_FALSE(s.empty());
  std::vector<NalSpan> units = nalUnits(s);
  std::mt19937 rng(1031);
  int damaged = 0;
  for (int trial = 0; trial < 24; ++trial) {
    for (const H264DecodedPicture& p : decodeAll(withFlips(s, units, rng, 1 + trial % 4)))
      damaged += p.damaged ? 1 : 0;
  }
  EXPECT_GT(damaged, 0) << "no flip was noticed";
}

// A stream of several slices a picture that loses its second slice flags that picture; one
// of a slice a picture loses the picture and nothing else.
TEST_P(MbRobustnessTest, DroppedSliceFlagsItsPicture) {
  std::vector<uint8_t> s = corpusStream(GetParam());
  std::vector<NalSpan> units = nalUnits(s);
  bool slicesPerPicture =
      GetParam() == "slices4" || GetParam() == "slicemaxmbs" || GetParam() == "mbaff_bff";
  std::size_t whole = decodeAll(s).size();
  int seen = 0;
  for (const NalSpan& u : units) {
    if (u.type != 1 && u.type != 5) continue;
    if (++seen < 2) continue;
    std::vector<uint8_t> dropped(s.begin(), s.begin() + std::ptrdiff_t(u.begin - 3));
    dropped.insert(dropped.end(), s.begin() + std::ptrdiff_t(u.end), s.end());
    std::vector<H264DecodedPicture> pictures = decodeAll(dropped);
    int damaged = 0;
    for (const H264DecodedPicture& p : pictures) damaged += p.damaged ? 1 : 0;
    if (slicesPerPicture) {
      EXPECT_EQ(pictures.size(), whole) << GetParam();
      EXPECT_EQ(damaged, 1) << GetParam();
    } else {
      EXPECT_EQ(pictures.size(), whole - 1) << GetParam();
      EXPECT_EQ(damaged, 0) << GetParam();
    }
    return;
  }
  FAIL() << "fewer than two slices";
}

INSTANTIATE_TEST_SUITE_P(Streams, MbRobustnessTest,
                         ::testing::Values("baseline", "slices4", "slicemaxmbs", "i16x16", "mono",
                                           "lossless", "i8x8", "mbaff_bff"));

class InterRobustnessTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { CODECTEST_REQUIRE_FIXTURE(kInterCorpusName, "inter.list"); }
};

// Flips in P and B slices: the decoder keeps going, and the damage is noticed.
TEST_P(InterRobustnessTest, BitFlipsNeverCrash) {
  std::vector<uint8_t> s = corpusStream(GetParam(), kInterCorpusName);
  ASSERT_FALSE(s.empty());
  std::vector<NalSpan> units = nalUnits(s);
  std::mt19937 rng(35);
  int damaged = 0;
  for (int trial = 0; trial < 16; ++trial) {
    for (const H264DecodedPicture& p : decodeAll(withFlips(s, units, rng, 1 + trial % 3)))
      damaged += p.damaged ? 1 : 0;
  }
  EXPECT_GT(damaged, 0) << "no flip was noticed";
}

// Slice data replaced by all-one, zero and patterned bytes from the middle of long slices on:
// every unary and Exp-Golomb run stops within its element's range, nothing is read past the
// slice (the sanitizers watch), every picture still comes out, and the damage is noticed for at
// least one of the fills (garbage may also parse as valid macroblocks).
TEST_P(InterRobustnessTest, GarbageSliceDataEndsTheSlice) {
  std::vector<uint8_t> s = corpusStream(GetParam(), kInterCorpusName);
  std::vector<NalSpan> units = nalUnits(s);
  std::size_t whole = decodeAll(s).size();
  int damaged = 0;
  for (uint8_t fill : {uint8_t(0xFF), uint8_t(0x00), uint8_t(0xA5)}) {
    int slices = 0;
    std::vector<uint8_t> garbled = s;
    for (const NalSpan& u : units) {
      if (u.type != 1 || u.end - u.begin < 200) continue;
      // Keep the slice header (within the first half of a long slice; a weight table makes
      // it long), garble the rest of every other slice.
      if (++slices % 2)
        std::fill(garbled.begin() + std::ptrdiff_t(u.begin + (u.end - u.begin) / 2),
                  garbled.begin() + std::ptrdiff_t(u.end), fill);
    }
    ASSERT_GT(slices, 0);
    std::vector<H264DecodedPicture> pictures = decodeAll(garbled);
    EXPECT_EQ(pictures.size(), whole) << GetParam() << " fill " << int(fill);
    for (const H264DecodedPicture& p : pictures) damaged += p.damaged ? 1 : 0;
  }
  EXPECT_GT(damaged, 0) << GetParam();
}

TEST_P(InterRobustnessTest, TruncatedInterSliceFlagsItsPicture) {
  std::vector<uint8_t> s = corpusStream(GetParam(), kInterCorpusName);
  std::vector<NalSpan> units = nalUnits(s);
  for (const NalSpan& u : units) {
    if (u.type != 1 || u.end - u.begin < 64) continue;
    std::vector<uint8_t> cut(s.begin(),
                             s.begin() + std::ptrdiff_t(u.begin + (u.end - u.begin) / 2));
    std::vector<H264DecodedPicture> pictures = decodeAll(cut);
    ASSERT_FALSE(pictures.empty());
    EXPECT_TRUE(pictures.back().damaged) << GetParam();
    return;
  }
  FAIL() << "no inter slice";
}

INSTANTIATE_TEST_SUITE_P(Streams, InterRobustnessTest,
                         ::testing::Values("p_partitions", "b_spatial", "b_temporal", "slices4",
                                           "cabac_p", "cabac_b_spatial", "cabac_b_temporal",
                                           "cabac_weightb", "cabac_slices4", "dbk_slices",
                                           "mbaff_cavlc_b", "mbaff_dbk_cabac_b", "mbaff_slices"));

}  // namespace
