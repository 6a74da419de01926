#include "bits/BitReader.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "codectest/BitWriter.h"

namespace {

using codectest::BitWriter;
using sentrava::bits::BitReader;
using sentrava::bits::kExpGolombTooLong;
using sentrava::bits::kInvalidCode;
using sentrava::bits::PastEnd;

// A copy of the bytes in a heap block of exactly their size, so that AddressSanitizer sees any
// load outside them, and a reader over it.
struct ExactReader {
  explicit ExactReader(const std::vector<uint8_t>& bytes, PastEnd past = PastEnd::kZeros)
      : block(new uint8_t[bytes.size() ? bytes.size() : 1]), size(bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), block.get());
    reader.init(bytes.empty() ? nullptr : block.get(), bytes.size(), past);
  }
  std::unique_ptr<uint8_t[]> block;
  std::size_t size;
  BitReader reader;
};

// The slow reference: bit by bit, the fill beyond the end.
uint64_t referenceBits(const std::vector<uint8_t>& bytes, int64_t position, int n,
                       PastEnd past = PastEnd::kZeros) {
  uint64_t value = 0;
  for (int i = 0; i < n; ++i) {
    int64_t at = position + i;
    uint64_t bit = past == PastEnd::kOnes ? 1 : 0;
    if (at < int64_t(8 * bytes.size())) bit = (bytes[std::size_t(at >> 3)] >> (7 - (at & 7))) & 1;
    value = (value << 1) | bit;
  }
  return value;
}

std::vector<uint8_t> randomBytes(std::size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = uint8_t(random());
  return bytes;
}

TEST(BitReaderTest, EveryWidthAtEveryOffsetEqualsTheReference) {
  const std::vector<uint8_t> bytes = randomBytes(24, 1);
  for (int offset = 0; offset <= 8 * 24; ++offset) {
    for (int n = 1; n <= 32; ++n) {
      ExactReader r(bytes);
      r.reader.skipBits(offset);
      ASSERT_EQ(r.reader.peek(n), referenceBits(bytes, offset, n)) << offset << " " << n;
      ASSERT_EQ(r.reader.read(n), referenceBits(bytes, offset, n)) << offset << " " << n;
      ASSERT_EQ(r.reader.position(), offset + n);
      ASSERT_EQ(r.reader.read(32), referenceBits(bytes, offset + n, 32)) << "after " << n;
    }
  }
}

// Runs of mixed widths through the whole buffer and beyond, every read against the reference,
// with either fill.
TEST(BitReaderTest, MixedReadsMatchTheReferenceIntoTheFill) {
  std::mt19937 random(2);
  for (PastEnd past : {PastEnd::kZeros, PastEnd::kOnes}) {
    for (std::size_t size = 0; size <= 40; ++size) {
      const std::vector<uint8_t> bytes = randomBytes(size, uint32_t(size) + 7);
      ExactReader r(bytes, past);
      int64_t position = 0;
      while (position < int64_t(8 * size) + 200) {
        int kind = int(random() % 4);
        int n = int(random() % 65);
        uint64_t got;
        if (kind == 0 && n >= 1 && n <= 32) {
          got = r.reader.read(n);
        } else if (kind == 1 && n <= 32) {
          got = r.reader.readUpTo32(n);
        } else if (kind == 2) {
          got = r.reader.read64(n);
        } else {
          r.reader.skipBits(n);
          got = referenceBits(bytes, position, n, past);
        }
        ASSERT_EQ(got, referenceBits(bytes, position, n, past))
            << "size " << size << " position " << position << " width " << n;
        position += n;
        ASSERT_EQ(r.reader.position(), position);
        ASSERT_EQ(r.reader.bitsLeft(), int64_t(8 * size) - position);
        ASSERT_EQ(r.reader.overrun(), position > int64_t(8 * size));
        ASSERT_GE(r.reader.next, r.reader.start);
        ASSERT_LE(r.reader.next, r.reader.end);
      }
    }
  }
}

struct EdgeCase {
  std::vector<uint8_t> bytes;
  int skip;        // bits skipped first
  int width;       // then one read of this width
  uint32_t value;  // what it yields
  bool overrun;    // and whether the reader then lies beyond the end
};

class EndOfBufferTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EndOfBufferTest, ReadsRightAtTheEndStayInTheBuffer) {
  const EdgeCase& c = GetParam();
  ExactReader r(c.bytes);
  r.reader.skipBits(c.skip);
  EXPECT_EQ(r.reader.read(c.width), c.value);
  EXPECT_EQ(r.reader.overrun(), c.overrun);
  EXPECT_EQ(r.reader.position(), c.skip + c.width) << "the position is exact past the end";
}

