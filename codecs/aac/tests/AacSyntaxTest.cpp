// Hand-built raw data blocks against the syntax decoder's rules.
#include <gtest/gtest.h>

#include "AacBitReader.h"
#include "AacDecoder.h"
#include "AacHuffman.h"
#include "AacSyntax.h"
#include "AacTestSupport.h"

namespace sentrava::aac {
namespace {

using test::BitWriter;

class Syntax : public ::testing::Test {
 protected:
  void SetUp() override {
    core.sfIndex = 3;  // 48000 Hz: long band 0 is four lines wide
    core.objectTypeInUse = 2;
    core.transport = AacTransport::kAdts;
  }
  int parse(BitWriter& w) {
    w.put(7, 3);  // ID_END
    w.put(0, 32);
    bytes = w.bytes();
    reader.setBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    return list.parseRawDataBlock(reader);
  }
  // An individual_channel_stream of one long band with codebook `cb` and the given scale
  // factor delta; `spectrum` writes the band's codewords.
  template <typename F>
  static void stream(BitWriter& w, int globalGain, int cb, int sfDelta, F&& spectrum) {
    w.put(static_cast<std::uint32_t>(globalGain), 8);
    w.put(0, 1);  // ics_reserved_bit
    w.put(0, 2);  // ONLY_LONG_SEQUENCE
    w.put(0, 1);
    w.put(1, 6);  // max_sfb
    w.put(0, 1);  // predictor_data_present
    w.put(static_cast<std::uint32_t>(cb), 4);
    w.put(1, 5);  // sect_len
    if (cb != 0) putCode(w, 0, sfDelta + 60);
    w.put(0, 3);  // pulse, tns, gain control
    spectrum(w);
  }
  static void putCode(BitWriter& w, int book, int index) {
    int n;
    const HuffmanCode* codes = codebookCodes(book, &n);
    w.put(codes[index].code, codes[index].length);
  }
  static void single(BitWriter& w, int id = 0) {
    w.put(static_cast<std::uint32_t>(id), 3);
    w.put(0, 4);
    stream(w, 100, 0, 0, [](BitWriter&) {});
  }

