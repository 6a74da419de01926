// The compact intra format of the second instance: a writer of its fixed-length layer makes
// pictures of every size code from a seeded generator (coded and uncoded blocks, blocks of
// count 0, run/level coefficients), and a reconstruction of its own (the DC predictor chain,
// level x 2 x quantiser scale at the zigzag position, the plain inverse transform, a clamping
// store) gives the pictures the decoder must hand out; plus the format's edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>

#include "Mpeg2HostDriver.h"
#include "Mpeg2Tables.h"
#include "cpu/CpuFeatures.h"
#include "mpeg2/Mpeg2Kernels.h"

namespace {

using namespace mpeg2host;

class CompactBits {
 public:
  void put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bit_ % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bit_ % 8));
      ++bit_;
    }
  }
  Bytes bytes;

 private:
  size_t bit_ = 0;
};

struct CompactCoefficient {
  int run, level, sign;
};
struct CompactBlock {
  bool coded = false;
  int count = 0;  // 0: the predictor alone
  int dcValue = 0, dcSign = 0;
  std::vector<CompactCoefficient> coefficients;  // count - 1 of them
};
struct CompactPicture {
  int sizeCode = 0, type = 0, temporalReference = 0, quantiserCode = 1;
  std::vector<std::array<CompactBlock, 6>> macroblocks;  // raster order
};

constexpr int kCompactWidths[8] = {64, 64, 64, 352, 352, 476, 288, 288};
constexpr int kCompactHeights[8] = {32, 32, 64, 288, 240, 288, 476, 476};

int mbWide(int sizeCode) { return (kCompactWidths[sizeCode] + 15) / 16; }
int mbHigh(int sizeCode) { return (kCompactHeights[sizeCode] + 15) / 16; }

Bytes writeCompact(const CompactPicture& p) {
  CompactBits w;
  w.put(uint32_t(p.sizeCode), 3);
  w.put(1, 4);       // aspect_ratio_information
  w.put(3, 4);       // frame_rate_code: 25
  w.put(5000, 18);   // bit_rate_value
  w.put(1, 1);       // marker
  w.put(112, 10);    // vbv_buffer_size_value
  w.put(0, 1);       // constrained_parameters_flag
  w.put(0, 1);       // load_intra_quantiser_matrix
  w.put(0, 1);       // load_non_intra_quantiser_matrix
  w.put(uint32_t(p.temporalReference), 10);
  w.put(uint32_t(p.type), 3);
  w.put(0x1234, 16);  // vbv_delay
  const int kind = p.type <= 1 ? 1 : p.type == 2 ? 2 : 3;
  if (kind >= 2) w.put(0x3, 4);
  if (kind == 3) w.put(0x5, 4);
  w.put(uint32_t(p.quantiserCode), 5);
  for (const auto& mb : p.macroblocks) {
    uint32_t coded = 0;
    for (int b = 0; b < 6; ++b) coded |= mb[size_t(b)].coded ? 1u << b : 0;
    w.put(coded, 6);
    for (const CompactBlock& b : mb) {
      if (!b.coded) continue;
      w.put(uint32_t(b.count), 3);
      if (b.count == 0) continue;
      w.put(uint32_t(b.dcValue) & 7, 3);
      w.put(uint32_t(b.dcSign), 1);
      int position = 0;
      for (const CompactCoefficient& c : b.coefficients) {
        w.put(uint32_t(c.run), 3);
        position += c.run;
        if (position > 63) break;  // the block ends at its run
        w.put(uint32_t(c.level), 5);
        w.put(uint32_t(c.sign), 1);
      }
    }
  }
  // Room for the decoder's look at the next macroblock's bits after the last one.
  for (int i = 0; i < 16; ++i) w.put(0, 8);
  return w.bytes;
}

// The reference reconstruction into planes of whole macroblocks (luma 0, chroma 128 where no
// block is coded, as a new picture buffer holds).
struct CompactPlanes {
  int width = 0, height = 0, lumaStride = 0, chromaStride = 0;
  Bytes y, cb, cr;
  Bytes packed() const {  // display size, Y then Cb then Cr
    Bytes out;
    for (int r = 0; r < height; ++r)
      out.insert(out.end(), y.begin() + r * lumaStride, y.begin() + r * lumaStride + width);
    for (const Bytes* plane : {&cb, &cr})
      for (int r = 0; r < height / 2; ++r)
        out.insert(out.end(), plane->begin() + r * chromaStride,
                   plane->begin() + r * chromaStride + width / 2);
    return out;
  }
};

