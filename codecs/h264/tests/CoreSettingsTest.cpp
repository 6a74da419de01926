#include <gtest/gtest.h>

#include <cstring>

#include "TestCore.h"
#include "TestStreams.h"
#include "H264Activation.h"
#include "H264CoreSettings.h"
#include "H264Splitter.h"

namespace {

TEST(CoreContextTest, ANewCoreHasEverySlotEmptyAndDestroyFreesAll) {
  TspAllocationProbe counting;
  {
    TestCore core;
    for (int i = 0; i < kH264SpsSlots; ++i) EXPECT_EQ(core->sps[i].slot_index, -1);
    for (int i = 0; i < kH264PpsSlots; ++i) EXPECT_EQ(core->pps[i].pic_parameter_set_id, -1);
    EXPECT_EQ(core->sliceHeader.pic_parameter_set_id, -1);
    EXPECT_EQ(core->currentBuffer, &core->buffers[0]);
    EXPECT_EQ(core->buffers[20].index, 20);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(core.get()) % 16, 0u);
    // Slice-group maps in the first and the last slot, a buffer, an SEI payload copy.
    H264Pps pps = basePps();
    uint8_t map[12] = {};
    pps.num_slice_groups_minus1 = 1;
    pps.slice_group_map_type = 6;
    pps.pic_size_in_map_units_minus1 = 11;
    pps.slice_group_id = map;
    ASSERT_EQ(core.dispatch(ppsUnit(pps)), kH264NalParameterSet);
    pps.pic_parameter_set_id = 255;
    ASSERT_EQ(core.dispatch(ppsUnit(pps)), kH264NalParameterSet);
    ASSERT_EQ(core.dispatch({0x06, 0x05, 0x02, 0x10, 0x20, 0x80}), kH264NalSeiHandled);
    uint32_t consumed;
    const uint8_t bytes[] = {0, 0, 1, 9};
    h264_split_annexb(core.get(), bytes, 4, &consumed);
  }
  EXPECT_EQ(counting.allocations(), 5);
  EXPECT_EQ(counting.frees(), counting.allocations());
}

TEST(CoreContextTest, CreationFailsCleanlyWithoutMemory) {
  TspAllocationProbe none(0);
  EXPECT_EQ(h264_core_create(), nullptr);
  H264CoreContext* core = nullptr;
  h264_core_destroy(&core);
}

struct SetCase {
  int32_t type;
  int32_t value;
  int32_t H264CoreSettings::*field;
  int32_t stored;
};

class CoreSetTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(CoreSetTest, StoresCappedValues) {
  TestCore core;
  const SetCase& c = GetParam();
  EXPECT_EQ(h264_core_set(core.get(), c.type, &c.value, 4), 1);
  EXPECT_EQ(core->settings.*c.field, c.stored);
}

INSTANTIATE_TEST_SUITE_P(Types, CoreSetTest,
                         ::testing::Values(SetCase{5, 1, &H264CoreSettings::multithreaded, 1},
                                           SetCase{6, int32_t(0xFFFFFFFF),
                                                   &H264CoreSettings::jobSlots, 16},
                                           SetCase{6, 9, &H264CoreSettings::jobSlots, 9},
                                           SetCase{7, 1, &H264CoreSettings::pictureMemory, 1},
                                           SetCase{9, 2, &H264CoreSettings::deblockingMode, 2},
                                           SetCase{10, 4, &H264CoreSettings::skipMode, 4},
                                           SetCase{11, 1, &H264CoreSettings::eightBitPlanes, 1},
                                           SetCase{12, 1, &H264CoreSettings::outputImmediately, 1},
                                           SetCase{14, 1, &H264CoreSettings::setting14, 1},
                                           SetCase{15, 100, &H264CoreSettings::minFrameStores, 64},
                                           SetCase{16, 3, &H264CoreSettings::decodeMode, 2},
                                           SetCase{16, -1, &H264CoreSettings::decodeMode, 2},
                                           SetCase{17, 77, &H264CoreSettings::setting17, 77}));

TEST(CoreSettingsTest, UnknownTypesChangeNothing) {
  TestCore core;
  int32_t one = 1;
  for (int32_t type : {0, 1, 4, 18, 21, 99, -1})
    EXPECT_EQ(h264_core_set(core.get(), type, &one, 4), 0) << type;
  for (int32_t type : {13, 19, 20}) EXPECT_EQ(h264_core_set(core.get(), type, &one, 4), 1) << type;
  int32_t out = 0;
  for (int32_t type : {4, 5, 6, 8, 9, 11, 12, 16, 17, 19, 20, 99})
    EXPECT_EQ(h264_core_get(core.get(), type, &out), 0) << type;
}

