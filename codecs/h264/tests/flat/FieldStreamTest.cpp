// Field pictures written here, which x264 cannot make, against ffmpeg's decode of the same
// bytes: field pairs whose second field predicts from the first (the opposite parity), P
// fields over both fields of the previous frame (P_L0_16x16 with explicit motion vector
// differences and reference indices, P_Skip), then a B field pair with explicit weights
// (weighted_bipred_idc 1) in spatial and temporal direct mode (B_Direct_16x16, B_Skip,
// B_L0, B_L1 and B_Bi 16x16). Single-threaded and as picture jobs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "../TestStreams.h"
#include "FlatTestSupport.h"
#include "h264test/H264TestDecoder.h"

namespace {

constexpr int kFieldWidthMbs = 4;
constexpr int kFieldHeightMbs = 3;  // one field; the frame has twice the rows
constexpr int kFieldMbs = kFieldWidthMbs * kFieldHeightMbs;

uint8_t texture(int parity, int x, int y, int plane) {
  uint32_t h = uint32_t(x * 73 + y * 151 + parity * 29 + plane * 1013) * 2654435761u;
  // Smooth enough that sub-sample interpolation matters, varied enough that a wrong vector
  // shows.
  return uint8_t(((x * 9 + y * 5 + parity * 60 + plane * 30) & 0xFF) ^ ((h >> 28) & 0x7));
}

struct FieldStream {
  H264Sps sps;
  H264Pps pps;
  std::vector<std::vector<uint8_t>> units;
};

// A P or B macroblock's syntax element for its reference index: te(v).
void refIdx(BitWriter& w, int value, int activeMinus1) {
  if (activeMinus1 == 0) return;
  if (activeMinus1 == 1)
    w.u(1, value ? 0 : 1);
  else
    w.ue(uint64_t(value));
}

H264SliceHeader fieldHeader(int type, bool idr, int refIdc, int frameNum, int bottom, int poc) {
  H264SliceHeader h = baseSlice(type, idr);
  h.header.nal_ref_idc = refIdc;
  h.frame_num = frameNum;
  h.field_pic_flag = 1;
  h.bottom_field_flag = bottom;
  h.pic_order_cnt_lsb = poc;
  h.disable_deblocking_filter_idc = 0;
  return h;
}

void addSlice(FieldStream& s, const H264SliceHeader& h, const std::function<void(BitWriter&)>& data) {
  BitWriter w;
  w.u(8, (h.header.nal_ref_idc << 5) | h.header.nal_unit_type);
  writeSliceHeader(w, h, s.sps, s.pps);
  data(w);
  s.units.push_back(w.trailing().data());
}

FieldStream fieldStream(int directSpatial, bool unpaired = false) {
  FieldStream s;
  s.sps = baseSps();
  s.sps.profile_idc = 77;
  s.sps.frame_mbs_only_flag = 0;
  s.sps.direct_8x8_inference_flag = 1;
  s.sps.max_num_ref_frames = 2;
  s.sps.log2_max_pic_order_cnt_lsb_minus4 = 2;
  s.sps.pic_width_in_mbs_minus1 = kFieldWidthMbs - 1;
  s.sps.pic_height_in_map_units_minus1 = kFieldHeightMbs - 1;
  s.pps = basePps();
  s.pps.weighted_bipred_idc = 1;
  s.units = {spsUnit(s.sps), ppsUnit(s.pps, 1, false)};

  // Frame 0: an I_PCM top field (IDR), a bottom P field from it.
  addSlice(s, fieldHeader(kH264SliceI, true, 1, 0, 0, 0), [](BitWriter& w) {
    for (int a = 0; a < kFieldMbs; ++a) {
      int mx = a % kFieldWidthMbs, my = a / kFieldWidthMbs;
      w.ue(25);
      w.align();
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) w.u(8, texture(0, 16 * mx + x, 16 * my + y, 0));
      for (int p = 1; p <= 2; ++p)
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) w.u(8, texture(0, 8 * mx + x, 8 * my + y, p));
    }
  });
  {
    H264SliceHeader h = fieldHeader(kH264SliceP, false, 1, 0, 1, 1);
    h.num_ref_idx_active_override_flag = 1;
    h.num_ref_idx_l0_active_minus1 = 0;
    addSlice(s, h, [](BitWriter& w) {
      for (int a = 0; a < kFieldMbs; ++a) {
        w.ue(a % 3 == 2 ? 1 : 0);  // mb_skip_run: every third macroblock skipped
        if (a % 3 == 2) ++a;
        if (a >= kFieldMbs) break;
        w.ue(0);  // P_L0_16x16
        w.se((a * 5) % 11 - 5).se((a * 3) % 7 - 3);  // mvd, quarter samples
        w.ue(0);  // coded_block_pattern 0
      }
    });
  }
  // Frame 1 (POC 8, 9): P fields over both fields of frame 0, then of its own first field.
  for (int bottom = 0; bottom < 2; ++bottom) {
    H264SliceHeader h = fieldHeader(kH264SliceP, false, 1, 1, bottom, 8 + bottom);
    h.num_ref_idx_active_override_flag = 1;
    h.num_ref_idx_l0_active_minus1 = bottom ? 2 : 1;
    int active = h.num_ref_idx_l0_active_minus1;
    addSlice(s, h, [active, bottom](BitWriter& w) {
      int skip = 0;
      for (int a = 0; a < kFieldMbs; ++a) {
        if ((a + bottom) % 4 == 3) {
          ++skip;
          continue;
        }
        w.ue(uint64_t(skip));
        skip = 0;
        w.ue(0);
        refIdx(w, (a + bottom) % (active + 1), active);
        w.se((a * 7) % 13 - 6).se((a * 5) % 9 - 4);
        w.ue(0);
      }
      if (skip) w.ue(uint64_t(skip));
    });
  }
  if (unpaired) {
    // A top field alone (frame 2), then a P field pair (frame 3) over it and frame 1, and a
    // P frame-sized pair over all of them.
    for (int field = 0; field < 3; ++field) {
      int bottom = field == 2 ? 1 : 0;
      H264SliceHeader h = fieldHeader(kH264SliceP, false, 1, field == 0 ? 2 : 3, bottom,
                                      field == 0 ? 12 : 16 + bottom);
      h.num_ref_idx_active_override_flag = 1;
      h.num_ref_idx_l0_active_minus1 = 1;
      addSlice(s, h, [field](BitWriter& w) {
        for (int a = 0; a < kFieldMbs; ++a) {
          w.ue(0);
          w.ue(0);
          refIdx(w, (a + field) % 2, 1);
          w.se((a * 3) % 7 - 3).se((a * 5 + field) % 9 - 4);
          w.ue(0);
        }
      });
    }
    return s;
  }
  // A B field pair between them (POC 4, 5), not a reference: explicit weights, direct.
  for (int bottom = 0; bottom < 2; ++bottom) {
    H264SliceHeader h = fieldHeader(kH264SliceB, false, 0, 2, bottom, 4 + bottom);
    h.direct_spatial_mv_pred_flag = directSpatial;
    h.num_ref_idx_active_override_flag = 1;
    h.num_ref_idx_l0_active_minus1 = 1;
    h.num_ref_idx_l1_active_minus1 = 1;
    H264PredWeightTable& t = h.predWeightTable;
    t.luma_log2_weight_denom = 5;
    t.chroma_log2_weight_denom = 4;
    for (int list = 0; list < 2; ++list)
      for (int i = 0; i < 2; ++i) {
        t.luma_weight_flag[list][i] = uint8_t((list + i) % 2 == 0);
        t.lumaWeight[list][i] = int16_t(24 + 6 * i + 3 * list);
        t.lumaOffset[list][i] = int16_t(list ? -3 : 4);
        t.chroma_weight_flag[list][i] = uint8_t(i == 1);
        t.chromaWeight[list][i][0] = int16_t(12 + list);
        t.chromaWeight[list][i][1] = int16_t(20 - list);
        t.chromaOffset[list][i][0] = int16_t(2);
        t.chromaOffset[list][i][1] = int16_t(-2);
      }
    addSlice(s, h, [](BitWriter& w) {
      int skip = 0;
      for (int a = 0; a < kFieldMbs; ++a) {
        int kind = a % 6;  // 0 B_Skip, 1 B_Direct_16x16, 2 L0, 3 L1, 4 Bi, 5 Bi
        if (kind == 0) {
          ++skip;
          continue;
        }
        w.ue(uint64_t(skip));
        skip = 0;
        if (kind == 1) {
          w.ue(0);
        } else if (kind == 2 || kind == 3) {
          w.ue(uint64_t(kind - 1));
          refIdx(w, a & 1, 1);
          w.se((a * 3) % 9 - 4).se((a * 7) % 5 - 2);
        } else {
          w.ue(3);
          refIdx(w, a & 1, 1);
          refIdx(w, (a >> 1) & 1, 1);
          w.se((a * 5) % 7 - 3).se(a % 3 - 1);
          w.se((a * 2) % 5 - 2).se((a * 3) % 7 - 3);
        }
        w.ue(0);
      }
      if (skip) w.ue(uint64_t(skip));
    });
  }
  return s;
}

