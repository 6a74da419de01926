#include <gtest/gtest.h>

#include "TestCore.h"
#include "H264CoreSettings.h"
#include "H264Splitter.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct SplitCase {
  Bytes stream;
  std::vector<Unit> units;
};

class SplitUnitsTest : public ::testing::TestWithParam<SplitCase> {};

// Units whose emulation-prevention bytes and start codes lie at every offset after runs of
// non-zero bytes of every length up to 19 (the splitter copies such runs eight bytes at a
// time), with the units the byte-serial rule gives: 00 00 03 loses the 03 and the count of
// zeros starts again after it.
SplitCase longRunsCase() {
  SplitCase c;
  Bytes unit = {0x06};
  c.stream = {0, 0, 1, 0x06};
  auto put = [&](std::initializer_list<uint8_t> escaped, std::initializer_list<uint8_t> kept) {
    c.stream.insert(c.stream.end(), escaped);
    unit.insert(unit.end(), kept);
  };
  for (int run = 0; run < 20; ++run) {
    for (int k = 0; k < run; ++k) put({uint8_t(0x11 + k)}, {uint8_t(0x11 + k)});
    if (run % 3 == 0) {
      put({0, 0, 3, 1}, {0, 0, 1});
    } else if (run % 3 == 1) {
      put({0, 0, 3, 0, 0, 3, 3}, {0, 0, 0, 0, 3});
    } else {
      put({0x40}, {0x40});
      c.units.push_back(unit);
      c.stream.insert(c.stream.end(), {0, 0, 1, 0x06});
      unit = {0x06};
    }
  }
  put({0x7F}, {0x7F});
  c.units.push_back(unit);
  return c;
}

TEST_P(SplitUnitsTest, FindsTheUnitsWhereverTheInputIsCut) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(splitStream(c.stream, [] { return 1u << 20; }), c.units);
  // Every two-piece cut and one byte at a time give the same units.
  for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
    int call = 0;
    auto pieces = [&] { return uint32_t(call++ == 0 ? cut : 1u << 20); };
    EXPECT_EQ(splitStream(c.stream, pieces), c.units) << "cut at " << cut;
  }
  EXPECT_EQ(splitStream(c.stream, [] { return 1u; }), c.units);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SplitUnitsTest,
    ::testing::Values(
        // Three- and four-byte start codes end the unit before them 3 or 4 bytes back.
        SplitCase{{0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x09, 0x20}, {{0x09, 0x10}, {0x09, 0x20}}},
        SplitCase{{0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x09, 0x20}, {{0x09, 0x10}, {0x09, 0x20}}},
        // A longer run of zeros leaves one zero at the end of the unit.
        SplitCase{{0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 0, 1, 0x09}, {{0x09, 0x10, 0}, {0x09}}},
        // Emulation prevention: 00 00 03 loses the 03, a second 03 is kept, and the window
        // runs on over the kept bytes.
        SplitCase{{0, 0, 1, 0x06, 0, 0, 3, 1, 0, 0, 3, 3, 0, 0, 3, 0, 0, 3, 2},
                  {{0x06, 0, 0, 1, 0, 0, 3, 0, 0, 0, 0, 2}}},
        // Bytes before the first start code form a unit of their own.
        SplitCase{{0x09, 0x30, 0, 0, 1, 0x09, 0x40}, {{0x09, 0x30}, {0x09, 0x40}}},
        longRunsCase()));

// A core whose splitter calls are checked one by one.
class SplitterTest : public ::testing::Test {
 protected:
  int32_t split(const Bytes& data, uint32_t* consumed) {
    *consumed = 0xDEAD;
    return h264_split_annexb(core.get(), data.data(), uint32_t(data.size()), consumed);
  }
  int32_t held() const { return h264_bitbuf_unit_length(core->currentBuffer); }
  BitstreamBuffer* buffer() const { return core->currentBuffer; }
  void openPicture() { core->openPicture = reinterpret_cast<H264PictureRecord*>(&pictureStandIn); }

  TestCore core;
  int pictureStandIn = 0;
};

