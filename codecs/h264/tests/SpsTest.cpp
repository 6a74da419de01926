#include <gtest/gtest.h>

#include "TestCore.h"
#include "TestStreams.h"

namespace {

H264NalResult parse(TestCore& core, const H264Sps& sps, int constraintByte = -1) {
  return core.dispatch(spsUnit(sps, constraintByte));
}

class ConstraintByteTest : public ::testing::TestWithParam<int> {};

// constraint_set4_flag, constraint_set5_flag and reserved_zero_2bits never make a set invalid:
// decoders ignore the reserved bits, and Constrained High streams set constraint_set5_flag.
TEST_P(ConstraintByteTest, EveryConstraintByteIsAccepted) {
  TestCore core;
  ASSERT_EQ(parse(core, baseSps(), GetParam()), kH264NalParameterSet);
  const H264Sps& s = core->sps[0];
  EXPECT_EQ(s.slot_index, 0);
  EXPECT_EQ(s.constraint_set4_flag, (GetParam() >> 3) & 1);
  EXPECT_EQ(s.constraint_set5_flag, (GetParam() >> 2) & 1);
  EXPECT_EQ(s.reserved_zero_2bits, GetParam() & 3);
  EXPECT_EQ(s.pic_width_in_mbs_minus1, 3)
      << "the elements after the constraint byte are read in place";
}

INSTANTIATE_TEST_SUITE_P(Bytes, ConstraintByteTest,
                         ::testing::Values(0x00, 0x04, 0x01, 0x08, 0x0C, 0xFF));

TEST(SpsTest, SetsLandInTheSlotOfTheirIdAndTheSubsetHalfStaysEmpty) {
  TestCore core;
  H264Sps sps = baseSps();
  sps.seq_parameter_set_id = 5;
  ASSERT_EQ(parse(core, sps), kH264NalParameterSet);
  EXPECT_EQ(core->sps[5].slot_index, 5);
  EXPECT_EQ(core->lastSps, &core->sps[5]);
  EXPECT_EQ(core->sps[5].header.nal_unit_type, 7);
  EXPECT_EQ(core->events & kH264EventSps, kH264EventSps);
  for (int slot = 32; slot < 64; ++slot) EXPECT_EQ(core->sps[slot].slot_index, -1);
  sps.seq_parameter_set_id = 32;
  EXPECT_EQ(parse(core, sps), kH264NalDropped);
}

TEST(SpsTest, ASetFailingAfterItsIdEmptiesTheSlot) {
  TestCore core;
  ASSERT_EQ(parse(core, baseSps()), kH264NalParameterSet);
  H264Sps bad = baseSps();
  bad.log2_max_frame_num_minus4 = 13;
  EXPECT_EQ(parse(core, bad), kH264NalDropped);
  EXPECT_EQ(core->sps[0].slot_index, -1);
  // A set refused before its id leaves the slots alone.
  ASSERT_EQ(parse(core, baseSps()), kH264NalParameterSet);
  EXPECT_EQ(core.dispatch({0x67, 0x64, 0x00}), kH264NalDropped);
  EXPECT_EQ(core->sps[0].slot_index, 0);
}

TEST(SpsTest, BaselineMainAndExtendedCarryNoChromaFormat) {
  for (int profile : {66, 77, 88}) {
    TestCore core;
    H264Sps sps = baseSps();
    sps.profile_idc = profile;
    ASSERT_EQ(parse(core, sps), kH264NalParameterSet) << profile;
    EXPECT_EQ(core->sps[0].chroma_format_idc, 1);
    EXPECT_EQ(core->sps[0].bit_depth_luma_minus8, 0);
    EXPECT_EQ(core->sps[0].pic_height_in_map_units_minus1, 2);
  }
}

TEST(SpsTest, FourFourFourReadsSixEightByEightLists) {
  for (int chroma : {1, 3}) {
    TestCore core;
    H264Sps sps = baseSps();
    sps.chroma_format_idc = chroma;
    sps.separate_colour_plane_flag = chroma == 3;
    sps.seq_scaling_matrix_present_flag = 1;
    for (int i = 0; i < 6; ++i) {
      sps.scaling_list_flags_8x8[i] = kH264ScalingListPresent;
      for (int j = 0; j < 64; ++j) sps.ScalingList8x8[i][j] = 10 + i + j;
    }
    sps.scaling_list_flags_4x4[2] = kH264ScalingListPresent | kH264ScalingListUseDefault;
    ASSERT_EQ(parse(core, sps), kH264NalParameterSet);
    const H264Sps& s = core->sps[0];
    EXPECT_EQ(s.separate_colour_plane_flag, chroma == 3);
    int lists = chroma == 3 ? 6 : 2;
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(s.scaling_list_flags_8x8[i], i < lists ? kH264ScalingListPresent : 0);
      if (i < lists) {
        EXPECT_EQ(s.ScalingList8x8[i][63], 10 + i + 63);
      }
    }
    // A list whose first delta gives 0 asks for the default: stored as all 8.
    EXPECT_EQ(s.scaling_list_flags_4x4[2], 3);
    for (int j = 0; j < 16; ++j) EXPECT_EQ(s.ScalingList4x4[2][j], 8);
    EXPECT_EQ(s.pic_width_in_mbs_minus1, 3);
  }
}