  AacDecoder core;
  AacElementList list{&core};
  AacBitReader reader;
  test::Bytes bytes;
};

TEST_F(Syntax, BlockOfOnlyIdEndIsCorrupt) {
  BitWriter w;
  EXPECT_EQ(parse(w), -5);
}

TEST_F(Syntax, SingleChannelBlock) {
  BitWriter w;
  single(w);
  EXPECT_EQ(parse(w), 0);
  EXPECT_EQ(list.channelCount(), 1);
}

TEST_F(Syntax, MsMaskPresentThreeIsCorrupt) {
  BitWriter w;
  w.put(1, 3);  // ID_CPE
  w.put(0, 4);
  w.put(1, 1);  // common_window
  w.put(0, 1);
  w.put(0, 2);
  w.put(0, 1);
  w.put(1, 6);
  w.put(0, 1);
  w.put(3, 2);  // ms_mask_present 3
  EXPECT_EQ(parse(w), -5);
}

TEST_F(Syntax, IntensityCodebookOutsideAPairIsCorrupt) {
  BitWriter w;
  w.put(0, 3);
  w.put(0, 4);
  stream(w, 100, kIntensityInPhase, 0, [](BitWriter&) {});
  EXPECT_EQ(parse(w), -5);
}

TEST_F(Syntax, ScaleFactorBelowZeroIsCorruptButNoiseIsNotRangeChecked) {
  BitWriter w;
  w.put(0, 3);
  w.put(0, 4);
  stream(w, 10, 1, -60, [](BitWriter&) {});
  EXPECT_EQ(parse(w), -5);
  BitWriter noise;
  noise.put(0, 3);
  noise.put(0, 4);
  noise.put(10, 8);
  noise.put(0, 4);
  noise.put(1, 6);
  noise.put(0, 1);
  noise.put(kNoiseCodebook, 4);
  noise.put(1, 5);
  noise.put(0, 9);  // first noise energy: 10 - 346 + 0
  noise.put(0, 3);
  EXPECT_EQ(parse(noise), 0);
  EXPECT_EQ(list.slot(0)->channel->value[0][0], 10 - 346);
}

TEST_F(Syntax, SectionOfNoBandsIsCorrupt) {
  BitWriter w;
  w.put(0, 3);
  w.put(0, 4);
  w.put(100, 8);
  w.put(0, 4);
  w.put(1, 6);
  w.put(0, 1);
  w.put(1, 4);
  w.put(0, 5);  // sect_len 0
  EXPECT_EQ(parse(w), -5);
}

TEST_F(Syntax, EscapeSequences) {
  auto escaped = [&](int ones) {
    BitWriter w;
    w.put(0, 3);
    w.put(0, 4);
    stream(w, 100, kEscapeCodebook, 0, [&](BitWriter& b) {
      putCode(b, 11, 16 * 17 + 0);  // (16, 0)
      b.put(0, 1);                  // sign of 16: positive
      for (int i = 0; i < ones; ++i) b.put(1, 1);
      b.put(0, 1);
      b.put(0xABC & ((1u << (ones + 4)) - 1), ones + 4);
      putCode(b, 11, 0);  // (0, 0)
    });
    return parse(w);
  };
  EXPECT_EQ(escaped(8), 0);
  EXPECT_EQ(list.slot(0)->quant[0], 4096 + 0xABC);
  EXPECT_EQ(escaped(9), -5);
}

TEST_F(Syntax, SbrPayloadIsKeptAfterChannelElementsOnly) {
  auto fill = [](BitWriter& w) {
    w.put(6, 3);   // ID_FIL
    w.put(3, 4);   // count
    w.put(13, 4);  // EXT_SBR_DATA
    w.put(0x5, 4);
    w.put(0xA1, 8);
    w.put(0xB2, 8);
  };
  BitWriter afterLfe;
  single(afterLfe, 3);  // ID_LFE
  fill(afterLfe);
  EXPECT_EQ(parse(afterLfe), 0);
  EXPECT_EQ(list.slot(0)->channel->sbrPayload.extensionType, -1);
  BitWriter afterSce;
  single(afterSce);
  fill(afterSce);
  EXPECT_EQ(parse(afterSce), 0);
  const SbrPayload& p = list.slot(0)->channel->sbrPayload;
  EXPECT_EQ(p.elementKind, 0);
  EXPECT_EQ(p.extensionType, 13);
  EXPECT_EQ(p.byteCount, 3);
  EXPECT_EQ(p.bytes[0], 0x5);
  EXPECT_EQ(p.bytes[2], 0xB2);
  EXPECT_FALSE(list.sbrPresent());  // core rate 48000 Hz: no SBR
  core.sfIndex = 6;                 // 24000 Hz
  BitWriter low;
  single(low);
  fill(low);
  EXPECT_EQ(parse(low), 0);
  EXPECT_TRUE(list.sbrPresent());
}

TEST_F(Syntax, TruncatedBlockAsksForMoreExceptOnLatm) {
  BitWriter w;
  w.put(0, 3);
  w.put(0, 4);
  w.put(100, 4);  // global_gain cut short
  bytes = w.bytes();
  reader.setBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  EXPECT_EQ(list.parseRawDataBlock(reader), 1);
  core.transport = AacTransport::kLatm;
  reader.setBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  EXPECT_EQ(list.parseRawDataBlock(reader), -5);
}

TEST_F(Syntax, CouplingAndGainControlAreUnsupported) {
  BitWriter cce;
  cce.put(2, 3);
  EXPECT_EQ(parse(cce), -4);
  BitWriter gain;
  gain.put(0, 3);
  gain.put(0, 4);
  gain.put(100, 8);
  gain.put(0, 4);
  gain.put(0, 6);
  gain.put(0, 1);
  gain.put(0, 2);  // pulse, tns
  gain.put(1, 1);  // gain_control_data_present
  EXPECT_EQ(parse(gain), -4);
}

}  // namespace
}  // namespace sentrava::aac