TEST_F(SplitterTest, AStreamStartingWithAStartCodeBeginsWithAnEmptyUnit) {
  uint32_t consumed;
  ASSERT_EQ(split({0, 0, 0, 1, 0x67, 0x42}, &consumed), 1);
  EXPECT_EQ(consumed, 4u);
  EXPECT_EQ(held(), 0);
  EXPECT_EQ(h264_dispatch_nal_unit(core.get()), kH264NalDropped);
}

TEST_F(SplitterTest, WithAPictureOpenTheNextAccessUnitIsSeenAtItsHeaderByte) {
  openPicture();
  Bytes slice(400, 0x5A);
  slice[0] = 0x21;  // nal_unit_type 1
  Bytes stream = {0, 0, 1};
  stream.insert(stream.end(), slice.begin(), slice.end());
  stream.insert(stream.end(), {0, 0, 1, 0x06, 0x05, 0x01});
  const uint8_t* p = stream.data();
  uint32_t left = uint32_t(stream.size());
  auto call = [&] {
    uint32_t consumed = 0;
    int32_t result = h264_split_annexb(core.get(), p, left, &consumed);
    p += consumed;
    left -= consumed;
    return result;
  };
  ASSERT_EQ(call(), 1);  // the empty unit before the first start code
  EXPECT_EQ(held(), 0);
  ASSERT_EQ(call(), 1);
  EXPECT_EQ(buffer()->slicePrefix, 1) << "the slice's first 256 bytes decide on a new picture";
  EXPECT_EQ(held(), 256);
  ASSERT_EQ(call(), 1);
  EXPECT_EQ(buffer()->slicePrefix, 0);
  EXPECT_EQ(held(), 400) << "then the unit runs to its start code";
  h264_bitbuf_release_unit(buffer());
  ASSERT_EQ(call(), 1);
  EXPECT_EQ(buffer()->nonVclStart, 1);
  EXPECT_EQ(held(), 1);
  EXPECT_EQ(left, 2u) << "after the SEI header byte alone";
  EXPECT_EQ(call(), 0);
  EXPECT_EQ(left, 0u);
}

TEST_F(SplitterTest, EarlyDecisionPointsByType) {
  for (int type = 0; type < 32; ++type) {
    TestCore fresh;
    fresh->openPicture = reinterpret_cast<H264PictureRecord*>(&pictureStandIn);
    Bytes unit(300, 0x11);
    unit[0] = uint8_t(0x20 | type);
    Bytes stream = {0, 0, 1};
    stream.insert(stream.end(), unit.begin(), unit.end());
    uint32_t consumed;
    ASSERT_EQ(h264_split_annexb(fresh.get(), stream.data(), 3, &consumed), 1);
    int32_t result = h264_split_annexb(fresh.get(), stream.data() + 3, 300, &consumed);
    BitstreamBuffer* b = fresh->currentBuffer;
    bool nonVcl = type == 6 || type == 7 || type == 8 || type == 9 || type == 15;
    bool slice = type == 1 || type == 5;
    EXPECT_EQ(result, nonVcl || slice) << type;
    EXPECT_EQ(b->nonVclStart, nonVcl) << type;
    EXPECT_EQ(b->slicePrefix, slice) << type;
    EXPECT_EQ(consumed, nonVcl ? 1u : slice ? 256u : 300u) << type;
  }
}

TEST_F(SplitterTest, WithoutAnOpenPictureUnitsEndOnlyAtStartCodes) {
  Bytes stream = {0, 0, 1, 0x06};
  stream.resize(600, 0x33);
  uint32_t consumed;
  ASSERT_EQ(split(Bytes(stream.begin(), stream.begin() + 3), &consumed), 1);
  EXPECT_EQ(split(Bytes(stream.begin() + 3, stream.end()), &consumed), 0);
  EXPECT_EQ(consumed, 597u);
  EXPECT_EQ(held(), 597);
}

TEST_F(SplitterTest, APendingBeginReturnsAtOnce) {
  uint32_t consumed;
  ASSERT_EQ(split({0x09}, &consumed), 0);
  core->pendingBegin = 1;
  EXPECT_EQ(split({0x10, 0, 0, 1}, &consumed), 1);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(held(), 1);
}

