// Pictures whose slices are of different types, in streams written here (x264 gives every
// slice of a picture one type): a P slice over the top macroblock row, then a B slice below
// it. The P macroblocks have no motion in list 1; the frame stores the pictures land in held
// bi-predicted B pictures before, whose list-1 motion must not count for them. The loop filter
// across the slice edge sees one list-0 vector of one picture on both sides (strength 0, the
// samples left as they are); motion still standing in the P macroblocks' list-1 places would
// make it strength 1 and filter the step between the rows. Compared with ffmpeg's decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../TestStreams.h"
#include "FlatTestSupport.h"
#include "h264test/H264TestDecoder.h"

namespace mixedslicetypes {

constexpr int kWidthMbs = 4;
constexpr int kHeightMbs = 3;
constexpr int kMbs = kWidthMbs * kHeightMbs;
constexpr int kCycles = 24;

// A step of 12 between macroblock rows, flat but for a small checker inside each row: within
// the filter's thresholds at QP 40, so a strength above 0 changes the samples at the edges.
uint8_t lumaOf(int mb, int x, int y) { return uint8_t(90 + 12 * (mb / kWidthMbs) + ((x + y) & 1)); }
uint8_t cbOf(int mb) { return uint8_t(120 + 8 * (mb / kWidthMbs)); }
uint8_t crOf(int mb) { return uint8_t(140 - 8 * (mb / kWidthMbs)); }

// The IDR picture of I_PCM macroblocks, then cycles of a reference P picture of P_Skip, a
// B picture of B_Skip (spatial direct: both lists, index 0, no motion), the mixed reference
// picture: a P slice of P_Skip over the top row and a B slice of B_L0_16x16 (index 0, no
// motion) below, and a B picture of B_Skip in temporal direct before it in output order,
// whose co-located picture is the mixed one (its P macroblocks lend their list 0 motion).
std::vector<uint8_t> mixedStream() {
  H264Sps sps = baseSps();
  sps.profile_idc = 77;
  sps.max_num_ref_frames = 2;
  sps.pic_width_in_mbs_minus1 = kWidthMbs - 1;
  sps.pic_height_in_map_units_minus1 = kHeightMbs - 1;
  H264Pps pps = basePps();
  std::vector<std::vector<uint8_t>> units = {spsUnit(sps), ppsUnit(pps, 1, false)};
  const int maxFrameNum = 1 << (sps.log2_max_frame_num_minus4 + 4);
  const int maxPocLsb = 1 << (sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
  auto slice = [&](int type, bool reference, int firstMb, int frameNum, int poc,
                   bool temporal = false) {
    H264SliceHeader h = baseSlice(type, false);
    h.header.nal_ref_idc = reference ? 1 : 0;
    h.first_mb_in_slice = firstMb;
    h.frame_num = frameNum % maxFrameNum;
    h.pic_order_cnt_lsb = poc % maxPocLsb;
    h.direct_spatial_mv_pred_flag = temporal ? 0 : 1;
    // Temporal direct maps the co-located list 0 picture (the P picture) into list 0.
    h.num_ref_idx_active_override_flag = temporal;
    h.num_ref_idx_l0_active_minus1 = temporal ? 1 : 0;
    h.slice_qp_delta = 14;
    BitWriter w;
    w.u(8, reference ? 0x41 : 0x01);
    writeSliceHeader(w, h, sps, pps);
    return w;
  };

  {
    H264SliceHeader h = baseSlice(kH264SliceI, true);
    BitWriter w;
    w.u(8, 0x65);
    writeSliceHeader(w, h, sps, pps);
    for (int a = 0; a < kMbs; ++a) {
      w.ue(25);  // I_PCM
      w.align();
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) w.u(8, lumaOf(a, x, y));
      for (int i = 0; i < 64; ++i) w.u(8, cbOf(a));
      for (int i = 0; i < 64; ++i) w.u(8, crOf(a));
    }
    units.push_back(w.trailing().data());
  }
  for (int k = 0; k < kCycles; ++k) {
    const int frameNum = 2 * k + 1, poc = 8 * k + 2;
    BitWriter p = slice(kH264SliceP, true, 0, frameNum, poc);
    p.ue(kMbs);  // mb_skip_run
    units.push_back(p.trailing().data());
    BitWriter b = slice(kH264SliceB, false, 0, frameNum + 1, poc + 2);
    b.ue(kMbs);
    units.push_back(b.trailing().data());
    BitWriter top = slice(kH264SliceP, true, 0, frameNum + 1, poc + 6);
    top.ue(kWidthMbs);
    units.push_back(top.trailing().data());
    BitWriter rest = slice(kH264SliceB, true, kWidthMbs, frameNum + 1, poc + 6);
    for (int a = kWidthMbs; a < kMbs; ++a) {
      rest.ue(0);        // mb_skip_run
      rest.ue(1);        // B_L0_16x16
      rest.se(0).se(0);  // mvd_l0
      rest.ue(0);        // coded_block_pattern 0
    }
    units.push_back(rest.trailing().data());
    BitWriter direct = slice(kH264SliceB, false, 0, frameNum + 2, poc + 4, true);
    direct.ue(kMbs);
    units.push_back(direct.trailing().data());
  }
  return codectest::annexB(units);
}

TEST(MixedSliceTypesTest, PMacroblocksBeforeABSliceTakeNoListOneMotionAndEqualFfmpeg) {
  std::vector<uint8_t> stream = mixedStream();
  std::vector<uint8_t> expected = flattest::ffmpegFrames(stream, "mixed-slice-types");
  const int width = 16 * kWidthMbs, height = 16 * kHeightMbs;
  const std::size_t luma = std::size_t(width * height), frame = luma * 3 / 2;
  const std::size_t pictures = 1 + 4 * kCycles;
  ASSERT_EQ(expected.size(), pictures * frame) << "ffmpeg's frames";
  // ffmpeg leaves every picture the IDR picture's samples: no edge is filtered.
  for (std::size_t f = 1; f < pictures; ++f)
    ASSERT_TRUE(std::equal(expected.begin(), expected.begin() + std::ptrdiff_t(frame),
                           expected.begin() + std::ptrdiff_t(f * frame)))
        << "ffmpeg's frame " << f;
  for (int32_t slots : {0, 2, 4}) {
    H264TestDecoder decoder(flattest::macroblockDecoding(slots));
    decoder.decode(stream, 211);
    const std::string what = std::to_string(slots) + " job slots";
    ASSERT_EQ(decoder.pictures().size(), pictures) << what;
    for (std::size_t f = 0; f < pictures; ++f) {
      const H264DecodedPicture& p = decoder.pictures()[f];
      EXPECT_FALSE(p.damaged) << what << " frame " << f;
      ASSERT_EQ(p.width, width);
      ASSERT_EQ(p.height, height);
      const uint8_t* e = expected.data() + f * frame;
      EXPECT_TRUE(std::equal(p.y.begin(), p.y.end(), e)) << what << " Y of frame " << f;
      EXPECT_TRUE(std::equal(p.u.begin(), p.u.end(), e + luma)) << what << " Cb of frame " << f;
      EXPECT_TRUE(std::equal(p.v.begin(), p.v.end(), e + luma + luma / 4))
          << what << " Cr of frame " << f;
    }
  }
}

}  // namespace mixedslicetypes