INSTANTIATE_TEST_SUITE_P(
    Edges, EndOfBufferTest,
    ::testing::Values(EdgeCase{{}, 0, 1, 0, true},          // nothing to read
                      EdgeCase{{0xA5}, 0, 8, 0xA5, false},  // the last bit exactly
                      EdgeCase{{0xA5}, 0, 9, 0x14A, true},  // one bit beyond
                      EdgeCase{{0xA5}, 7, 1, 1, false},     // the last bit alone
                      EdgeCase{{0xA5}, 8, 32, 0, true},     // wholly beyond
                      EdgeCase{{1, 2, 3, 4, 5, 6, 7, 8}, 32, 32, 0x05060708u, false},
                      EdgeCase{{1, 2, 3, 4, 5, 6, 7, 8, 9}, 40, 32, 0x06070809u, false},
                      EdgeCase{{1, 2, 3, 4, 5, 6, 7, 8, 9}, 41, 32, 0x0C0E1012u, true},
                      EdgeCase{{0xFF, 0xFF, 0xFF}, 3, 32, 0xFFFFF800u, true}));

TEST(BitReaderTest, OnesFillIsWhatTheBufferLacks) {
  ExactReader r({0xA5}, PastEnd::kOnes);
  EXPECT_EQ(r.reader.read(12), 0xA5Fu);
  EXPECT_TRUE(r.reader.overrun());
  EXPECT_EQ(r.reader.read(32), 0xFFFFFFFFu);
}

TEST(BitReaderTest, ZeroWidthReadsTakeNothing) {
  ExactReader r({0x80});
  EXPECT_EQ(r.reader.readUpTo32(0), 0u);
  EXPECT_EQ(r.reader.read64(0), 0u);
  r.reader.skipBits(0);
  r.reader.skipBits(-5);
  EXPECT_EQ(r.reader.position(), 0);
  EXPECT_EQ(r.reader.readBit(), 1u);
}