CompactPlanes reconstruct(const CompactPicture& p) {
  CompactPlanes out;
  const int mbw = mbWide(p.sizeCode), mbh = mbHigh(p.sizeCode);
  out.width = kCompactWidths[p.sizeCode];
  out.height = kCompactHeights[p.sizeCode];
  out.lumaStride = 16 * mbw;
  out.chromaStride = 8 * mbw;
  out.y.assign(size_t(256 * mbw * mbh), 0);
  out.cb.assign(size_t(64 * mbw * mbh), 128);
  out.cr.assign(size_t(64 * mbw * mbh), 128);
  const int scale = 2 * p.quantiserCode;
  uint32_t predictor[3] = {};
  for (size_t m = 0; m < p.macroblocks.size(); ++m) {
    const int row = int(m) / mbw, column = int(m) % mbw;
    if (column == 0) predictor[0] = predictor[1] = predictor[2] = 0;
    for (int b = 0; b < 6; ++b) {
      const CompactBlock& cb = p.macroblocks[m][size_t(b)];
      if (!cb.coded) continue;
      const int component = b < 4 ? 0 : b - 3;
      alignas(16) int16_t block[64] = {};
      if (cb.count == 0) {
        block[0] = int16_t(predictor[component]);
      } else {
        const int value = cb.dcValue >= 4 ? cb.dcValue - 8 : cb.dcValue;
        const uint32_t dc = predictor[component] + uint32_t(cb.dcSign ? -value : value);
        block[0] = int16_t(dc);
        predictor[component] += dc;
        int position = 0;
        for (const CompactCoefficient& c : cb.coefficients) {
          position += c.run;
          if (position > 63) break;
          block[mpv::kZigzagScan[position]] = int16_t(c.sign ? -c.level * scale : c.level * scale);
        }
      }
      mpv_idct_table[0](block);
      uint8_t* plane;
      int stride, x, y;
      if (b < 4) {
        plane = out.y.data();
        stride = out.lumaStride;
        x = 16 * column + 8 * (b & 1);
        y = 16 * row + 8 * (b >> 1);
      } else {
        plane = (b == 4 ? out.cb : out.cr).data();
        stride = out.chromaStride;
        x = 8 * column;
        y = 8 * row;
      }
      for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
          plane[(y + i) * stride + x + j] = uint8_t(std::clamp<int>(block[8 * i + j], 0, 255));
    }
  }
  return out;
}

CompactPicture generate(int sizeCode, int type, uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  CompactPicture p;
  p.sizeCode = sizeCode;
  p.type = type;
  p.quantiserCode = pick(1, 31);
  const int mbw = mbWide(sizeCode), count = mbw * mbHigh(sizeCode);
  p.macroblocks.resize(size_t(count));
  uint32_t predictor[3] = {};  // wraps as the decoder's does
  for (int m = 0; m < count; ++m) {
    if (m % mbw == 0) predictor[0] = predictor[1] = predictor[2] = 0;
    for (int b = 0; b < 6; ++b) {
      CompactBlock& cb = p.macroblocks[size_t(m)][size_t(b)];
      cb.coded = pick(0, 4) != 0;
      if (!cb.coded) continue;
      const int component = b < 4 ? 0 : b - 3;
      cb.count = pick(0, 7);
      if (cb.count == 0) continue;
      // Mostly a difference that keeps the predictor chain near 0 (it doubles otherwise).
      const int64_t current = int32_t(predictor[component]);
      int v = pick(0, 3) ? int(std::clamp<int64_t>(-current + pick(-1, 1), -4, 4)) : pick(-4, 4);
      if (v == 4) {
        cb.dcValue = 4;  // -4, negated
        cb.dcSign = 1;
      } else if (v < 0 && pick(0, 1)) {
        cb.dcValue = -v;
        cb.dcSign = 1;
      } else {
        cb.dcValue = v & 7;
        cb.dcSign = 0;
      }
      const uint32_t dc = predictor[component] + uint32_t(v);
      predictor[component] += dc;
      int position = 0;
      for (int k = 1; k < cb.count; ++k) {
        const int run = pick(0, 7);
        position += run;
        cb.coefficients.push_back({run, pick(0, 31), pick(0, 1)});
        if (position > 63) break;  // the decoder reads no more of this block
      }
    }
  }
  return p;
}