// The picture's planes equal the 4:2:0 frame `e` (luma, Cb, Cr), frame `f` of `what`.
void expectPlanesOf(const H264DecodedPicture& p, const uint8_t* e, const std::string& what,
                    std::size_t f) {
  const std::size_t luma = std::size_t(p.width * p.height);
  EXPECT_TRUE(std::equal(p.y.begin(), p.y.end(), e)) << what << " Y of frame " << f;
  EXPECT_TRUE(std::equal(p.u.begin(), p.u.end(), e + luma)) << what << " Cb of frame " << f;
  EXPECT_TRUE(std::equal(p.v.begin(), p.v.end(), e + luma + luma / 4))
      << what << " Cr of frame " << f;
}

// A P frame after the field pairs, predicting from both pairs as frames: a frame reference of
// two field pictures, which a picture job reads row by row from both fields.
TEST(FieldStreamTest, AFrameOverFieldPairsEqualsFfmpegSingleAndAsJobs) {
  FieldStream s = fieldStream(1);
  H264SliceHeader h = fieldHeader(kH264SliceP, false, 1, 2, 0, 12);
  h.field_pic_flag = 0;
  h.num_ref_idx_active_override_flag = 1;
  h.num_ref_idx_l0_active_minus1 = 1;
  addSlice(s, h, [](BitWriter& w) {
    for (int a = 0; a < 2 * kFieldMbs; ++a) {
      w.ue(0);  // no skip
      w.ue(0);  // P_L0_16x16
      refIdx(w, a % 2, 1);
      w.se((a * 5) % 11 - 5).se((a * 7) % 29 - 14);  // up to 3.5 lines up or down
      w.ue(0);  // coded_block_pattern 0
    }
  });
  std::vector<uint8_t> stream = codectest::annexB(s.units);
  std::vector<uint8_t> expected = flattest::ffmpegFrames(stream, "frame-over-fields");
  const int width = 16 * kFieldWidthMbs, height = 32 * kFieldHeightMbs;
  const std::size_t frame = std::size_t(width * height * 3 / 2);
  ASSERT_EQ(expected.size(), 4 * frame) << "ffmpeg's frames";
  // The frame moves its samples: it is none of the frames it predicts from.
  for (std::size_t f = 0; f < 3; ++f)
    EXPECT_FALSE(std::equal(expected.begin() + std::ptrdiff_t(3 * frame), expected.end(),
                            expected.begin() + std::ptrdiff_t(f * frame)))
        << "frame " << f;
  for (int32_t slots : {0, 2, 4}) {
    H264TestDecoder decoder(flattest::macroblockDecoding(slots));
    decoder.decode(stream, 211);
    std::string what = std::to_string(slots) + " job slots";
    ASSERT_EQ(decoder.pictures().size(), 4u) << what;
    for (std::size_t f = 0; f < 4; ++f) {
      const H264DecodedPicture& p = decoder.pictures()[f];
      EXPECT_FALSE(p.damaged) << what << " frame " << f;
      ASSERT_EQ(p.width, width);
      ASSERT_EQ(p.height, height);
      expectPlanesOf(p, expected.data() + f * frame, what, f);
    }
  }
}