TEST(SpsTest, PocCycleOffsetsAreKeptUpTo255) {
  TestCore core;
  H264Sps sps = baseSps();
  sps.pic_order_cnt_type = 1;
  sps.num_ref_frames_in_pic_order_cnt_cycle = 255;
  for (int i = 0; i < 255; ++i) sps.offset_for_ref_frame[i] = i % 2 ? -i : i;
  ASSERT_EQ(parse(core, sps), kH264NalParameterSet);
  EXPECT_EQ(core->sps[0].offset_for_ref_frame[254], 254);
  EXPECT_EQ(core->sps[0].offset_for_ref_frame[253], -253);
  EXPECT_EQ(core->sps[0].max_num_ref_frames, 2);
  sps.num_ref_frames_in_pic_order_cnt_cycle = 256;
  EXPECT_EQ(parse(core, sps), kH264NalDropped);
}

struct RangeCase {
  const char* what;
  void (*change)(H264Sps&);
  bool accepted;
};

class SpsRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(SpsRangeTest, RefusesWhatItCannotHold) {
  TestCore core;
  H264Sps sps = baseSps();
  GetParam().change(sps);
  EXPECT_EQ(parse(core, sps) == kH264NalParameterSet, GetParam().accepted) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, SpsRangeTest,
    ::testing::Values(
        RangeCase{"width 65537 macroblocks", [](H264Sps& s) { s.pic_width_in_mbs_minus1 = 65536; },
                  true},
        RangeCase{"width 65538", [](H264Sps& s) { s.pic_width_in_mbs_minus1 = 65537; }, false},
        RangeCase{"height 65538", [](H264Sps& s) { s.pic_height_in_map_units_minus1 = 65537; },
                  false},
        RangeCase{"chroma_format_idc 4", [](H264Sps& s) { s.chroma_format_idc = 4; }, false},
        RangeCase{"bit depth 12", [](H264Sps& s) { s.bit_depth_luma_minus8 = 4; }, true},
        RangeCase{"bit depth 13", [](H264Sps& s) { s.bit_depth_chroma_minus8 = 5; }, false},
        RangeCase{"poc type 3", [](H264Sps& s) { s.pic_order_cnt_type = 3; }, false},
        RangeCase{"poc lsb 17 bits", [](H264Sps& s) { s.log2_max_pic_order_cnt_lsb_minus4 = 13; },
                  false},
        RangeCase{"17 references", [](H264Sps& s) { s.max_num_ref_frames = 17; }, false},
        RangeCase{"id 31", [](H264Sps& s) { s.seq_parameter_set_id = 31; }, true}));

TEST(SpsTest, CropOffsetsThatRemoveThePictureAreDropped) {
  TestCore core;
  H264Sps sps = baseSps();
  sps.pic_width_in_mbs_minus1 = 119;        // 1920
  sps.pic_height_in_map_units_minus1 = 67;  // 1088
  sps.frame_cropping_flag = 1;
  sps.frame_crop_bottom_offset = 4;  // 8 lines
  ASSERT_EQ(parse(core, sps), kH264NalParameterSet);
  EXPECT_EQ(core->sps[0].frame_crop_bottom_offset, 4);
  sps.frame_crop_left_offset = 960;  // 1920 samples: nothing left
  sps.frame_crop_right_offset = 2;
  ASSERT_EQ(parse(core, sps), kH264NalParameterSet);
  EXPECT_EQ(core->sps[0].frame_crop_left_offset, 0);
  EXPECT_EQ(core->sps[0].frame_crop_right_offset, 0);
  EXPECT_EQ(core->sps[0].frame_crop_bottom_offset, 4);
  // Field-coded heights count in units of 4 lines for 4:2:0.
  sps.frame_crop_left_offset = sps.frame_crop_right_offset = 0;
  sps.frame_mbs_only_flag = 0;
  sps.pic_height_in_map_units_minus1 = 33;  // 1088 lines
  sps.frame_crop_top_offset = 136;
  sps.frame_crop_bottom_offset = 136;  // together 1088 lines
  ASSERT_EQ(parse(core, sps), kH264NalParameterSet);
  EXPECT_EQ(core->sps[0].frame_crop_top_offset, 0);
  EXPECT_EQ(core->sps[0].frame_crop_bottom_offset, 0);
}