// Decodes pictures through the second instance with plain kernels; one handed-out picture per
// call expected.
struct CompactDecoder {
  MpvHandle* h;
  CompactDecoder() {
    colconv_set_cpu_feature_override(0x1);  // the plain transform, as the reference
    h = mpvdec_create();
    colconv_set_cpu_feature_override(0);
    mpvdec_control_second_v1(h, 0, kMpvReset, nullptr, 0);
    mpvdec_control_second_v2(h, 0x10, kMpvSetOutputFlags, nullptr, 0);
    mpvdec_control_second_v3(h, 0, kMpvStart, nullptr, 0);
  }
  ~CompactDecoder() { mpvdec_destroy(h); }
  // The status word after the call (0 when nothing came out); the picture's planes packed.
  uint32_t decode(const Bytes& data, Bytes* planes = nullptr, int32_t* info = nullptr) {
    const int32_t used = mpvdec_decode_second_v4(h, data.data(), int32_t(data.size()));
    EXPECT_EQ(used, int32_t(data.size()));
    const uint32_t status = uint32_t(mpvdec_control_second_v1(h, 0, kMpvTakeStatus, nullptr, 0));
    if (!(status & kMpvStatusPictureOut)) return status;
    VideoPictureDesc d{};
    EXPECT_EQ(mpvdec_control_second_v2(h, 0, kMpvConvert, &d, sizeof d), 0);
    if (planes) *planes = packDescription(d, true);
    const Mpeg2PictureInfo* record = nullptr;
    mpvdec_control_second_v3(h, 0, kMpvPictureInfo, &record, kMpvSlotSize);
    if (info && record) std::copy(record->values, record->values + 40, info);
    return status;
  }
};

TEST(Mpeg2CompactFormat, EverySizeCodeDecodesToTheReferenceReconstruction) {
  for (int sizeCode = 0; sizeCode < 8; ++sizeCode) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      const CompactPicture p = generate(sizeCode, 1, 100 * uint32_t(sizeCode) + seed);
      CompactDecoder decoder;
      Bytes planes;
      const uint32_t status = decoder.decode(writeCompact(p), &planes);
      const std::string what = "size " + std::to_string(sizeCode) + " seed " + std::to_string(seed);
      ASSERT_TRUE(status & kMpvStatusPictureOut) << what;
      EXPECT_TRUE(status & kMpvStatusGopOrIntra) << what;
      EXPECT_FALSE(status & kMpvStatusDamaged) << what;
      const Bytes expected = reconstruct(p).packed();
      ASSERT_EQ(planes.size(), expected.size()) << what;
      EXPECT_TRUE(planes == expected) << what;
    }
  }
}

TEST(Mpeg2CompactFormat, SizeCodeSevenIs288By476) {
  CompactDecoder decoder;
  const uint32_t status = decoder.decode(writeCompact(generate(7, 0, 9)));
  ASSERT_TRUE(status & kMpvStatusPictureOut);
  VideoPictureDesc d{};
  ASSERT_EQ(mpvdec_control_second_v1(decoder.h, 0, kMpvConvert, &d, sizeof d), 0);
  EXPECT_EQ(d.width, 288u);
  EXPECT_EQ(d.height, 476);
  const Mpeg2SequenceInfo* s = nullptr;
  mpvdec_control_second_v1(decoder.h, 0, kMpvSequenceInfo, &s, kMpvSlotSize);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->horizontalSize, 288);
  EXPECT_EQ(s->verticalSize, 476);
}