TEST(FieldStreamTest, FieldPairsAndExplicitBiPredictionEqualFfmpeg) {
  std::vector<uint8_t> temporalFrames;
  for (int spatial = 0; spatial < 2; ++spatial) {
    FieldStream s = fieldStream(spatial);
    std::vector<uint8_t> stream = codectest::annexB(s.units);
    std::vector<uint8_t> expected =
        flattest::ffmpegFrames(stream, "fields" + std::to_string(spatial));
    const int width = 16 * kFieldWidthMbs, height = 32 * kFieldHeightMbs;
    const std::size_t frame = std::size_t(width * height * 3 / 2);
    ASSERT_EQ(expected.size(), 3 * frame) << "ffmpeg's frames";
    // The three frames differ (the vectors, weights and the direct mode change the samples),
    // and each of the predicted ones differs between the two direct modes.
    EXPECT_FALSE(std::equal(expected.begin(), expected.begin() + std::ptrdiff_t(frame),
                            expected.begin() + std::ptrdiff_t(frame)));
    EXPECT_FALSE(std::equal(expected.begin() + std::ptrdiff_t(frame),
                            expected.begin() + std::ptrdiff_t(2 * frame),
                            expected.begin() + std::ptrdiff_t(2 * frame)));
    if (spatial) EXPECT_NE(expected, temporalFrames);
    else temporalFrames = expected;
    for (int32_t slots : {0, 2, 4}) {
      H264TestDecoder decoder(flattest::macroblockDecoding(slots));
      decoder.decode(stream, 211);
      std::string what = std::string(spatial ? "spatial" : "temporal") + " direct, " +
                         std::to_string(slots) + " job slots";
      ASSERT_EQ(decoder.pictures().size(), 3u) << what;
      for (std::size_t f = 0; f < 3; ++f) {
        const H264DecodedPicture& p = decoder.pictures()[f];
        EXPECT_FALSE(p.damaged) << what << " frame " << f;
        EXPECT_EQ(p.structure, 1) << what;
        ASSERT_EQ(p.width, width);
        ASSERT_EQ(p.height, height);
        expectPlanesOf(p, expected.data() + f * frame, what, f);
      }
    }
  }
}

}  // namespace


