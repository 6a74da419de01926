#include <gtest/gtest.h>

#include <cstring>

#include "TestCore.h"
#include "H264Memory.h"
#include "H264PayloadTransform.h"

namespace {

class BitstreamBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(h264_bitbuf_grow(core.get(), &buffer, 1000), 1); }
  void TearDown() override { h264_bitbuf_free(&buffer); }

  // Writes bytes at the write position.
  void append(const std::vector<uint8_t>& bytes) {
    std::memcpy(buffer.end, bytes.data(), bytes.size());
    buffer.end += bytes.size();
  }

  TestCore core;
  BitstreamBuffer buffer{};
};

TEST_F(BitstreamBufferTest, ANewBufferHasGuardBytesAndTheInitialState) {
  EXPECT_EQ(buffer.capacity, 1000);
  EXPECT_EQ(buffer.maxCapacity, kH264MaxBufferCapacity);
  EXPECT_EQ(buffer.startCodeState, kH264StartCodeStateInitial);
  EXPECT_EQ(buffer.start, buffer.data);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data) % 16, 0u);
  for (int i = 0; i < kH264BufferGuardBytes; ++i)
    ASSERT_EQ(buffer.data[1000 + i], kH264BufferGuardValue);
}

TEST_F(BitstreamBufferTest, RegisteringTwiceLeavesOneRegistration) {
  H264BitReader a{}, b{};
  EXPECT_EQ(h264_bitbuf_register(&buffer, &a), 1);
  EXPECT_EQ(h264_bitbuf_register(&buffer, &b), 1);
  EXPECT_EQ(h264_bitbuf_register(&buffer, &a), 1);
  EXPECT_EQ(buffer.readerCount, 2);
  EXPECT_EQ(buffer.readers[0], &b) << "a repeated registration moves to the end";
  EXPECT_EQ(h264_bitbuf_unregister(&buffer, &a), 1);
  EXPECT_EQ(h264_bitbuf_unregister(&buffer, &a), 0);
  EXPECT_EQ(buffer.readerCount, 1);
}

TEST_F(BitstreamBufferTest, AFullReaderListRefusesMore) {
  std::vector<H264BitReader> readers(kH264MaxBufferReaders + 1);
  for (int i = 0; i < kH264MaxBufferReaders; ++i)
    ASSERT_EQ(h264_bitbuf_register(&buffer, &readers[i]), 1);
  EXPECT_EQ(h264_bitbuf_register(&buffer, &readers.back()), 0);
  EXPECT_EQ(buffer.readerCount, kH264MaxBufferReaders);
}

TEST_F(BitstreamBufferTest, CompactionMovesTheUnitAndItsReaders) {
  EXPECT_EQ(h264_bitbuf_compact(&buffer), 0) << "nothing to move";
  append({1, 2, 3, 4, 0x5A, 0xC3, 0x80});
  h264_bitbuf_keep_unit(&buffer);
  buffer.start -= 3;  // the unit: 0x5A 0xC3 0x80
  H264BitReader r;
  h264_bitreader_init(&r, buffer.start, 3);
  h264_read_bits(&r, 4);
  h264_bitbuf_register(&buffer, &r);
  ASSERT_EQ(h264_bitbuf_compact(&buffer), 1);
  EXPECT_EQ(buffer.start, buffer.data);
  EXPECT_EQ(buffer.end, buffer.data + 3);
  EXPECT_EQ(r.start, buffer.data);
  EXPECT_EQ(h264_read_bits(&r, 8), 0xACu) << "the reader goes on where it was";
  EXPECT_EQ(h264_bitreader_bits_left(&r), 12);
}

TEST_F(BitstreamBufferTest, GrowthMovesDataAndReaders) {
  append({0xDE, 0xAD, 0xBE, 0xEF, 0x80});
  H264BitReader r;
  h264_bitreader_init(&r, buffer.start, 5);
  h264_read_bits(&r, 8);
  h264_bitbuf_register(&buffer, &r);
  uint8_t* old = buffer.data;
  ASSERT_EQ(h264_bitbuf_grow(core.get(), &buffer, 300000), 1);
  EXPECT_NE(buffer.data, old);
  EXPECT_EQ(buffer.capacity, 300000);
  EXPECT_EQ(buffer.end - buffer.data, 5);
  EXPECT_EQ(r.end, buffer.data + 5);
  EXPECT_EQ(h264_read_bits(&r, 16), 0xADBEu);
  for (int i = 0; i < kH264BufferGuardBytes; ++i)
    ASSERT_EQ(buffer.data[300000 + i], kH264BufferGuardValue);
}

TEST_F(BitstreamBufferTest, GrowthPastTheMaximumFailsAndKeepsTheData) {
  append({7, 8, 9});
  uint8_t* old = buffer.data;
  EXPECT_EQ(h264_bitbuf_grow(core.get(), &buffer, kH264MaxBufferCapacity + 1), 0);
  EXPECT_EQ(buffer.data, old);
  EXPECT_EQ(buffer.capacity, 1000);
  EXPECT_EQ(buffer.data[2], 9);
  TspAllocationProbe none(0);
  EXPECT_EQ(h264_bitbuf_grow(core.get(), &buffer, 5000), 0);
  EXPECT_EQ(buffer.data, old);
}