TEST(CoreSettingsTest, CallerDataIsCutTo256BytesAndGoesToTheAreaOfItsUnit) {
  TestCore core;
  std::vector<uint8_t> data(300);
  for (int i = 0; i < 300; ++i) data[i] = uint8_t(i);
  H264CallerData caller{data.data(), 300};
  ASSERT_EQ(h264_core_set(core.get(), 8, &caller, sizeof caller), 1);
  EXPECT_EQ(core->callerDataA.length, 256);
  EXPECT_EQ(core->callerDataA.data[255], 255);
  // While a unit is being collected the data belongs to the picture after it.
  uint32_t consumed;
  const uint8_t bytes[] = {0, 0, 1, 0x09, 0x10};
  h264_split_annexb(core.get(), bytes, 3, &consumed);
  h264_split_annexb(core.get(), bytes + 3, 2, &consumed);
  caller.length = 3;
  ASSERT_EQ(h264_core_set(core.get(), 8, &caller, sizeof caller), 1);
  EXPECT_EQ(core->callerDataB.length, 3);
  EXPECT_EQ(core->callerDataA.length, 256);
}

TEST(CoreSettingsTest, QueriesHandOutTheCurrentRecords) {
  TestCore core;
  const void* pointer = nullptr;
  EXPECT_EQ(h264_core_get(core.get(), 1, &pointer), 0) << "no SPS yet";
  EXPECT_EQ(h264_core_get(core.get(), 2, &pointer), 0);
  int32_t value = -1;
  EXPECT_EQ(h264_core_get(core.get(), 15, &value), 0);
  H264Sps sps = baseSps();
  sps.seq_parameter_set_id = 3;
  ASSERT_EQ(core.dispatch(spsUnit(sps)), kH264NalParameterSet);
  ASSERT_EQ(core.dispatch(ppsUnit(basePps())), kH264NalParameterSet);
  EXPECT_EQ(h264_core_get(core.get(), 0, &pointer), 1);
  EXPECT_EQ(pointer, &core->nalHeader);
  EXPECT_EQ(h264_core_get(core.get(), 1, &pointer), 1);
  EXPECT_EQ(pointer, &core->sps[3]);
  EXPECT_EQ(h264_core_get(core.get(), 2, &pointer), 1);
  EXPECT_EQ(pointer, &core->pps[0]);
  EXPECT_EQ(h264_core_get(core.get(), 3, &pointer), 1);
  EXPECT_EQ(pointer, &core->sliceHeader);
  EXPECT_EQ(h264_core_get(core.get(), 15, &value), 1);
  EXPECT_EQ(value, h264_dpb_size(&core->sps[3]) + 1);
  int32_t one = 1;
  h264_core_set(core.get(), 10, &one, 4);
  EXPECT_EQ(h264_core_get(core.get(), 10, &value), 1);
  EXPECT_EQ(value, 1);
  H264SeiPayloadView view{reinterpret_cast<H264SeiPayloadEntry*>(1), 7};
  EXPECT_EQ(h264_core_get(core.get(), 18, &view), 0) << "no payloads";
  EXPECT_EQ(view.count, 0);
  EXPECT_EQ(h264_core_get(core.get(), 13, &value), 1);
  EXPECT_EQ(h264_core_get(core.get(), int32_t(H264GetType::kActivationStatus), &value), 1);
  EXPECT_EQ(value, kH264StatusOk);
}

struct DpbCase {
  const char* what;
  int32_t profile, constraint3, level, widthMbs, heightMbs, refs, maxDecFrameBuffering;
  int32_t frames;
};

class DpbSizeTest : public ::testing::TestWithParam<DpbCase> {};

TEST_P(DpbSizeTest, FollowsTheLevelAndTheVui) {
  const DpbCase& c = GetParam();
  H264Sps sps = baseSps();
  sps.profile_idc = c.profile;
  sps.constraint_set3_flag = c.constraint3;
  sps.level_idc = c.level;
  sps.pic_width_in_mbs_minus1 = c.widthMbs - 1;
  sps.pic_height_in_map_units_minus1 = c.heightMbs - 1;
  sps.max_num_ref_frames = c.refs;
  if (c.maxDecFrameBuffering >= 0) {
    sps.vui_parameters_present_flag = 1;
    sps.vui.bitstream_restriction_flag = 1;
    sps.vui.max_dec_frame_buffering = c.maxDecFrameBuffering;
  }
  EXPECT_EQ(h264_dpb_size(&sps), c.frames) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, DpbSizeTest,
    ::testing::Values(DpbCase{"level 3 SD", 100, 0, 30, 45, 36, 1, -1, 5},   // 8100 / 1620
                      DpbCase{"level 4 HD", 100, 0, 40, 120, 68, 1, -1, 4},  // 32768 / 8160
                      DpbCase{"level 1b as 9 takes 5.1", 66, 0, 9, 11, 9, 1, -1, 16},
                      DpbCase{"level 1", 66, 0, 10, 11, 9, 1, -1, 4},
                      DpbCase{"at least one frame", 100, 0, 10, 120, 68, 0, -1, 1},
                      DpbCase{"at least the references", 100, 0, 40, 120, 68, 9, -1, 9},
                      DpbCase{"the VUI's buffering", 100, 0, 40, 120, 68, 1, 2, 2},
                      DpbCase{"intra profile", 110, 1, 40, 120, 68, 0, -1, 0},
                      DpbCase{"intra profile with references", 110, 1, 40, 120, 68, 3, -1, 3}));