namespace {

// The lines of one field (0 top, 1 bottom) of a plane `width` samples wide.
std::vector<uint8_t> fieldLines(const std::vector<uint8_t>& plane, int32_t width, int parity) {
  std::vector<uint8_t> lines;
  for (std::size_t y = std::size_t(parity); (y + 1) * std::size_t(width) <= plane.size(); y += 2)
    lines.insert(lines.end(), plane.begin() + std::ptrdiff_t(y * std::size_t(width)),
                 plane.begin() + std::ptrdiff_t((y + 1) * std::size_t(width)));
  return lines;
}

std::vector<uint8_t> frameBytes(const H264DecodedPicture& p) {
  std::vector<uint8_t> bytes = p.y;
  bytes.insert(bytes.end(), p.u.begin(), p.u.end());
  bytes.insert(bytes.end(), p.v.begin(), p.v.end());
  return bytes;
}

// An unpaired top field in the middle of a stream, then a field pair predicting from it and
// from frame 1. ffmpeg does not show a field whose pair never came; the other frames equal its
// decode, and the lone field's frame carries the field on both parities (each bottom line
// the top line above it). Single-threaded and as picture jobs alike.
TEST(FieldStreamTest, AnUnpairedFieldIsShownOnBothParitiesAndTheRestEqualFfmpeg) {
  FieldStream s = fieldStream(1, true);
  std::vector<uint8_t> stream = codectest::annexB(s.units);
  std::vector<uint8_t> expected = flattest::ffmpegFrames(stream, "unpaired");
  const int width = 16 * kFieldWidthMbs, height = 32 * kFieldHeightMbs;
  const std::size_t frame = std::size_t(width * height * 3 / 2);
  ASSERT_EQ(expected.size(), 3 * frame) << "ffmpeg's frames";
  for (int32_t slots : {0, 2, 4}) {
    H264TestDecoder decoder(flattest::macroblockDecoding(slots));
    decoder.decode(stream, 211);
    const std::vector<H264DecodedPicture>& out = decoder.pictures();
    ASSERT_EQ(out.size(), 4u) << slots << " job slots";
    ASSERT_EQ(out[2].poc, 12) << "the lone field";
    const std::size_t shown[3] = {0, 1, 3};
    for (std::size_t f = 0; f < 3; ++f) {
      EXPECT_FALSE(out[shown[f]].damaged) << slots << " job slots, frame " << shown[f];
      EXPECT_TRUE(frameBytes(out[shown[f]]) ==
                  std::vector<uint8_t>(expected.begin() + std::ptrdiff_t(f * frame),
                                       expected.begin() + std::ptrdiff_t((f + 1) * frame)))
          << slots << " job slots, frame " << shown[f];
    }
    const H264DecodedPicture& lone = out[2];
    EXPECT_TRUE(fieldLines(lone.y, width, 0) == fieldLines(lone.y, width, 1) &&
                fieldLines(lone.u, width / 2, 0) == fieldLines(lone.u, width / 2, 1) &&
                fieldLines(lone.v, width / 2, 0) == fieldLines(lone.v, width / 2, 1))
        << slots << " job slots";
    // The field itself: what frame 3's first field predicts from, checked above through it.
    EXPECT_NE(fieldLines(lone.y, width, 0), fieldLines(out[1].y, width, 0));
  }
}

}  // namespace

