// Streams that mix frame pictures, field pairs and MBAFF frames, written here (x264 makes no
// field pictures), against ffmpeg's decode of the same bytes. Their B pictures read
// co-located pictures of every other structure in direct mode: a frame over a field pair
// (both parities chosen by distance), a field pair over a frame, a field pair over an MBAFF
// frame of field and frame pairs, an MBAFF frame over a field pair. The co-located pictures
// hold every macroblock and sub-block shape, intra and skipped macroblocks, several
// references; the B pictures B_Skip, B_Direct_16x16, B_8x8 with direct and predicted
// sub-blocks and 16x16 predictions. Temporal and spatial direct, single-threaded and as
// picture jobs.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../TestStreams.h"
#include "FlatTestSupport.h"
#include "codectest/FixtureFiles.h"
#include "h264test/H264TestDecoder.h"

namespace {

constexpr int kWidthMbs = 5;
constexpr int kFrameRowsMbs = 6;  // frame rows; a field has half, an MBAFF frame half the pairs

uint32_t mix(uint32_t a, uint32_t b) {
  uint32_t h = (a * 0x9E3779B1u) ^ (b + 0x7F4A7C15u + (a << 6) + (a >> 2));
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

uint8_t texture(int x, int y, int plane) {
  uint32_t h = mix(uint32_t(x * 31 + y), uint32_t(plane)) >> 29;
  return uint8_t(((x * 7 + y * 3 + plane * 50) & 0xFF) ^ h);
}

// What one macroblock of a hand-written CAVLC slice is (no residual anywhere).
enum class Kind { kSkip, kIntra, kP16x16, kP16x8, kP8x16, kP8x8, kBDirect, kB16x16, kB8x8 };

struct Picture {
  H264SliceHeader header;
  int mbs;        // macroblocks of the picture
  bool mbaff;     // an MBAFF frame
  int refs[2];    // num_ref_idx_l0/l1_active
  uint32_t salt;  // varies the choices
};

struct Writer {
  H264Sps sps;
  H264Pps pps;
  std::vector<std::vector<uint8_t>> units;
};

// te(v) with the largest value `range`; nothing when the range is 0.
void te(BitWriter& w, int value, int range) {
  if (range == 0) return;
  if (range == 1)
    w.u(1, value ? 0 : 1);
  else
    w.ue(uint64_t(value));
}

// The field decoding flag of MBAFF pair `pair`.
bool pairIsField(const Picture& p, int pair) { return (mix(p.salt + 7, uint32_t(pair)) & 3) < 2; }

Kind chooseKind(const Picture& p, int a) {
  uint32_t r = mix(p.salt, uint32_t(a)) % 20;
  if (p.header.slice_type == kH264SliceP) {
    if (r < 3) return Kind::kSkip;
    if (r < 5) return Kind::kIntra;
    if (r < 10) return Kind::kP16x16;
    if (r < 13) return Kind::kP16x8;
    if (r < 16) return Kind::kP8x16;
    return Kind::kP8x8;
  }
  if (r < 5) return Kind::kSkip;
  if (r < 10) return Kind::kBDirect;
  if (r < 15) return Kind::kB8x8;
  if (r < 19) return Kind::kB16x16;
  return Kind::kIntra;
}

// A motion vector difference component, quarter samples.
int mvd(const Picture& p, int a, int k) {
  return int(mix(p.salt + 3 + uint32_t(k), uint32_t(a)) % 15) - 7;
}

// One macroblock's macroblock_layer() (after its mb_field_decoding_flag).
void writeMacroblock(BitWriter& w, const Picture& p, int a, Kind kind, bool field) {
  bool b = p.header.slice_type == kH264SliceB;
  // Reference index ranges (te()): a field macroblock of an MBAFF frame has twice the
  // references; the element is present when there is a choice or the structures differ.
  int range[2];
  for (int l = 0; l < 2; ++l) range[l] = p.mbaff && field ? 2 * p.refs[l] - 1 : p.refs[l] - 1;
  auto ref = [&](int l, int k) {
    int value = int(mix(p.salt + 11 + uint32_t(l), uint32_t(4 * a + k)) % uint32_t(range[l] + 1));
    te(w, value, range[l]);
  };
  int salt = 0;
  auto vector = [&]() {
    w.se(mvd(p, a, salt)).se(mvd(p, a, salt + 1));
    salt += 2;
  };
  if (kind == Kind::kIntra) {
    w.ue(b ? 23 + 3 : 5 + 3);  // I_16x16_2_0_0: DC prediction, no coded blocks
    w.ue(0);                   // intra_chroma_pred_mode DC
    w.se(0);                   // mb_qp_delta
    w.u(1, 1);                 // Intra16x16DCLevel: coeff_token of no coefficients (nC 0)
    return;
  }
  switch (kind) {
    case Kind::kP16x16:
      w.ue(0);
      ref(0, 0);
      vector();
      break;
    case Kind::kP16x8:
    case Kind::kP8x16:
      w.ue(kind == Kind::kP16x8 ? 1 : 2);
      ref(0, 0);
      ref(0, 1);
      vector();
      vector();
      break;
    case Kind::kP8x8: {
      w.ue(3);
      int sub[4];
      for (int k = 0; k < 4; ++k)
        w.ue(uint64_t(sub[k] = int(mix(p.salt + 5, uint32_t(4 * a + k)) % 4)));
      for (int k = 0; k < 4; ++k) ref(0, k);
      for (int k = 0; k < 4; ++k)
        for (int n = 0; n < (sub[k] == 0 ? 1 : sub[k] == 3 ? 4 : 2); ++n) vector();
      break;
    }
    case Kind::kBDirect: w.ue(0); break;
    case Kind::kB16x16: {
      int pred = 1 + int(mix(p.salt + 9, uint32_t(a)) % 3);  // 1 L0, 2 L1, 3 Bi
      w.ue(uint64_t(pred));
      if (pred & 1) ref(0, 0);
      if (pred & 2) ref(1, 0);
      if (pred & 1) vector();
      if (pred & 2) vector();
      break;
    }
    case Kind::kB8x8: {
      w.ue(22);
      int sub[4];  // 0 direct, 1 L0, 2 L1, 3 Bi (8x8 each)
      for (int k = 0; k < 4; ++k)
        w.ue(uint64_t(sub[k] = int(mix(p.salt + 13, uint32_t(4 * a + k)) % 4)));
      for (int l = 0; l < 2; ++l)
        for (int k = 0; k < 4; ++k)
          if (sub[k] & (1 << l)) ref(l, k);
      for (int l = 0; l < 2; ++l)
        for (int k = 0; k < 4; ++k)
          if (sub[k] & (1 << l)) vector();
      break;
    }
    default: break;
  }
  w.ue(0);  // coded_block_pattern 0 (inter)
}

// slice_data() of a P or B picture: skip runs, MBAFF field flags, the macroblocks.
void writeInterData(BitWriter& w, const Picture& p) {
  int skip = 0;
  for (int a = 0; a < p.mbs; ++a) {
    Kind kind = chooseKind(p, a);
    if (kind == Kind::kSkip) {
      ++skip;
      continue;
    }
    w.ue(uint64_t(skip));
    bool field = p.mbaff && pairIsField(p, a / 2);
    // mb_field_decoding_flag: with a pair's top macroblock, or with its bottom one when the
    // top was skipped.
    if (p.mbaff && (a % 2 == 0 || skip > 0)) w.flag(field);
    skip = 0;
    writeMacroblock(w, p, a, kind, field);
  }
  if (skip) w.ue(uint64_t(skip));
}

// An I picture of I_PCM macroblocks (a frame, MBAFF frame or field).
void writePcmData(BitWriter& w, const Picture& p) {
  for (int a = 0; a < p.mbs; ++a) {
    if (p.mbaff && a % 2 == 0) w.flag(pairIsField(p, a / 2));
    w.ue(25);
    w.align();
    for (int i = 0; i < 256; ++i) w.u(8, texture(16 * a + i % 16, i / 16, 0));
    for (int c = 1; c <= 2; ++c)
      for (int i = 0; i < 64; ++i) w.u(8, texture(8 * a + i % 8, i / 8, c));
  }
}

H264SliceHeader header(int type, int refIdc, int frameNum, int field, int bottom, int poc) {
  H264SliceHeader h = baseSlice(type, type == kH264SliceI);
  h.header.nal_ref_idc = refIdc;
  h.frame_num = frameNum;
  h.field_pic_flag = field;
  h.bottom_field_flag = bottom;
  h.pic_order_cnt_lsb = poc;
  h.delta_pic_order_cnt_bottom = field ? 0 : 1;  // a frame's bottom field one later
  h.disable_deblocking_filter_idc = 0;
  return h;
}

// Adds one picture of one slice: `field` 1 for a field, an MBAFF frame when the sequence has
// mb_adaptive_frame_field_flag and `field` is 0.
void addPicture(Writer& s, int type, int refIdc, int frameNum, int field, int bottom, int poc,
                int refs0, int refs1, int directSpatial, uint32_t salt) {
  Picture p;
  p.header = header(type, refIdc, frameNum, field, bottom, poc);
  p.header.direct_spatial_mv_pred_flag = directSpatial;
  p.header.num_ref_idx_active_override_flag = type != kH264SliceI;
  p.header.num_ref_idx_l0_active_minus1 = refs0 - 1;
  p.header.num_ref_idx_l1_active_minus1 = refs1 > 0 ? refs1 - 1 : 0;
  p.mbs = field ? kWidthMbs * kFrameRowsMbs / 2 : kWidthMbs * kFrameRowsMbs;
  p.mbaff = !field && s.sps.mb_adaptive_frame_field_flag;
  p.refs[0] = refs0;
  p.refs[1] = refs1;
  p.salt = salt;
  BitWriter w;
  w.u(8, (p.header.header.nal_ref_idc << 5) | p.header.header.nal_unit_type);
  writeSliceHeader(w, p.header, s.sps, s.pps);
  if (type == kH264SliceI)
    writePcmData(w, p);
  else
    writeInterData(w, p);
  s.units.push_back(w.trailing().data());
}

Writer sequence(bool mbaff) {
  Writer s;
  s.sps = baseSps();
  s.sps.profile_idc = 77;
  s.sps.frame_mbs_only_flag = 0;
  s.sps.mb_adaptive_frame_field_flag = mbaff;
  s.sps.direct_8x8_inference_flag = 1;
  s.sps.max_num_ref_frames = 4;
  s.sps.log2_max_frame_num_minus4 = 0;
  s.sps.log2_max_pic_order_cnt_lsb_minus4 = 2;
  s.sps.pic_width_in_mbs_minus1 = kWidthMbs - 1;
  s.sps.pic_height_in_map_units_minus1 = kFrameRowsMbs / 2 - 1;
  s.pps = basePps();
  s.pps.bottom_field_pic_order_in_frame_present_flag = 1;
  s.units = {spsUnit(s.sps), ppsUnit(s.pps, 1, false)};
  return s;
}

// Frames and field pairs (no MBAFF): an I frame; a P field pair (top first); a B frame over
// it, which reads its top field (the nearer); a P field pair bottom first; a B frame over it,
// which reads its bottom field; a P frame; a B field pair over that frame.
std::vector<uint8_t> frameAndFieldStream(int spatial) {
  Writer s = sequence(false);
  addPicture(s, kH264SliceI, 1, 0, 0, 0, 0, 0, 0, 0, 1);
  addPicture(s, kH264SliceP, 1, 1, 1, 0, 8, 2, 0, 0, 2);
  addPicture(s, kH264SliceP, 1, 1, 1, 1, 9, 3, 0, 0, 3);
  addPicture(s, kH264SliceB, 0, 2, 0, 0, 4, 2, 2, spatial, 4);
  addPicture(s, kH264SliceP, 1, 2, 1, 1, 16, 3, 0, 0, 5);
  addPicture(s, kH264SliceP, 1, 2, 1, 0, 17, 4, 0, 0, 6);
  addPicture(s, kH264SliceB, 0, 3, 0, 0, 12, 2, 2, spatial, 7);
  addPicture(s, kH264SliceP, 1, 3, 0, 0, 24, 2, 0, 0, 8);
  addPicture(s, kH264SliceB, 0, 4, 1, 0, 20, 4, 2, spatial, 9);
  addPicture(s, kH264SliceB, 0, 4, 1, 1, 21, 4, 2, spatial, 10);
  return codectest::annexB(s.units);
}

// MBAFF frames and field pairs: an I and a P MBAFF frame of field and frame pairs; a B field
// pair over the P frame; a P field pair bottom first; a B MBAFF frame over it (its frame
// macroblocks read the bottom field, the nearer; its field macroblocks their own parity).
std::vector<uint8_t> mbaffAndFieldStream(int spatial) {
  Writer s = sequence(true);
  addPicture(s, kH264SliceI, 1, 0, 0, 0, 0, 0, 0, 0, 21);
  addPicture(s, kH264SliceP, 1, 1, 0, 0, 8, 1, 0, 0, 22);
  addPicture(s, kH264SliceB, 0, 2, 1, 0, 4, 2, 2, spatial, 23);
  addPicture(s, kH264SliceB, 0, 2, 1, 1, 5, 2, 2, spatial, 24);
  addPicture(s, kH264SliceP, 1, 2, 1, 1, 16, 3, 0, 0, 25);
  addPicture(s, kH264SliceP, 1, 2, 1, 0, 17, 4, 0, 0, 26);
  addPicture(s, kH264SliceB, 0, 3, 0, 0, 12, 2, 2, spatial, 27);
  return codectest::annexB(s.units);
}

struct MixedCase {
  const char* name;
  std::vector<uint8_t> (*stream)(int spatial);
  std::size_t frames;
};

class MixedStructureTest : public testing::TestWithParam<MixedCase> {};

TEST_P(MixedStructureTest, DirectPredictionAcrossStructuresEqualsFfmpeg) {
  const MixedCase& m = GetParam();
  const int width = 16 * kWidthMbs, height = 16 * kFrameRowsMbs;
  const std::size_t frame = std::size_t(width * height * 3 / 2);
  for (int spatial = 0; spatial < 2; ++spatial) {
    std::vector<uint8_t> stream = m.stream(spatial);
    std::string name = std::string(m.name) + (spatial ? "-spatial" : "-temporal");
    std::vector<uint8_t> expected = flattest::ffmpegFrames(stream, name);
    ASSERT_EQ(expected.size(), m.frames * frame) << name << ": ffmpeg's frames";
    for (int32_t slots : {0, 2, 4}) {
      H264TestDecoder decoder(flattest::macroblockDecoding(slots));
      decoder.decode(stream, 173);
      std::string what = name + ", " + std::to_string(slots) + " job slots";
      ASSERT_EQ(decoder.pictures().size(), m.frames) << what;
      for (std::size_t f = 0; f < m.frames; ++f) {
        const H264DecodedPicture& p = decoder.pictures()[f];
        EXPECT_FALSE(p.damaged) << what << ", frame " << f;
        ASSERT_EQ(p.width, width);
        ASSERT_EQ(p.height, height);
        std::vector<uint8_t> ours = p.y;
        ours.insert(ours.end(), p.u.begin(), p.u.end());
        ours.insert(ours.end(), p.v.begin(), p.v.end());
        EXPECT_TRUE(
            std::equal(ours.begin(), ours.end(), expected.begin() + std::ptrdiff_t(f * frame)))
            << what << ", frame " << f << " (POC " << p.poc << ")";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, MixedStructureTest,
                         testing::Values(MixedCase{"frames-and-fields", frameAndFieldStream, 7},
                                         MixedCase{"mbaff-and-fields", mbaffAndFieldStream, 5}),
                         [](const testing::TestParamInfo<MixedCase>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace
