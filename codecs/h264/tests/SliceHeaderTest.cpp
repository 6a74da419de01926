#include <gtest/gtest.h>

#include "TestCore.h"
#include "TestStreams.h"
#include "H264BitReader.h"

namespace {

class SliceHeaderTest : public ::testing::Test {
 protected:
  void load() {
    ASSERT_EQ(core.dispatch(spsUnit(sps)), kH264NalParameterSet);
    ASSERT_EQ(core.dispatch(ppsUnit(pps, sps.chroma_format_idc)), kH264NalParameterSet);
  }

  // Bits of the NAL header and the slice header of `h`.
  std::size_t headerBits(const H264SliceHeader& h, int typeOffset = 0) {
    BitWriter w;
    w.u(8, 0);
    writeSliceHeader(w, h, sps, pps, typeOffset);
    return w.bitCount();
  }

  // Loads the sets and dispatches the slice; true when accepted. The reader must then stand
  // just after the header.
  bool accepted(const H264SliceHeader& h) {
    load();
    H264NalResult result = core.dispatch(sliceUnit(h, sps, pps));
    if (result != kH264NalSliceNewPicture && result != kH264NalSliceSamePicture) return false;
    EXPECT_EQ(h264_bitreader_position(&core->reader), int32_t(headerBits(h)));
    return true;
  }

  // Both steps against the loaded sets without activation (for sets activation refuses).
  int32_t parseWithoutActivation(const H264SliceHeader& h) {
    load();
    core.setReader(sliceUnit(h, sps, pps));
    EXPECT_EQ(h264_parse_nal_header(core.get()), 1);
    core->activeSps = &core->sps[0];
    core->activePps = &core->pps[0];
    if (!h264_parse_slice_header(core.get(), 1)) return 0;
    return h264_parse_slice_header(core.get(), 0);
  }

  const H264SliceHeader& parsed() const { return core->sliceHeader; }