namespace {

constexpr int kMarkingMbs = 12;  // 4 x 3 macroblocks, frames

struct MarkingFrame {
  int refIdc;
  int frameNum;
  int activeMinus1;  // list 0
  int pocDelta;      // delta_pic_order_cnt[0]
  std::vector<H264MmcoOp> ops;
};

// POC type 1 (a cycle of one reference frame, an offset for non-reference frames, a delta in
// the header), an IDR kept as long-term, memory_management_control_operation 4 and 6 (the
// current picture long-term), a non-reference frame over short- and long-term references, 2
// and 1 (unmark a long-term and a short-term picture), 3 (a short-term picture made
// long-term in an index in use), 5 (everything unmarked after the picture, which then counts
// as frame 0 at POC 0), each P frame predicting from every reference it has.
std::vector<uint8_t> markingStream() {
  H264Sps sps = baseSps();
  sps.profile_idc = 77;
  sps.max_num_ref_frames = 3;
  sps.pic_order_cnt_type = 1;
  sps.offset_for_non_ref_pic = -1;
  sps.offset_for_top_to_bottom_field = 1;
  sps.num_ref_frames_in_pic_order_cnt_cycle = 1;
  sps.offset_for_ref_frame[0] = 2;
  H264Pps pps = basePps();
  FieldStream s;
  s.sps = sps;
  s.pps = pps;
  s.units = {spsUnit(sps), ppsUnit(pps, 1, false)};
  H264SliceHeader idr = baseSlice(kH264SliceI, true);
  idr.long_term_reference_flag = 1;
  idr.disable_deblocking_filter_idc = 0;
  addSlice(s, idr, [](BitWriter& w) {
    for (int a = 0; a < kMarkingMbs; ++a) {
      int mx = a % 4, my = a / 4;
      w.ue(25);
      w.align();
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) w.u(8, texture(0, 16 * mx + x, 16 * my + y, 0));
      for (int p = 1; p <= 2; ++p)
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) w.u(8, texture(1, 8 * mx + x, 8 * my + y, p));
    }
  });
  const std::vector<MarkingFrame> frames = {
      {1, 1, 0, 0, {}},                             // from the long-term IDR
      {1, 2, 1, 0, {{4, 0, 2}, {6, 0, 1}, {0, 0, 0}}},  // long-term index 1 itself
      {0, 3, 2, 2, {}},                             // short 1, long-term 0 and 1
      {1, 3, 2, 0, {{2, 0, 0}, {1, 1, 0}, {0, 0, 0}}},  // then unmark long 0 and frame 1
      {1, 4, 1, 0, {{3, 0, 0}, {0, 0, 0}}},          // frame 3 becomes long-term 0
      {1, 5, 2, 0, {}},
      {1, 6, 2, 0, {{5, 0, 0}, {0, 0, 0}}},  // all unmarked after it, frame_num and POC restart
      {1, 1, 0, 0, {}},
  };
  for (const MarkingFrame& f : frames) {
    H264SliceHeader h = baseSlice(kH264SliceP, false);
    h.header.nal_ref_idc = f.refIdc;
    h.frame_num = f.frameNum;
    h.delta_pic_order_cnt[0] = f.pocDelta;
    h.disable_deblocking_filter_idc = 0;
    h.num_ref_idx_active_override_flag = 1;
    h.num_ref_idx_l0_active_minus1 = f.activeMinus1;
    if (!f.ops.empty()) {
      h.adaptive_ref_pic_marking_mode_flag = 1;
      for (std::size_t i = 0; i < f.ops.size(); ++i) h.mmcoOps[i] = f.ops[i];
    }
    int active = f.activeMinus1, salt = f.frameNum;
    addSlice(s, h, [active, salt](BitWriter& w) {
      int skip = 0;
      for (int a = 0; a < kMarkingMbs; ++a) {
        if ((a + salt) % 5 == 4) {
          ++skip;
          continue;
        }
        w.ue(uint64_t(skip));
        skip = 0;
        w.ue(0);
        refIdx(w, (a + salt) % (active + 1), active);
        w.se((a * 7 + salt) % 13 - 6).se((a * 5 + salt) % 9 - 4);
        w.ue(0);
      }
      if (skip) w.ue(uint64_t(skip));
    });
  }
  return codectest::annexB(s.units);
}