TEST(ActivationTest, StatusTextsAreSentences) {
  for (int status = kH264StatusOk; status <= kH264StatusPictureTooLarge; ++status) {
    EXPECT_GT(std::strlen(h264_status_text(H264Status(status))), 10u);
  }
}

struct SupportCase {
  const char* what;
  void (*change)(H264Sps&);
  H264Status status;
};

class SupportTest : public ::testing::TestWithParam<SupportCase> {};

TEST_P(SupportTest, RefusesWhatWouldDecodeWrong) {
  H264Sps sps = baseSps();
  GetParam().change(sps);
  EXPECT_EQ(h264_check_support(&sps, kH264SliceP), GetParam().status) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, SupportTest,
    ::testing::Values(
        SupportCase{"4:2:0", [](H264Sps&) {}, kH264StatusOk},
        SupportCase{"4:0:0", [](H264Sps& s) { s.chroma_format_idc = 0; }, kH264StatusOk},
        SupportCase{"4:0:0 stating a chroma depth",
                    [](H264Sps& s) {
                      s.chroma_format_idc = 0;
                      s.bit_depth_chroma_minus8 = 2;
                    },
                    kH264StatusOk},
        SupportCase{"4:2:2", [](H264Sps& s) { s.chroma_format_idc = 2; }, kH264StatusChroma422},
        SupportCase{"4:4:4", [](H264Sps& s) { s.chroma_format_idc = 3; }, kH264StatusChroma444},
        SupportCase{"10-bit luma", [](H264Sps& s) { s.bit_depth_luma_minus8 = 2; },
                    kH264StatusHighBitDepth},
        SupportCase{"9-bit chroma", [](H264Sps& s) { s.bit_depth_chroma_minus8 = 1; },
                    kH264StatusHighBitDepth},
        SupportCase{"4096 x 2304",
                    [](H264Sps& s) {
                      s.pic_width_in_mbs_minus1 = 255;
                      s.pic_height_in_map_units_minus1 = 143;
                    },
                    kH264StatusOk},
        SupportCase{"4112 wide", [](H264Sps& s) { s.pic_width_in_mbs_minus1 = 256; },
                    kH264StatusPictureTooLarge},
        SupportCase{"2304 x 4096 (upright)",
                    [](H264Sps& s) {
                      s.pic_width_in_mbs_minus1 = 143;
                      s.pic_height_in_map_units_minus1 = 255;
                    },
                    kH264StatusOk},
        SupportCase{"4096 high in field pairs",
                    [](H264Sps& s) {
                      s.frame_mbs_only_flag = 0;
                      s.pic_height_in_map_units_minus1 = 127;
                    },
                    kH264StatusOk},
        SupportCase{"4112 high", [](H264Sps& s) { s.pic_height_in_map_units_minus1 = 256; },
                    kH264StatusPictureTooLarge},
        SupportCase{"4128 high in field pairs",
                    [](H264Sps& s) {
                      s.frame_mbs_only_flag = 0;
                      s.pic_height_in_map_units_minus1 = 128;
                    },
                    kH264StatusPictureTooLarge},
        SupportCase{"more macroblocks than the maps hold",
                    [](H264Sps& s) {
                      s.pic_width_in_mbs_minus1 = 255;
                      s.pic_height_in_map_units_minus1 = 144;
                    },
                    kH264StatusPictureTooLarge},
        SupportCase{"the largest coded size",
                    [](H264Sps& s) {
                      s.pic_width_in_mbs_minus1 = s.pic_height_in_map_units_minus1 = 65536;
                      s.frame_mbs_only_flag = 0;
                    },
                    kH264StatusPictureTooLarge}));

TEST(ActivationTest, SwitchingSlicesAreRefused) {
  H264Sps sps = baseSps();
  EXPECT_EQ(h264_check_support(&sps, kH264SliceSP), kH264StatusSwitchingSlice);
  EXPECT_EQ(h264_check_support(&sps, kH264SliceSI), kH264StatusSwitchingSlice);
  EXPECT_EQ(h264_check_support(&sps, kH264SliceB), kH264StatusOk);
}

}  // namespace
