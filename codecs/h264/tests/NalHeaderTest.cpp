#include <gtest/gtest.h>

#include "TestCore.h"
#include "codectest/BitWriter.h"

namespace {

using codectest::BitWriter;

struct HeaderCase {
  std::vector<uint8_t> unit;
  int32_t accepted;
  int32_t refIdc, type, idrFlag;
};

class NalHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(NalHeaderTest, ReadsTheHeaderOrRefusesAShortUnit) {
  const HeaderCase& c = GetParam();
  TestCore core;
  core.setReader(c.unit);
  ASSERT_EQ(h264_parse_nal_header(core.get()), c.accepted);
  if (!c.accepted) return;
  EXPECT_EQ(core->nalHeader.nal_ref_idc, c.refIdc);
  EXPECT_EQ(core->nalHeader.nal_unit_type, c.type);
  EXPECT_EQ(core->nalHeader.idr_flag, c.idrFlag);
}

INSTANTIATE_TEST_SUITE_P(
    Units, NalHeaderTest,
    ::testing::Values(HeaderCase{{0x67, 0x42}, 1, 3, 7, 0}, HeaderCase{{0x65, 0x88}, 1, 3, 5, 1},
                      HeaderCase{{0x01, 0x9A}, 1, 0, 1, 0},
                      HeaderCase{{0x00, 0x00, 0x00}, 0, 0, 0, 0},  // all zero: no bits
                      HeaderCase{{}, 0, 0, 0, 0},
                      HeaderCase{{0xE6, 0x01}, 1, 3, 6, 0},  // forbidden_zero_bit set: still read
                      HeaderCase{
                          {0x74, 0x81, 0x80}, 0, 0, 0, 0}));  // type 20, two bytes of extension

TEST(NalHeaderTest, OtherTypesKeepTheExtensionOfTheLastPrefixUnit) {
  TestCore core;
  // Type 14: svc_extension_flag 1, idr_flag 0, priority_id 21, no_inter_layer_pred_flag 0,
  // dependency_id 5, quality_id 9, temporal_id 3, use_ref_base_pic 1, discardable 1,
  // output 0, reserved_three_2bits 3.
  BitWriter w;
  w.u(8, 0x6E).u(1, 1).u(1, 0).u(6, 21).u(1, 0).u(3, 5).u(4, 9).u(3, 3).u(1, 1).u(1, 1).u(1, 0).u(
      2, 3);
  core.setReader(w.u(8, 0x80).data());
  ASSERT_EQ(h264_parse_nal_header(core.get()), 1);
  EXPECT_EQ(core->nalHeader.priority_id, 21);
  EXPECT_EQ(core->nalHeader.use_ref_base_pic_flag, 1);
  EXPECT_EQ(core->nalHeader.output_flag, 0);

  core.setReader({0x65, 0x88});
  ASSERT_EQ(h264_parse_nal_header(core.get()), 1);
  const H264NalHeader& h = core->nalHeader;
  EXPECT_EQ(h.priority_id, 21);
  EXPECT_EQ(h.dependency_id, 5);
  EXPECT_EQ(h.quality_id, 9);
  EXPECT_EQ(h.temporal_id, 3);
  EXPECT_EQ(h.svc_extension_flag, 1);
  EXPECT_EQ(h.reserved_three_2bits, 3);
  EXPECT_EQ(h.idr_flag, 1);
  EXPECT_EQ(h.no_inter_layer_pred_flag, 1);
  EXPECT_EQ(h.use_ref_base_pic_flag, 0);
  EXPECT_EQ(h.discardable_flag, 0);
  EXPECT_EQ(h.output_flag, 1);
}

}  // namespace