TEST(FieldStreamTest, MarkingOperationsAndLongTermReferencesEqualFfmpeg) {
  std::vector<uint8_t> stream = markingStream();
  std::vector<uint8_t> expected = flattest::ffmpegFrames(stream, "marking");
  const std::size_t frame = 64 * 48 * 3 / 2;
  ASSERT_EQ(expected.size(), 9 * frame) << "ffmpeg's frames";
  for (int32_t slots : {0, 2, 4}) {
    H264TestDecoder decoder(flattest::macroblockDecoding(slots));
    decoder.decode(stream, 97);
    ASSERT_EQ(decoder.pictures().size(), 9u) << slots << " job slots";
    for (std::size_t f = 0; f < 9; ++f) {
      const H264DecodedPicture& p = decoder.pictures()[f];
      EXPECT_FALSE(p.damaged) << slots << " job slots, frame " << f;
      std::vector<uint8_t> ours = p.y;
      ours.insert(ours.end(), p.u.begin(), p.u.end());
      ours.insert(ours.end(), p.v.begin(), p.v.end());
      EXPECT_TRUE(std::equal(ours.begin(), ours.end(), expected.begin() + std::ptrdiff_t(f * frame)) &&
                  ours.size() == frame)
          << slots << " job slots, frame " << f;
    }
  }
}

}  // namespace