TEST(SpsTest, VuiWithoutHrdTakesTheInferredLengths) {
  TestCore core;
  H264Sps sps = baseSps();
  sps.vui_parameters_present_flag = 1;
  sps.vui.aspect_ratio_info_present_flag = 1;
  sps.vui.aspect_ratio_idc = 255;
  sps.vui.sar_width = 64;
  sps.vui.sar_height = 45;
  ASSERT_EQ(parse(core, sps), kH264NalParameterSet);
  const H264Vui& v = core->sps[0].vui;
  EXPECT_EQ(core->sps[0].vui_parameters_present_flag, 1);
  EXPECT_EQ(v.sar_width, 64);
  EXPECT_EQ(v.sar_height, 45);
  for (const H264Hrd* hrd : {&v.nal_hrd, &v.vcl_hrd}) {
    EXPECT_EQ(hrd->cpb_cnt_minus1, 0);
    EXPECT_EQ(hrd->initial_cpb_removal_delay_length_minus1, 23);
    EXPECT_EQ(hrd->cpb_removal_delay_length_minus1, 23);
    EXPECT_EQ(hrd->dpb_output_delay_length_minus1, 23);
    EXPECT_EQ(hrd->time_offset_length, 24);
  }
}

TEST(SpsTest, ARefusedVuiLeavesTheSetWithoutVui) {
  // max_dec_frame_buffering 17.
  TestCore core;
  H264Sps sps = baseSps();
  sps.vui_parameters_present_flag = 1;
  sps.vui.bitstream_restriction_flag = 1;
  sps.vui.max_dec_frame_buffering = 17;
  ASSERT_EQ(parse(core, sps), kH264NalParameterSet);
  EXPECT_EQ(core->sps[0].vui_parameters_present_flag, 0);
  // Timing information with 64 bits or fewer left.
  BitWriter w;
  w.u(8, 0x67);
  H264Sps cut = baseSps();
  cut.vui_parameters_present_flag = 1;
  writeSpsBody(w, cut, -1, false);
  w.u(4, 0).u(1, 1);  // no aspect, overscan, signal type, chroma location; timing present
  w.u(32, 1001);      // num_units_in_tick, and the data ends
  ASSERT_EQ(core.dispatch(w.trailing().data()), kH264NalParameterSet);
  EXPECT_EQ(core->sps[0].vui_parameters_present_flag, 0);
  EXPECT_EQ(core->sps[0].slot_index, 0);
}

TEST(SpsTest, HrdCountsUpTo32) {
  TestCore core;
  H264Sps sps = baseSps();
  sps.vui_parameters_present_flag = 1;
  sps.vui.vcl_hrd_parameters_present_flag = 1;
  sps.vui.vcl_hrd.cpb_cnt_minus1 = 31;
  sps.vui.vcl_hrd.bit_rate_value_minus1[31] = 123456;
  sps.vui.vcl_hrd.cbr_flag[31] = 1;
  sps.vui.vcl_hrd.time_offset_length = 5;
  ASSERT_EQ(parse(core, sps), kH264NalParameterSet);
  const H264Vui& v = core->sps[0].vui;
  ASSERT_EQ(core->sps[0].vui_parameters_present_flag, 1);
  EXPECT_EQ(v.vcl_hrd.bit_rate_value_minus1[31], 123456);
  EXPECT_EQ(v.vcl_hrd.cbr_flag[31], 1);
  EXPECT_EQ(v.nal_hrd.time_offset_length, 5) << "the absent NAL HRD takes the VCL HRD's lengths";
  sps.vui.vcl_hrd.cpb_cnt_minus1 = 32;
  ASSERT_EQ(parse(core, sps), kH264NalParameterSet);
  EXPECT_EQ(core->sps[0].vui_parameters_present_flag, 0);
}

TEST(SpsTest, ACodeWordOfThirtyTwoZerosFailsTheRangeTest) {
  // seq_parameter_set_id with 32 leading zeros: no valid value, so the set is refused.
  TestCore core;
  BitWriter w;
  w.u(8, 0x67).u(8, 100).u(8, 0).u(8, 30).u(32, 0).u(1, 1).u(16, 0xFFFF);
  EXPECT_EQ(core.dispatch(w.trailing().data()), kH264NalDropped);
  for (const H264Sps& sps : core->sps) EXPECT_EQ(sps.slot_index, -1);
}

TEST(SpsTest, ShortUnitsAreRefused) {
  TestCore core;
  EXPECT_EQ(core.dispatch({0x67, 0x64, 0x00, 0x1E, 0x80}), kH264NalDropped);  // 34 bits
}

}  // namespace
