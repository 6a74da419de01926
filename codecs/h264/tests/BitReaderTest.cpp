#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TestCore.h"
#include "H264BitReader.h"
#include "codectest/BitWriter.h"

namespace {

using codectest::BitWriter;

// Bits given as text ("0010 1"); spaces ignored.
BitWriter bitsOf(const std::string& text) {
  BitWriter w;
  for (char c : text) {
    if (c == '0' || c == '1') w.u(1, c == '1');
  }
  return w;
}

// A reader over an exact-size heap copy, so that AddressSanitizer sees any read past it.
struct ExactReader {
  explicit ExactReader(const std::vector<uint8_t>& bytes)
      : block(new uint8_t[bytes.size() ? bytes.size() : 1]) {
    std::copy(bytes.begin(), bytes.end(), block.get());
    h264_bitreader_init(&reader, block.get(), int32_t(bytes.size()));
  }
  std::unique_ptr<uint8_t[]> block;
  H264BitReader reader;
};

struct CodeCase {
  int offset;        // bits before the code word
  uint64_t codeNum;  // written with ue
};

class ExpGolombTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ExpGolombTest, ReadsWhatWasWrittenAtAnyAlignment) {
  const CodeCase& c = GetParam();
  BitWriter w;
  w.u(c.offset, 0x5A5A).ue(c.codeNum).u(7, 0x55);
  ExactReader r(w.data());
  h264_skip_bits(&r.reader, c.offset);
  int32_t value = h264_read_ue(&r.reader);
  EXPECT_EQ(uint32_t(value), uint32_t(c.codeNum));
  EXPECT_EQ(h264_read_bits(&r.reader, 7), 0x55u)
      << "the code word's length is not what was consumed";
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ExpGolombTest,
    ::testing::Values(CodeCase{0, 0}, CodeCase{0, 1}, CodeCase{3, 2}, CodeCase{5, 3},
                      CodeCase{1, 254}, CodeCase{7, 510}, CodeCase{0, 2046},
                      CodeCase{4, 65534},            // 15 leading zeros
                      CodeCase{6, 131070},           // 16 leading zeros (33 bits)
                      CodeCase{3, (1u << 20) + 77},  // 20 leading zeros
                      CodeCase{5, 0x7FFFFFFEu},      // 30 leading zeros
                      CodeCase{2, 0xFFFFFFFEu}));    // 31 leading zeros, the longest

TEST(BitReaderTest, SignedCodesMapAsTable93) {
  // codeNum 0, 1, 2, 3, 4 give 0, 1, -1, 2, -2.
  ExactReader r(bitsOf("1 010 011 00100 00101").data());
  EXPECT_EQ(h264_read_se(&r.reader), 0);
  EXPECT_EQ(h264_read_se(&r.reader), 1);
  EXPECT_EQ(h264_read_se(&r.reader), -1);
  EXPECT_EQ(h264_read_se(&r.reader), 2);
  EXPECT_EQ(h264_read_se(&r.reader), -2);
}

TEST(BitReaderTest, ThirtyTwoLeadingZerosYieldTheInvalidCode) {
  for (int offset : {0, 3, 9}) {
    BitWriter w;
    w.u(offset, 0).u(32, 0).u(8, 0xFF);
    ExactReader a(w.data());
    h264_skip_bits(&a.reader, offset);
    EXPECT_EQ(h264_read_ue(&a.reader), kH264InvalidCode);
    ExactReader b(w.data());
    h264_skip_bits(&b.reader, offset);
    EXPECT_EQ(h264_read_se(&b.reader), kH264InvalidCode);
  }
  // The value fails every range test: negative as a codeNum, outside every signed range.
  EXPECT_LT(kH264InvalidCode, -128);
}

TEST(BitReaderTest, ReadsPastTheEndGiveZerosAndStayInTheData) {
  std::vector<uint8_t> bytes = {0xFF, 0x80, 0x01};
  ExactReader r(bytes);
  EXPECT_EQ(h264_read_bits(&r.reader, 8), 0xFFu);
  EXPECT_EQ(h264_read_bits(&r.reader, 16), 0x8001u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(h264_read_bits(&r.reader, 16), 0u);
  EXPECT_EQ(h264_bitreader_position(&r.reader), 24 + 40 * 16);
  EXPECT_EQ(h264_read_ue(&r.reader), kH264InvalidCode);
  EXPECT_LE(r.reader.next, r.reader.end);
}

TEST(BitReaderTest, EmptyDataReadsAsZeros) {
  ExactReader r({});
  EXPECT_EQ(r.reader.bitLength, 0);
  EXPECT_EQ(h264_read_bits(&r.reader, 5), 0u);
  EXPECT_EQ(h264_bitreader_bits_left(&r.reader), -5);
  EXPECT_EQ(h264_more_rbsp_data(&r.reader), 0);
}

TEST(BitReaderTest, LongReadsSplitAtSixteenBits) {
  ExactReader r({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
  EXPECT_EQ(h264_read_bits_long(&r.reader, 32), 0x12345678u);
  EXPECT_EQ(h264_read_bits_long(&r.reader, 20), 0x9ABCDu);
  EXPECT_EQ(h264_read_bits_long(&r.reader, 0), 0u);
  EXPECT_EQ(h264_read_bits_long(&r.reader, 12), 0xEF0u);
}

struct LengthCase {
  std::vector<uint8_t> bytes;
  int32_t bitLength;
};

class BitLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(BitLengthTest, EndsAtTheLastNonZeroByte) {
  ExactReader r(GetParam().bytes);
  EXPECT_EQ(r.reader.bitLength, GetParam().bitLength);
}

INSTANTIATE_TEST_SUITE_P(Lengths, BitLengthTest,
                         ::testing::Values(LengthCase{{0, 0, 0}, 0}, LengthCase{{0x80}, 8},
                                           LengthCase{{0x12, 0x80, 0, 0}, 16},  // cabac_zero_words
                                           LengthCase{{0x00, 0x01, 0x00}, 16},
                                           LengthCase{{0x67, 0x42}, 16}));

struct MoreDataCase {
  std::vector<uint8_t> bytes;
  int position;
  int32_t more;  // 0 or non-zero
};

class MoreRbspDataTest : public ::testing::TestWithParam<MoreDataCase> {};

TEST_P(MoreRbspDataTest, IsZeroExactlyAtTheStopBitOrBeyond) {
  const MoreDataCase& c = GetParam();
  ExactReader r(c.bytes);
  h264_skip_bits(&r.reader, c.position);
  EXPECT_EQ(h264_more_rbsp_data(&r.reader) != 0, c.more != 0) << "position " << c.position;
}

INSTANTIATE_TEST_SUITE_P(
    Positions, MoreRbspDataTest,
    ::testing::Values(
        MoreDataCase{{0xAB, 0x80}, 0, 1},         // a whole byte before the stop byte
        MoreDataCase{{0xAB, 0x80}, 8, 0},         // at the stop bit
        MoreDataCase{{0xAB, 0xA0}, 8, 1},         // data bit 1, then 0, then the stop bit
        MoreDataCase{{0xAB, 0xA0}, 9, 1},         // a 0 data bit before the stop bit
        MoreDataCase{{0xAB, 0xA0}, 10, 0},        // the stop bit
        MoreDataCase{{0xAB, 0x80}, 9, 0},         // in the alignment zeros: past the stop bit
        MoreDataCase{{0xAB, 0x80, 0x00}, 16, 0},  // in a zero byte after the last non-zero one
        MoreDataCase{{0xAB, 0x80}, 40, 0}));      // past the end of the data

}  // namespace