TEST(BitReaderTest, WideReadsJoinTheirHalves) {
  ExactReader r({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x0F});
  EXPECT_EQ(r.reader.read64(64), 0x123456789ABCDEF0u);
  EXPECT_EQ(r.reader.read64(8), 0x0Fu);
  ExactReader s({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
  s.reader.skipBits(4);
  EXPECT_EQ(s.reader.read64(40), 0x23456789ABu);
}

struct CodeCase {
  int offset;        // bits before the code word
  uint64_t codeNum;  // written with ue
};

class ExpGolombTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ExpGolombTest, ReadsWhatTheWriterWrote) {
  const CodeCase& c = GetParam();
  for (int tail : {0, 1, 7, 64}) {  // the code word at the very end, or followed by more
    BitWriter w;
    w.u(c.offset, 0x5A5A5A5A5A5Au).ue(c.codeNum).u(tail, ~uint64_t(0));
    ExactReader r(w.data());
    r.reader.skipBits(c.offset);
    EXPECT_EQ(r.reader.readExpGolomb(), c.codeNum + 1) << "tail " << tail;
    EXPECT_EQ(r.reader.position(), int64_t(w.bitCount()) - tail) << "tail " << tail;
    EXPECT_FALSE(r.reader.overrun());
    ExactReader u(w.data());
    u.reader.skipBits(c.offset);
    EXPECT_EQ(uint32_t(u.reader.readUe()), uint32_t(c.codeNum));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ExpGolombTest,
    ::testing::Values(CodeCase{0, 0}, CodeCase{1, 1}, CodeCase{3, 2}, CodeCase{7, 6},
                      CodeCase{13, 254}, CodeCase{0, 32766},  // 14 leading zeros
                      CodeCase{5, 65534},                     // 15: the longest read at once
                      CodeCase{9, 65535},                     // 16
                      CodeCase{31, (1u << 20) + 77}, CodeCase{2, 0x7FFFFFFEu},  // 30
                      CodeCase{33, 0x80000000u},    // 31, reads as kInvalidCode through readUe
                      CodeCase{47, 0xFFFFFFFEu}));  // 31 leading zeros, the longest

TEST(BitReaderTest, SignedCodesMapAsTheirCodeNums) {
  const int64_t values[] = {0, 1, -1, 2, -2, 100, -100, 32767, -32768, 0x7FFFFFFF, -0x7FFFFFFF};
  for (int offset : {0, 5, 31}) {
    BitWriter w;
    w.u(offset, 0);
    for (int64_t v : values) w.se(v);
    ExactReader r(w.data());
    r.reader.skipBits(offset);
    for (int64_t v : values) EXPECT_EQ(r.reader.readSe(), v) << "offset " << offset;
    EXPECT_EQ(r.reader.position(), int64_t(w.bitCount()));
  }
}

TEST(BitReaderTest, ThirtyTwoLeadingZerosAreTheInvalidCode) {
  for (int offset : {0, 3, 9, 40}) {
    BitWriter w;
    w.u(offset, 0x2AAAAAAAAAAu).u(32, 0).u(1, 1).u(8, 0xA5);
    for (int method = 0; method < 3; ++method) {
      ExactReader r(w.data());
      r.reader.skipBits(offset);
      if (method == 0) {
        EXPECT_EQ(r.reader.readExpGolomb(), kExpGolombTooLong);
      } else if (method == 1) {
        EXPECT_EQ(r.reader.readUe(), kInvalidCode);
      } else {
        EXPECT_EQ(r.reader.readSe(), kInvalidCode);
      }
      EXPECT_EQ(r.reader.position(), offset + 32) << "the run's first 32 zeros are taken";
      EXPECT_EQ(r.reader.read(9), 0x1A5u);
    }
  }
  EXPECT_LT(kInvalidCode, -128) << "outside every signed range";
}

TEST(BitReaderTest, ZerosPastTheEndMakeTheInvalidCodeAndAnOverrun) {
  ExactReader r({0x00, 0x00});
  EXPECT_EQ(r.reader.readUe(), kInvalidCode);
  EXPECT_TRUE(r.reader.overrun());
  EXPECT_EQ(r.reader.position(), 32);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(r.reader.readSe(), kInvalidCode);
  EXPECT_EQ(r.reader.position(), 32 + 100 * 32);
  EXPECT_LE(r.reader.next, r.reader.end);
}

TEST(BitReaderTest, ACodeCutByTheEndIsFinishedWithFillZeros) {
  // 0001 with the data ending there: ue reads the three suffix bits as zeros, codeNum 7.
  ExactReader r({0x01});
  r.reader.skipBits(4);
  EXPECT_EQ(r.reader.readUe(), 7);
  EXPECT_TRUE(r.reader.overrun());
}

TEST(BitReaderTest, AlignmentGoesToTheNextByteBoundary) {
  const std::vector<uint8_t> bytes = randomBytes(12, 3);
  for (int offset = 0; offset <= 96; ++offset) {
    ExactReader r(bytes);
    r.reader.skipBits(offset);
    EXPECT_EQ(r.reader.byteAligned(), offset % 8 == 0);
    EXPECT_EQ(r.reader.bytePosition(), offset / 8);
    r.reader.alignToByte();
    EXPECT_EQ(r.reader.position(), (offset + 7) / 8 * 8);
    EXPECT_TRUE(r.reader.byteAligned());
    EXPECT_EQ(r.reader.read(8), referenceBits(bytes, (offset + 7) / 8 * 8, 8));
  }
}

TEST(BitReaderTest, SeekGoesAnywhereAndTheReadsFollow) {
  const std::vector<uint8_t> bytes = randomBytes(30, 4);
  for (PastEnd past : {PastEnd::kZeros, PastEnd::kOnes}) {
    ExactReader r(bytes, past);
    for (int64_t target : {0, 5, 239, 240, 241, 17, 1000, 64, -3}) {
      r.reader.read(13);
      r.reader.seek(target);
      int64_t at = target < 0 ? 0 : target;
      EXPECT_EQ(r.reader.position(), at);
      EXPECT_EQ(r.reader.overrun(), at > 240);
      EXPECT_EQ(r.reader.read(32), referenceBits(bytes, at, 32, past)) << target;
    }
  }
}

TEST(BitReaderTest, PeekInsideRefusesBitsBeyondTheEnd) {
  ExactReader r({0xDE, 0xAD, 0xBE});
  uint32_t value = 0;
  ASSERT_TRUE(r.reader.peekInside(24, &value));
  EXPECT_EQ(value, 0xDEADBEu);
  EXPECT_FALSE(r.reader.peekInside(25, &value));
  r.reader.consume(20);
  ASSERT_TRUE(r.reader.peekInside(4, &value));
  EXPECT_EQ(value, 0xEu);
  EXPECT_FALSE(r.reader.peekInside(5, &value));
  EXPECT_EQ(r.reader.position(), 20) << "a peek does not move";
}

TEST(BitReaderTest, AValueInitialisedReaderReadsAnEmptyBuffer) {
  BitReader r{};
  EXPECT_EQ(r.read(32), 0u);
  EXPECT_TRUE(r.overrun());
  EXPECT_EQ(r.length(), 0u);
  BitReader n;
  n.init(nullptr, 100);
  EXPECT_EQ(n.length(), 0u) << "no data means no bytes";
  EXPECT_EQ(n.read(1), 0u);
}

TEST(BitReaderTest, ThePositionStopsGrowingFarBeyondTheEnd) {
  ExactReader r({0xFF});
  r.reader.seek(int64_t(8) << 30);
  EXPECT_TRUE(r.reader.overrun());
  for (int i = 0; i < 1000; ++i) r.reader.read(32);
  EXPECT_TRUE(r.reader.overrun());
  EXPECT_LE(r.reader.position(), 8 * int64_t(sentrava::bits::kMaxPastEnd) + 8);
}

}  // namespace