TEST(Mpeg2CompactFormat, CodingTypesMapToIPAndBAndBTakesTheDamageOfItsReferences) {
  const int expected[8] = {1, 1, 2, 3, 3, 3, 3, 3};
  for (int type = 0; type < 8; ++type) {
    CompactDecoder decoder;
    int32_t info[40] = {};
    CompactPicture p = generate(0, type, 7);
    const uint32_t status = decoder.decode(writeCompact(p), nullptr, info);
    ASSERT_TRUE(status & kMpvStatusPictureOut) << type;
    EXPECT_EQ(info[1], expected[type]) << type;
    EXPECT_EQ(info[3], 0x1234) << type;
    EXPECT_EQ(info[5], type >= 2 ? 3 : 0) << type;
    EXPECT_EQ(info[7], type >= 3 ? 5 : 0) << type;
  }
  // An I picture cut short, then a whole picture of type 5: the B picture inherits the damage.
  CompactDecoder decoder;
  Bytes cut = writeCompact(generate(2, 1, 11));
  cut.resize(cut.size() / 2);
  EXPECT_TRUE(decoder.decode(cut) & kMpvStatusDamaged);
  const uint32_t b = decoder.decode(writeCompact(generate(2, 5, 12)));
  ASSERT_TRUE(b & kMpvStatusPictureOut);
  EXPECT_TRUE(b & kMpvStatusDamaged);
  // A whole P picture after a whole I picture is not damaged.
  CompactDecoder clean;
  EXPECT_FALSE(clean.decode(writeCompact(generate(2, 1, 13))) & kMpvStatusDamaged);
  EXPECT_FALSE(clean.decode(writeCompact(generate(2, 2, 14))) & kMpvStatusDamaged);
}

// One macroblock row of 64 x 32 where only luma blocks are coded, with the given blocks.
CompactPicture dcChain(const std::vector<CompactBlock>& luma) {
  CompactPicture p;
  p.sizeCode = 0;
  p.type = 1;
  p.quantiserCode = 1;
  p.macroblocks.resize(8);
  for (size_t b = 0; b < luma.size() && b < 4; ++b) p.macroblocks[0][b] = luma[b];
  return p;
}

TEST(Mpeg2CompactFormat, TheDcPredictorGrowsByEachDcAndCountZeroKeepsIt) {
  CompactBlock one;
  one.coded = true;
  one.count = 1;
  one.dcValue = 1;
  CompactBlock predictorOnly;
  predictorOnly.coded = true;
  predictorOnly.count = 0;
  // DCs 1 and 2 (predictor 0, then 1), then the predictor 3 alone, twice.
  const CompactPicture p = dcChain({one, one, predictorOnly, predictorOnly});
  CompactDecoder decoder;
  Bytes planes;
  ASSERT_TRUE(decoder.decode(writeCompact(p), &planes) & kMpvStatusPictureOut);
  EXPECT_TRUE(planes == reconstruct(p).packed());
  CompactBlock big;
  big.coded = true;
  big.count = 1;
  big.dcValue = 3;  // 3: DC 3, predictor 3
  CompactBlock add;
  add.coded = true;
  add.count = 1;
  add.dcValue = 3;  // DC 3 + 3 = 6, predictor 9
  const CompactPicture q = dcChain({big, add, predictorOnly, predictorOnly});
  CompactDecoder second;
  ASSERT_TRUE(second.decode(writeCompact(q), &planes) & kMpvStatusPictureOut);
  EXPECT_TRUE(planes == reconstruct(q).packed());
  // Blocks 2 and 3 hold the predictor 9 alone: flat, equal to each other.
  const int stride = 64;
  EXPECT_EQ(planes[size_t(8 * stride + 0)], planes[size_t(8 * stride + 8)]);
  EXPECT_EQ(planes[size_t(15 * stride + 7)], planes[size_t(8 * stride + 0)]);
}

TEST(Mpeg2CompactFormat, ShortInputsProduceNothingAndAnOverlongPictureDecodesDamaged) {
  CompactDecoder decoder;
  const Bytes whole = writeCompact(generate(3, 1, 21));
  EXPECT_EQ(decoder.decode(Bytes(whole.begin(), whole.begin() + 7)), 0u);  // no sequence header
  EXPECT_EQ(decoder.decode(Bytes(whole.begin(), whole.begin() + 8)), 0u);  // no picture header
  EXPECT_TRUE(decoder.decode(whole) & kMpvStatusPictureOut);
  Bytes overlong = whole;
  overlong.resize(0x10000 + 5000, 0);
  const uint32_t status = decoder.decode(overlong);
  ASSERT_TRUE(status & kMpvStatusPictureOut);
  EXPECT_TRUE(status & kMpvStatusDamaged);
  // The buffer is emptied after every call: the next picture is whole again.
  EXPECT_FALSE(decoder.decode(whole) & kMpvStatusDamaged);
  // Flushing the second instance hands nothing more out.
  EXPECT_EQ(mpvdec_decode_second_v2(decoder.h, nullptr, 0), 0);
}

}  // namespace