  TestCore core;
  H264Sps sps = baseSps();
  H264Pps pps = basePps();
};

TEST_F(SliceHeaderTest, CodedTypesFiveToNineAreStoredReduced) {
  load();
  H264SliceHeader h = baseSlice(kH264SliceI, true);
  BitWriter w;
  w.u(8, 0x65);
  writeSliceHeader(w, h, sps, pps, 5);
  ASSERT_EQ(core.dispatch(w.trailing().data()), kH264NalSliceNewPicture);
  EXPECT_EQ(parsed().slice_type, kH264SliceI);
  EXPECT_EQ(parsed().idr_pic_id, 0);
  EXPECT_EQ(parsed().header.nal_unit_type, 5);

  BitWriter bad;
  bad.u(8, 0x01).ue(0).ue(10).ue(0).u(8, 0xFF);
  EXPECT_EQ(core.dispatch(bad.trailing().data()), kH264NalDropped);
}

TEST_F(SliceHeaderTest, AnISliceKeepsThePpsReferenceCounts) {
  pps.num_ref_idx_l0_default_active_minus1 = 3;
  pps.num_ref_idx_l1_default_active_minus1 = 1;
  H264SliceHeader h = baseSlice(kH264SliceI);
  h.frame_num = 9;
  h.pic_order_cnt_lsb = 44;
  ASSERT_TRUE(accepted(h));
  EXPECT_EQ(parsed().num_ref_idx_l0_active_minus1, 3);
  EXPECT_EQ(parsed().num_ref_idx_l1_active_minus1, 1);
  EXPECT_EQ(parsed().frame_num, 9);
  EXPECT_EQ(parsed().pic_order_cnt_lsb, 44);
  EXPECT_EQ(parsed().idr_pic_id, -1);
  EXPECT_EQ(parsed().refPicListModification.ref_pic_list_modification_flag[0], 0);
}

TEST_F(SliceHeaderTest, AnSpSliceHasNoReferenceSyntaxButItsQsDelta) {
  H264SliceHeader h = baseSlice(kH264SliceSP);
  h.adaptive_ref_pic_marking_mode_flag = 0;
  h.slice_qp_delta = -4;
  h.sp_for_switch_flag = 1;
  h.slice_qs_delta = 3;
  h.disable_deblocking_filter_idc = 1;
  ASSERT_EQ(parseWithoutActivation(h), 1);
  EXPECT_EQ(parsed().slice_qp_delta, -4);
  EXPECT_EQ(parsed().sp_for_switch_flag, 1);
  EXPECT_EQ(parsed().slice_qs_delta, 3);
  EXPECT_EQ(parsed().disable_deblocking_filter_idc, 1);
  EXPECT_EQ(h264_bitreader_position(&core->reader), int32_t(headerBits(h)));
  // The decoder does not decode switching slices: activation refuses them with a status.
  EXPECT_EQ(core.dispatch(sliceUnit(h, sps, pps)), kH264NalDropped);
  EXPECT_EQ(core->activationStatus, kH264StatusSwitchingSlice);
}

TEST_F(SliceHeaderTest, AnOverriddenReferenceCountAbove31IsRefused) {
  H264SliceHeader h = baseSlice(kH264SliceP);
  h.num_ref_idx_active_override_flag = 1;
  h.num_ref_idx_l0_active_minus1 = 31;
  EXPECT_TRUE(accepted(h));
  h.num_ref_idx_l0_active_minus1 = 32;
  EXPECT_FALSE(accepted(h));
}

TEST_F(SliceHeaderTest, ListModificationTakesOneOperationMoreThanTheReferences) {
  H264SliceHeader h = baseSlice(kH264SliceP);
  H264RefPicListModification& m = h.refPicListModification;
  m.ref_pic_list_modification_flag[0] = 1;
  m.modification_of_pic_nums_idc[0][0] = 0;
  m.modificationValue[0][0] = 2;
  m.modification_of_pic_nums_idc[0][1] = 2;
  m.modificationValue[0][1] = 7;
  m.modification_of_pic_nums_idc[0][2] = 3;
  ASSERT_TRUE(accepted(h));
  EXPECT_EQ(parsed().refPicListModification.modificationValue[0][1], 7);
  EXPECT_EQ(parsed().refPicListModification.modification_of_pic_nums_idc[0][2], 3);
  m.modification_of_pic_nums_idc[0][2] = 1;
  m.modificationValue[0][2] = 0;
  m.modification_of_pic_nums_idc[0][3] = 3;
  EXPECT_FALSE(accepted(h));
}

TEST_F(SliceHeaderTest, AbsDiffPicNumRangesOverMaxPicNum) {
  H264SliceHeader h = baseSlice(kH264SliceP);
  H264RefPicListModification& m = h.refPicListModification;
  m.ref_pic_list_modification_flag[0] = 1;
  m.modification_of_pic_nums_idc[0][0] = 1;
  m.modification_of_pic_nums_idc[0][1] = 3;
  m.modificationValue[0][0] = 15;  // MaxPicNum 16 with log2_max_frame_num 4
  EXPECT_TRUE(accepted(h));
  m.modificationValue[0][0] = 16;
  EXPECT_FALSE(accepted(h));
  // In a field MaxPicNum doubles.
  sps.frame_mbs_only_flag = 0;
  h.field_pic_flag = 1;
  m.modificationValue[0][0] = 31;
  EXPECT_TRUE(accepted(h));
  m.modificationValue[0][0] = 32;
  EXPECT_FALSE(accepted(h));
  m.modification_of_pic_nums_idc[0][0] = 4;
  EXPECT_FALSE(accepted(h));
  m.modification_of_pic_nums_idc[0][0] = 259;  // not taken as its low byte, 3
  EXPECT_FALSE(accepted(h));
}

TEST_F(SliceHeaderTest, MonochromeWeightTablesCarryOnlyLuma) {
  sps.chroma_format_idc = 0;
  pps.weighted_pred_flag = 1;
  H264SliceHeader h = baseSlice(kH264SliceP);
  h.num_ref_idx_active_override_flag = 1;
  h.num_ref_idx_l0_active_minus1 = 1;
  H264PredWeightTable& w = h.predWeightTable;
  w.luma_log2_weight_denom = 3;
  w.luma_weight_flag[0][1] = 1;
  w.lumaWeight[0][1] = -7;
  w.lumaOffset[0][1] = 100;
  ASSERT_TRUE(accepted(h));
  const H264PredWeightTable& t = parsed().predWeightTable;
  EXPECT_EQ(t.chroma_log2_weight_denom, 5);
  EXPECT_EQ(t.lumaWeight[0][0], 8) << "an absent weight holds 2^denominator";
  EXPECT_EQ(t.lumaWeight[0][1], -7);
  EXPECT_EQ(t.lumaOffset[0][1], 100);
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(t.chromaWeight[0][r][0], 0);
    EXPECT_EQ(t.chromaWeight[0][r][1], 0);
  }
  w.lumaWeight[0][1] = 128;
  EXPECT_FALSE(accepted(h));
}