TEST_F(SplitterTest, WithoutABufferNothingHappens) {
  core->currentBuffer = nullptr;
  uint32_t consumed;
  EXPECT_EQ(split({0, 0, 1, 9}, &consumed), 0);
  EXPECT_EQ(consumed, 0xDEADu);
}

TEST_F(SplitterTest, WhenTheFirstBufferCannotBeMadeTheInputIsLost) {
  TspAllocationProbe none(0);
  uint32_t consumed;
  EXPECT_EQ(split({0, 0, 1, 9, 0x10}, &consumed), 0);
  EXPECT_EQ(consumed, 5u);
  EXPECT_EQ(buffer()->data, nullptr);
}

TEST_F(SplitterTest, UnitsLargerThanTheBufferGrowIt) {
  Bytes stream = {0, 0, 1, 0x06};
  for (int i = 0; i < 700000; ++i) stream.push_back(uint8_t(0x10 + i % 200));
  std::vector<Unit> units = splitStream(core.get(), stream, [] { return 100000u; });
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0], Bytes(stream.begin() + 3, stream.end()));
  EXPECT_GE(buffer()->capacity, 700001);
  EXPECT_EQ(core->inputDamaged, 0);
}

// The buffer is full with the bytes an open picture keeps: input that cannot be held is
// dropped up to the next start code, and every call makes progress.
TEST_F(SplitterTest, AFullBufferDropsInputToTheNextStartCode) {
  uint32_t consumed;
  ASSERT_EQ(split({0x21}, &consumed), 0);
  BitstreamBuffer* b = buffer();
  b->maxCapacity = b->capacity;
  // The open picture's slices fill the buffer.
  Bytes kept(std::size_t(b->capacity) - 1, 0x44);
  ASSERT_EQ(split(kept, &consumed), 0);
  h264_bitbuf_keep_unit(b);
  ASSERT_EQ(b->end - b->data, b->capacity);

  Bytes stream = {0, 0, 1, 0x21, 0x55, 0x66, 0x77, 0, 0, 1, 0x06};
  int calls = 0;
  const uint8_t* p = stream.data();
  uint32_t left = uint32_t(stream.size());
  while (left > 0 && calls < 100) {
    ++calls;
    int32_t ready = h264_split_annexb(core.get(), p, left, &consumed);
    EXPECT_TRUE(consumed > 0 || ready) << "no progress";
    p += consumed;
    left -= consumed;
    if (ready) h264_bitbuf_release_unit(b);
  }
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(core->inputDamaged, 1);
  EXPECT_EQ(core->discardedBytes, 11u);
  EXPECT_EQ(b->end - b->data, b->capacity) << "the kept bytes stay as they were";
  EXPECT_EQ(b->data[b->capacity - 1], 0x44);
}

TEST_F(SplitterTest, AUnitLongerThanTheMaximumIsHandedOverCutAndItsRestDropped) {
  uint32_t consumed;
  ASSERT_EQ(split({0x06}, &consumed), 0);
  BitstreamBuffer* b = buffer();
  b->maxCapacity = b->capacity;
  h264_bitbuf_release_unit(b);
  Bytes big(std::size_t(b->capacity) + 1000, 0x45);
  big[0] = 0x06;
  Bytes stream = big;
  stream.insert(stream.end(), {0, 0, 1, 0x09, 0x10, 0, 0, 1});
  std::vector<Unit> units;
  const uint8_t* p = stream.data();
  uint32_t left = uint32_t(stream.size());
  while (left > 0) {
    int32_t ready = h264_split_annexb(core.get(), p, left, &consumed);
    p += consumed;
    left -= consumed;
    if (ready) {
      units.emplace_back(b->start, b->end);
      h264_bitbuf_release_unit(b);
    }
  }
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0], Bytes(big.begin(), big.begin() + b->capacity))
      << "the unit cut where the buffer ends";
  EXPECT_EQ(units[1], (Bytes{0x09, 0x10})) << "the next unit is whole, not the rest of the cut one";
  EXPECT_EQ(core->inputDamaged, 1);
  EXPECT_EQ(core->discardedBytes, 1000u + 3u);
}

}  // namespace