TEST_F(BitstreamBufferTest, HandOverMovesTheUnitItsStateAndItsReaders) {
  append({0x11, 0x22, 0x33, 0x44, 0x55, 0x80});
  buffer.start += 2;
  buffer.startCodeState = 0x12345600;
  buffer.slicePrefix = 1;
  H264BitReader r;
  h264_bitreader_init(&r, buffer.start, 4);
  h264_read_bits(&r, 8);
  h264_bitbuf_register(&buffer, &r);
  BitstreamBuffer next{};
  core->bufferSizeHint = 300000;
  ASSERT_EQ(h264_bitbuf_handover(core.get(), &next, &buffer), 1);
  EXPECT_EQ(next.capacity, 300000) << "sized for a whole picture";
  EXPECT_EQ(next.end - next.start, 4);
  EXPECT_EQ(next.start[0], 0x33);
  EXPECT_EQ(next.startCodeState, 0x12345600u);
  EXPECT_EQ(next.slicePrefix, 1);
  EXPECT_EQ(buffer.readerCount, 0);
  ASSERT_EQ(next.readerCount, 1);
  EXPECT_EQ(h264_read_bits(&r, 8), 0x44u);
  EXPECT_EQ(h264_bitbuf_handover(core.get(), &next, &next), 1);
  h264_bitbuf_free(&next);
}

TEST(AlignedAllocationTest, BlocksAreAlignedAndFreedThroughTheHost) {
  TspAllocationProbe counting;
  for (std::size_t alignment : {0u, 1u, 2u, 16u, 64u, 4096u}) {
    void* block = h264_aligned_alloc(100, alignment);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (alignment ? alignment : 1), 0u);
    std::memset(block, 0xAB, 100);
    h264_aligned_free(block);
  }
  EXPECT_EQ(counting.allocations(), 6);
  EXPECT_EQ(counting.frees(), 6);
  counting.allow(counting.allocations());
  EXPECT_EQ(h264_aligned_alloc(16, 16), nullptr);
  h264_aligned_free(nullptr);
}

TEST(MemcpyTest, CopiesExactlyTheCount) {
  for (std::size_t n : {0u, 1u, 32u, 33u, 64u, 65u}) {
    std::vector<uint8_t> from(80), to(80, 0xEE);
    for (std::size_t i = 0; i < from.size(); ++i) from[i] = uint8_t(i);
    h264_memcpy(to.data(), from.data(), n);
    for (std::size_t i = 0; i < to.size(); ++i)
      ASSERT_EQ(to[i], i < n ? from[i] : 0xEE) << n << " " << i;
  }
  clear_mmx_state();
}

struct TransformCase {
  const char* what;
  H264PayloadTransform configuration;
  std::vector<uint8_t> in, out;
  int32_t processed;
};

class PayloadTransformTest : public ::testing::TestWithParam<TransformCase> {};

TEST_P(PayloadTransformTest, RearrangesTheConfiguredBlocks) {
  const TransformCase& c = GetParam();
  std::vector<uint8_t> bytes = c.in;
  int32_t processed = 0;
  h264_payload_transform(bytes.data(), int32_t(bytes.size()), &c.configuration, &processed);
  EXPECT_EQ(bytes, c.out) << c.what;
  EXPECT_EQ(processed, c.processed) << c.what;
}

H264PayloadTransform config(int pairs, int halves, int bytes, int invert, int xorOn, uint32_t value,
                            int offset, int block, int gap, int count) {
  return H264PayloadTransform{pairs, halves, bytes, invert, xorOn,
                              value, offset, block, gap,    count};
}

INSTANTIATE_TEST_SUITE_P(
    Switches, PayloadTransformTest,
    ::testing::Values(
        TransformCase{"word pairs",
                      config(1, 0, 0, 0, 0, 0, 0, 8, 0, 0),
                      {1, 2, 3, 4, 5, 6, 7, 8, 9},
                      {5, 6, 7, 8, 1, 2, 3, 4, 9},
                      8},
        TransformCase{
            "halves", config(0, 1, 0, 0, 0, 0, 0, 4, 0, 0), {1, 2, 3, 4}, {3, 4, 1, 2}, 4},
        TransformCase{"bytes after an offset",
                      config(0, 0, 1, 0, 0, 0, 1, 3, 0, 0),
                      {1, 2, 3, 4},
                      {1, 3, 2, 4},
                      3},
        TransformCase{"invert",
                      config(0, 0, 0, 1, 0, 0, 0, 5, 0, 0),
                      {0, 0xFF, 0x0F, 0xF0, 7},
                      {0xFF, 0, 0xF0, 0x0F, 7},
                      5},
        TransformCase{"exclusive-or, little-endian words",
                      config(0, 0, 0, 0, 1, 0x04030201, 0, 4, 0, 0),
                      {1, 2, 3, 4},
                      {0, 0, 0, 0},
                      4},
        TransformCase{"blocks with gaps",
                      config(0, 0, 1, 0, 0, 0, 0, 2, 1, 2),
                      {1, 2, 3, 4, 5, 6, 7, 8},
                      {2, 1, 3, 5, 4, 6, 8, 7},
                      6},
        TransformCase{"every switch in order",
                      config(1, 1, 1, 1, 1, 0xFFFFFFFF, 0, 8, 0, 0),
                      {1, 2, 3, 4, 5, 6, 7, 8},
                      {8, 7, 6, 5, 4, 3, 2, 1},
                      8},
        TransformCase{"more blocks than bytes",
                      config(0, 0, 1, 0, 0, 0, 0, 2, 0, 1000000),
                      {1, 2, 3},
                      {2, 1, 3},
                      3}));

}  // namespace