TEST_F(SliceHeaderTest, WeightTablesOfBothListsInExplicitBiPrediction) {
  pps.weighted_bipred_idc = 1;
  H264SliceHeader h = baseSlice(kH264SliceB);
  H264PredWeightTable& w = h.predWeightTable;
  w.luma_log2_weight_denom = 2;
  w.chroma_log2_weight_denom = 7;
  w.chroma_weight_flag[1][0] = 1;
  w.chromaWeight[1][0][1] = 33;
  w.chromaOffset[1][0][1] = -128;
  ASSERT_TRUE(accepted(h));
  const H264PredWeightTable& t = parsed().predWeightTable;
  EXPECT_EQ(t.chromaWeight[1][0][0], 0);
  EXPECT_EQ(t.chromaWeight[1][0][1], 33);
  EXPECT_EQ(t.chromaOffset[1][0][1], -128);
  EXPECT_EQ(t.chromaWeight[0][0][0], 128);
  w.chroma_log2_weight_denom = 8;
  EXPECT_FALSE(accepted(h));
}

TEST_F(SliceHeaderTest, OffsetsScaleWithTheBitDepth) {
  sps.bit_depth_luma_minus8 = 2;
  pps.weighted_pred_flag = 1;
  H264SliceHeader h = baseSlice(kH264SliceP);
  h.predWeightTable.luma_weight_flag[0][0] = 1;
  h.predWeightTable.lumaWeight[0][0] = 1;
  h.predWeightTable.lumaOffset[0][0] = -3;
  ASSERT_EQ(parseWithoutActivation(h), 1);
  EXPECT_EQ(parsed().predWeightTable.lumaOffset[0][0], -12);
}

TEST_F(SliceHeaderTest, SixtySevenMarkingOperationsNeedNoEnd) {
  H264SliceHeader h = baseSlice(kH264SliceP);
  h.adaptive_ref_pic_marking_mode_flag = 1;
  for (int i = 0; i < kH264MaxMmcoOps; ++i) {
    h.mmcoOps[i].memory_management_control_operation = 1 + i % 6;
    h.mmcoOps[i].difference_of_pic_nums_minus1 = i % 6 == 0 || i % 6 == 2 ? 40000 + i : 0;
    h.mmcoOps[i].longTermValue = i % 6 != 0 && i % 6 != 4 ? i : 0;
  }
  h.slice_qp_delta = 11;
  ASSERT_TRUE(accepted(h));
  EXPECT_EQ(parsed().mmcoOps[66].memory_management_control_operation, 1);
  EXPECT_EQ(parsed().mmcoOps[66].difference_of_pic_nums_minus1, 40066);
  EXPECT_EQ(parsed().mmcoOps[2].longTermValue, 2);
  EXPECT_EQ(parsed().slice_qp_delta, 11);
  h.mmcoOps[3].memory_management_control_operation = 7;
  EXPECT_FALSE(accepted(h));
}

