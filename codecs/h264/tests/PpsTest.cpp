#include <gtest/gtest.h>

#include "TestCore.h"
#include "TestStreams.h"

namespace {

TEST(PpsTest, WithoutTheOptionalTailSecondOffsetFollowsTheFirst) {
  TestCore core;
  H264Pps pps = basePps();
  pps.chroma_qp_index_offset = -3;
  pps.pic_parameter_set_id = 7;
  ASSERT_EQ(core.dispatch(ppsUnit(pps, 1, false)), kH264NalParameterSet);
  const H264Pps& p = core->pps[7];
  EXPECT_EQ(p.pic_parameter_set_id, 7);
  EXPECT_EQ(p.transform_8x8_mode_flag, 0);
  EXPECT_EQ(p.pic_scaling_matrix_present_flag, 0);
  EXPECT_EQ(p.second_chroma_qp_index_offset, -3);
  EXPECT_EQ(p.header.nal_unit_type, 8);
  EXPECT_EQ(core->lastPps, &core->pps[7]);
}

struct PpsRangeCase {
  const char* what;
  void (*change)(H264Pps&);
  bool accepted;
};

class PpsRangeTest : public ::testing::TestWithParam<PpsRangeCase> {};

TEST_P(PpsRangeTest, RefusesWhatItCannotHold) {
  TestCore core;
  H264Pps pps = basePps();
  GetParam().change(pps);
  H264NalResult result = core.dispatch(ppsUnit(pps));
  EXPECT_EQ(result == kH264NalParameterSet, GetParam().accepted) << GetParam().what;
  EXPECT_EQ(core->pps[pps.pic_parameter_set_id].pic_parameter_set_id >= 0, GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, PpsRangeTest,
    ::testing::Values(
        PpsRangeCase{"pic_init_qp_minus26 -62", [](H264Pps& p) { p.pic_init_qp_minus26 = -62; },
                     true},
        PpsRangeCase{"pic_init_qp_minus26 -63", [](H264Pps& p) { p.pic_init_qp_minus26 = -63; },
                     false},
        PpsRangeCase{"pic_init_qs_minus26 26", [](H264Pps& p) { p.pic_init_qs_minus26 = 26; },
                     false},
        PpsRangeCase{"chroma offset 13", [](H264Pps& p) { p.chroma_qp_index_offset = 13; }, false},
        PpsRangeCase{"second chroma offset -13",
                     [](H264Pps& p) { p.second_chroma_qp_index_offset = -13; }, false},
        PpsRangeCase{"32 list-0 references",
                     [](H264Pps& p) { p.num_ref_idx_l0_default_active_minus1 = 32; }, false},
        PpsRangeCase{"32 list-1 references",
                     [](H264Pps& p) { p.num_ref_idx_l1_default_active_minus1 = 32; }, false},
        PpsRangeCase{"weighted_bipred_idc 3", [](H264Pps& p) { p.weighted_bipred_idc = 3; }, true},
        PpsRangeCase{"sps id 32", [](H264Pps& p) { p.seq_parameter_set_id = 32; }, false},
        PpsRangeCase{"9 slice groups", [](H264Pps& p) { p.num_slice_groups_minus1 = 8; }, false},
        PpsRangeCase{"id 255", [](H264Pps& p) { p.pic_parameter_set_id = 255; }, true}));

TEST(PpsTest, ExplicitSliceGroupMapsCheckTheirIds) {
  TestCore core;
  H264Pps pps = basePps();
  uint8_t map[12] = {0, 1, 2, 2, 1, 0, 0, 1, 2, 2, 1, 0};
  pps.num_slice_groups_minus1 = 2;  // 2-bit ids
  pps.slice_group_map_type = 6;
  pps.pic_size_in_map_units_minus1 = 11;
  pps.slice_group_id = map;
  ASSERT_EQ(core.dispatch(ppsUnit(pps)), kH264NalParameterSet);
  uint8_t* stored = core->pps[0].slice_group_id;
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(stored) % 16, 0u);
  EXPECT_EQ(std::vector<uint8_t>(stored, stored + 12), std::vector<uint8_t>(map, map + 12));

  map[5] = 3;  // above num_slice_groups_minus1
  EXPECT_EQ(core.dispatch(ppsUnit(pps)), kH264NalDropped);
  EXPECT_EQ(core->pps[0].pic_parameter_set_id, -1);

  pps.num_slice_groups_minus1 = 4;  // five groups: 3-bit ids, 3 now valid
  ASSERT_EQ(core.dispatch(ppsUnit(pps)), kH264NalParameterSet);
  EXPECT_EQ(core->pps[0].slice_group_id, stored) << "a slot reuses its map";
  EXPECT_EQ(core->pps[0].slice_group_id[5], 3);

  std::vector<uint8_t> big(kH264MaxMapUnits + 1);
  pps.slice_group_id = big.data();
  pps.pic_size_in_map_units_minus1 = kH264MaxMapUnits;  // one more unit than the map holds
  EXPECT_EQ(core.dispatch(ppsUnit(pps)), kH264NalDropped);
  pps.pic_size_in_map_units_minus1 = kH264MaxMapUnits - 1;
  EXPECT_EQ(core.dispatch(ppsUnit(pps)), kH264NalParameterSet);
}

TEST(PpsTest, OtherSliceGroupTypesReadTheirParameters) {
  TestCore core;
  H264Pps pps = basePps();
  pps.num_slice_groups_minus1 = 3;
  pps.slice_group_map_type = 2;
  for (int i = 0; i < 3; ++i) {
    pps.top_left[i] = i;
    pps.bottom_right[i] = 10 + i;
  }
  ASSERT_EQ(core.dispatch(ppsUnit(pps)), kH264NalParameterSet);
  EXPECT_EQ(core->pps[0].bottom_right[2], 12);
  pps.slice_group_map_type = 4;
  pps.slice_group_change_direction_flag = 1;
  pps.slice_group_change_rate_minus1 = 9;
  ASSERT_EQ(core.dispatch(ppsUnit(pps)), kH264NalParameterSet);
  EXPECT_EQ(core->pps[0].slice_group_change_rate_minus1, 9);
  EXPECT_EQ(core->pps[0].deblocking_filter_control_present_flag, 1);
  pps.slice_group_map_type = 7;
  EXPECT_EQ(core.dispatch(ppsUnit(pps)), kH264NalDropped);
}

TEST(PpsTest, EightByEightListsFollowTheChromaFormatOfTheNamedSps) {
  H264Pps pps = basePps();
  pps.transform_8x8_mode_flag = 1;
  pps.pic_scaling_matrix_present_flag = 1;
  for (int i = 0; i < 6; ++i) {
    pps.scaling_list_flags_8x8[i] = kH264ScalingListPresent;
    for (int j = 0; j < 64; ++j) pps.ScalingList8x8[i][j] = 20 + i;
  }
  // Before the SPS arrives the parser reads two lists.
  TestCore early;
  ASSERT_EQ(early.dispatch(ppsUnit(pps, 1)), kH264NalParameterSet);
  EXPECT_EQ(early->pps[0].scaling_list_flags_8x8[2], 0);
  // With a 4:4:4 SPS in the slot it reads six.
  TestCore core;
  H264Sps sps = baseSps();
  sps.chroma_format_idc = 3;
  ASSERT_EQ(core.dispatch(spsUnit(sps)), kH264NalParameterSet);
  ASSERT_EQ(core.dispatch(ppsUnit(pps, 3)), kH264NalParameterSet);
  EXPECT_EQ(core->pps[0].scaling_list_flags_8x8[5], kH264ScalingListPresent);
  EXPECT_EQ(core->pps[0].ScalingList8x8[5][0], 25);
}

TEST(PpsTest, AReplacedSetKeepsOldListWordsButNotTheirFlag) {
  TestCore core;
  H264Pps pps = basePps();
  pps.pic_scaling_matrix_present_flag = 1;
  pps.scaling_list_flags_4x4[0] = kH264ScalingListPresent;
  for (int j = 0; j < 16; ++j) pps.ScalingList4x4[0][j] = 30;
  ASSERT_EQ(core.dispatch(ppsUnit(pps)), kH264NalParameterSet);
  ASSERT_EQ(core.dispatch(ppsUnit(basePps())), kH264NalParameterSet);
  EXPECT_EQ(core->pps[0].pic_scaling_matrix_present_flag, 0);
  EXPECT_EQ(core->pps[0].ScalingList4x4[0][3], 30);
}

}  // namespace