TEST_F(SliceHeaderTest, DeblockingModesThreeToSixOnlyInScalableProfiles) {
  H264SliceHeader h = baseSlice(kH264SliceI);
  h.disable_deblocking_filter_idc = 1;
  ASSERT_TRUE(accepted(h));
  EXPECT_EQ(parsed().slice_alpha_c0_offset_div2, 0);
  h.disable_deblocking_filter_idc = 2;
  h.slice_alpha_c0_offset_div2 = -6;
  h.slice_beta_offset_div2 = 6;
  ASSERT_TRUE(accepted(h));
  EXPECT_EQ(parsed().slice_beta_offset_div2, 6);
  h.slice_beta_offset_div2 = 7;
  EXPECT_FALSE(accepted(h));
  h.slice_beta_offset_div2 = 0;
  // No deblocking mode exists for 3 to 6 in these profiles.
  for (int idc = 3; idc <= 6; ++idc) {
    h.disable_deblocking_filter_idc = idc;
    EXPECT_FALSE(accepted(h)) << idc;
  }
  sps.profile_idc = 86;  // Scalable High
  h.disable_deblocking_filter_idc = 5;
  h.slice_alpha_c0_offset_div2 = 2;
  ASSERT_TRUE(accepted(h));
  EXPECT_EQ(parsed().slice_alpha_c0_offset_div2, 2);
}

TEST_F(SliceHeaderTest, FirstMacroblockMustLieInThePicture) {
  // 4 x 3 macroblocks.
  H264SliceHeader h = baseSlice(kH264SliceI);
  h.first_mb_in_slice = 11;
  EXPECT_TRUE(accepted(h));
  h.first_mb_in_slice = 12;
  EXPECT_FALSE(accepted(h));
  // MBAFF: 4 x 4 macroblocks, first_mb_in_slice counts pairs.
  sps.frame_mbs_only_flag = 0;
  sps.mb_adaptive_frame_field_flag = 1;
  sps.pic_height_in_map_units_minus1 = 1;
  h.first_mb_in_slice = 7;
  EXPECT_TRUE(accepted(h));
  h.first_mb_in_slice = 8;
  EXPECT_FALSE(accepted(h));
  // A field of that frame has 8 macroblocks.
  h.field_pic_flag = 1;
  h.first_mb_in_slice = 7;
  EXPECT_TRUE(accepted(h));
  h.first_mb_in_slice = 8;
  EXPECT_FALSE(accepted(h));
}

struct CycleCase {
  int width, height;  // in macroblocks
  int rateMinus1;
  int bits;
};

class SliceGroupCycleTest : public SliceHeaderTest,
                            public ::testing::WithParamInterface<CycleCase> {};

TEST_P(SliceGroupCycleTest, ReadsCeilLog2OfTheCyclesPlusOneBits) {
  const CycleCase& c = GetParam();
  sps.pic_width_in_mbs_minus1 = c.width - 1;
  sps.pic_height_in_map_units_minus1 = c.height - 1;
  pps.num_slice_groups_minus1 = 1;
  pps.slice_group_map_type = 4;
  pps.slice_group_change_rate_minus1 = c.rateMinus1;
  load();
  // The header without slice groups, then slice_group_change_cycle in the case's width.
  H264Pps plain = pps;
  plain.num_slice_groups_minus1 = 0;
  BitWriter w;
  w.u(8, 0x21);
  writeSliceHeader(w, baseSlice(kH264SliceI), sps, plain);
  uint32_t cycle = (1u << c.bits) - 1;
  w.u(c.bits, cycle);
  std::size_t headerEnd = w.bitCount();
  ASSERT_EQ(core.dispatch(w.u(8, 0x5A).trailing().data()), kH264NalSliceNewPicture);
  EXPECT_EQ(parsed().slice_group_change_cycle, int32_t(cycle));
  EXPECT_EQ(h264_bitreader_position(&core->reader), int32_t(headerEnd));
}

INSTANTIATE_TEST_SUITE_P(Widths, SliceGroupCycleTest,
                         ::testing::Values(CycleCase{11, 9, 98, 1}, CycleCase{11, 9, 0, 7},
                                           CycleCase{22, 18, 3, 7}, CycleCase{22, 18, 2, 8}));

struct RefusalCase {
  const char* what;
  void (*change)(H264SliceHeader&, H264Pps&);
};

class SliceRefusalTest : public SliceHeaderTest,
                         public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SliceRefusalTest, RefusesOutOfRangeElements) {
  H264SliceHeader h = baseSlice(kH264SliceP, false);
  GetParam().change(h, pps);
  EXPECT_FALSE(accepted(h)) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Elements, SliceRefusalTest,
                         ::testing::Values(RefusalCase{"idr_pic_id 65536",
                                                       [](H264SliceHeader& h, H264Pps&) {
                                                         h = baseSlice(kH264SliceI, true);
                                                         h.idr_pic_id = 65536;
                                                       }},
                                           RefusalCase{"redundant_pic_cnt 128",
                                                       [](H264SliceHeader& h, H264Pps& p) {
                                                         p.redundant_pic_cnt_present_flag = 1;
                                                         h.redundant_pic_cnt = 128;
                                                       }},
                                           RefusalCase{"cabac_init_idc 3",
                                                       [](H264SliceHeader& h, H264Pps& p) {
                                                         p.entropy_coding_mode_flag = 1;
                                                         h.cabac_init_idc = 3;
                                                       }},
                                           RefusalCase{"alpha offset -7",
                                                       [](H264SliceHeader& h, H264Pps&) {
                                                         h.slice_alpha_c0_offset_div2 = -7;
                                                       }},
                                           RefusalCase{"pic_parameter_set_id 256",
                                                       [](H264SliceHeader& h, H264Pps&) {
                                                         h.pic_parameter_set_id = 256;
                                                       }}));

TEST_F(SliceHeaderTest, ASliceNeedsItsParameterSets) {
  load();
  H264SliceHeader h = baseSlice(kH264SliceI);
  h.pic_parameter_set_id = 4;
  EXPECT_EQ(core.dispatch(sliceUnit(h, sps, pps)), kH264NalDropped);
  EXPECT_EQ(core->activationStatus, kH264StatusNoPps);
  H264Pps other = basePps();
  other.pic_parameter_set_id = 4;
  other.seq_parameter_set_id = 9;
  ASSERT_EQ(core.dispatch(ppsUnit(other)), kH264NalParameterSet);
  EXPECT_EQ(core.dispatch(sliceUnit(h, sps, pps)), kH264NalDropped);
  EXPECT_EQ(core->activationStatus, kH264StatusNoSps);
}

TEST_F(SliceHeaderTest, ASecondStepWithFewerThanSixBitsIsRefused) {
  load();
  BitWriter w;
  w.u(8, 0x01).ue(0).ue(2).ue(0);
  core.setReader(w.trailing().data());
  ASSERT_EQ(h264_parse_nal_header(core.get()), 1);
  ASSERT_EQ(h264_parse_slice_header(core.get(), 1), 1);
  core->activeSps = &core->sps[0];
  core->activePps = &core->pps[0];
  EXPECT_EQ(h264_parse_slice_header(core.get(), 0), 0);
}

TEST(SliceHeaderUtilityTest, CeilLog2) {
  const int32_t cases[][2] = {{-5, 0}, {0, 0}, {1, 0},   {2, 1},      {3, 2},
                              {4, 2},  {5, 3}, {100, 7}, {65536, 16}, {65537, 17}};
  for (const auto& c : cases) EXPECT_EQ(h264_ceil_log2(c[0]), c[1]) << c[0];
}

}  // namespace
