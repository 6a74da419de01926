#include <gtest/gtest.h>

#include <cstring>

#include "TestCore.h"
#include "TestStreams.h"
#include "H264CoreSettings.h"

namespace {

struct Message {
  int type;
  std::vector<uint8_t> payload;
};

// An SEI NAL unit of the messages, each with its payloadType and payloadSize coded as
// 0xFF runs.
std::vector<uint8_t> seiUnit(const std::vector<Message>& messages) {
  std::vector<uint8_t> unit = {0x06};
  auto number = [&](int value) {
    for (; value >= 255; value -= 255) unit.push_back(0xFF);
    unit.push_back(uint8_t(value));
  };
  for (const Message& m : messages) {
    number(m.type);
    number(int(m.payload.size()));
    unit.insert(unit.end(), m.payload.begin(), m.payload.end());
  }
  unit.push_back(0x80);
  return unit;
}

class SeiTest : public ::testing::Test {
 protected:
  // An SPS with VUI: picture structure present and, optionally, NAL and VCL HRD parameters.
  void loadSps(bool nalHrd, bool vclHrd, int timeOffsetLength = 0, int cpbCount = 1,
               int delayLength = 23) {
    H264Sps sps = baseSps();
    sps.vui_parameters_present_flag = 1;
    sps.vui.pic_struct_present_flag = 1;
    for (auto [present, hrd] :
         {std::pair{nalHrd, &sps.vui.nal_hrd}, std::pair{vclHrd, &sps.vui.vcl_hrd}}) {
      if (!present) continue;
      hrd->cpb_cnt_minus1 = cpbCount - 1;
      hrd->initial_cpb_removal_delay_length_minus1 = delayLength;
      hrd->cpb_removal_delay_length_minus1 = 9;
      hrd->dpb_output_delay_length_minus1 = 4;
      hrd->time_offset_length = timeOffsetLength;
    }
    sps.vui.nal_hrd_parameters_present_flag = nalHrd;
    sps.vui.vcl_hrd_parameters_present_flag = vclHrd;
    ASSERT_EQ(core.dispatch(spsUnit(sps)), kH264NalParameterSet);
    core->activeSps = &core->sps[0];
  }

  H264NalResult send(const std::vector<Message>& messages) {
    return core.dispatch(seiUnit(messages));
  }

  TestCore core;
};

// One clock timestamp, not full: seconds only.
void clockTimestamp(BitWriter& w, int ctType, int nFrames, int seconds, int timeOffsetBits,
                    uint32_t timeOffset) {
  w.u(1, 1).u(2, ctType).u(1, 0).u(5, 0).u(1, 0).u(1, 0).u(1, 0).u(8, nFrames);
  w.u(1, 1).u(6, seconds).u(1, 0);
  w.u(timeOffsetBits, timeOffset);
}

TEST_F(SeiTest, OfThreeClockTimestampsTheLastRemains) {
  loadSps(true, false, 5);
  BitWriter w;
  w.u(10, 300).u(5, 17).u(4, 5);  // cpb_removal_delay, dpb_output_delay, pic_struct 5
  clockTimestamp(w, 0, 10, 1, 5, 1);
  clockTimestamp(w, 1, 20, 2, 5, 2);
  clockTimestamp(w, 2, 30, 3, 5, 0x1F);  // time_offset -1
  ASSERT_EQ(send({{1, w.trailing().data()}}), kH264NalSeiHandled);
  const H264SeiPicTiming& t = core->picTiming;
  EXPECT_EQ(core->picTimingPresent, 1);
  EXPECT_EQ(t.cpb_removal_delay, 300);
  EXPECT_EQ(t.dpb_output_delay, 17);
  EXPECT_EQ(t.pic_struct, 5);
  EXPECT_EQ(t.clock_timestamp_flag[2], 1);
  EXPECT_EQ(t.ct_type, 2);
  EXPECT_EQ(t.n_frames, 30);
  EXPECT_EQ(t.seconds_value, 3);
  EXPECT_EQ(t.time_offset, -1);
  EXPECT_EQ(core->events & kH264EventSei, kH264EventSei);
}

TEST_F(SeiTest, ReservedPictureStructuresReadNoTimestamp) {
  loadSps(false, false);
  BitWriter w;
  w.u(4, 12).u(12, 0xFFF);
  ASSERT_EQ(send({{1, w.data()}}), kH264NalSeiHandled);
  EXPECT_EQ(core->picTiming.pic_struct, 12);
  EXPECT_EQ(core->picTiming.clock_timestamp_flag[0], 0);
}

TEST_F(SeiTest, AFullTimestampLeavesThePresenceFlags) {
  loadSps(false, false);
  core->picTiming.seconds_flag = core->picTiming.minutes_flag = core->picTiming.hours_flag = 1;
  BitWriter w;
  // pic_struct 0; timestamp with full_timestamp_flag; seconds, minutes, hours; without HRD
  // time_offset_length is 24.
  w.u(4, 0).u(1, 1).u(2, 0).u(1, 0).u(5, 0).u(1, 1).u(1, 0).u(1, 0).u(8, 7);
  w.u(6, 59).u(6, 58).u(5, 23).u(24, 0xFFFFFE);
  ASSERT_EQ(send({{1, w.trailing().data()}}), kH264NalSeiHandled);
  const H264SeiPicTiming& t = core->picTiming;
  EXPECT_EQ(t.full_timestamp_flag, 1);
  EXPECT_EQ(t.seconds_value, 59);
  EXPECT_EQ(t.minutes_value, 58);
  EXPECT_EQ(t.hours_value, 23);
  EXPECT_EQ(t.seconds_flag, 1);
  EXPECT_EQ(t.hours_flag, 1);
  EXPECT_EQ(t.time_offset, -2) << "the inferred time_offset_length of 24 bits";
}

TEST_F(SeiTest, PictureTimingBeforeAnyActivationUsesTheLastSps) {
  loadSps(false, false);
  core->activeSps = nullptr;
  BitWriter w;
  w.u(4, 3).u(1, 0).u(1, 0);  // top-bottom, no timestamps
  ASSERT_EQ(send({{1, w.trailing().data()}}), kH264NalSeiHandled);
  EXPECT_EQ(core->picTiming.pic_struct, 3);
}

TEST_F(SeiTest, BufferingPeriodFillsEveryScheduleOfBothHrds) {
  loadSps(true, true, 0, 2, 23);  // 24-bit delays
  BitWriter w;
  w.ue(0);
  for (uint32_t v : {0xABCDEFu, 0x123456u, 0x000001u, 0xFFFFFFu, 0x7u, 0x8u, 0x9u, 0xAu})
    w.u(24, v);
  ASSERT_EQ(send({{0, w.trailing().data()}}), kH264NalSeiHandled);
  const H264SeiBufferingPeriod& bp = core->bufferingPeriod;
  EXPECT_EQ(core->bufferingPeriodPresent, 1);
  EXPECT_EQ(bp.nalInitialCpbRemovalDelay[0], 0xABCDEF);
  EXPECT_EQ(bp.nalInitialCpbRemovalDelayOffset[0], 0x123456);
  EXPECT_EQ(bp.nalInitialCpbRemovalDelay[1], 1);
  EXPECT_EQ(bp.nalInitialCpbRemovalDelayOffset[1], 0xFFFFFF);
  EXPECT_EQ(bp.vclInitialCpbRemovalDelay[0], 7);
  EXPECT_EQ(bp.vclInitialCpbRemovalDelayOffset[1], 0xA);
  EXPECT_EQ(core->activeSps, &core->sps[0]);
}

TEST_F(SeiTest, ABufferingPeriodReadsOnlyItsOwnPayload) {
  loadSps(true, false, 0, 1, 23);
  // payloadSize 1: the id alone; the HRD delays it announces are not in the payload, and the
  // 0xFF bytes of the next message must not be read as them.
  std::vector<uint8_t> filler(20, 0xFF);
  ASSERT_EQ(send({{0, {0x80}}, {5, filler}}), kH264NalSeiHandled);
  EXPECT_EQ(core->bufferingPeriod.nalInitialCpbRemovalDelay[0], 0);
  EXPECT_EQ(core->bufferingPeriod.nalInitialCpbRemovalDelayOffset[0], 0);
  ASSERT_EQ(core->seiPayloads.count, 2);
  EXPECT_EQ(core->seiPayloads.entries[1].payloadType, 5);
  EXPECT_EQ(core->seiPayloads.entries[1].length, 20);
}

TEST_F(SeiTest, ABufferingPeriodWithABadIdStoresNothing) {
  loadSps(true, false);
  core->bufferingPeriod.seq_parameter_set_id = 3;
  BitWriter w;
  w.ue(32);
  ASSERT_EQ(send({{0, w.trailing().data()}}), kH264NalSeiHandled);
  EXPECT_EQ(core->bufferingPeriodPresent, 0);
  EXPECT_EQ(core->bufferingPeriod.seq_parameter_set_id, 3);
}

TEST_F(SeiTest, RecoveryPoint) {
  BitWriter w;
  w.ue(3).u(1, 1).u(1, 0).u(2, 2);
  ASSERT_EQ(send({{6, w.trailing().data()}}), kH264NalSeiHandled);
  const H264SeiRecoveryPoint& rp = core->recoveryPoint;
  EXPECT_EQ(rp.present, 1);
  EXPECT_EQ(rp.recovery_frame_cnt, 3);
  EXPECT_EQ(rp.exact_match_flag, 1);
  EXPECT_EQ(rp.broken_link_flag, 0);
  EXPECT_EQ(rp.changing_slice_group_idc, 2);
}

TEST_F(SeiTest, UninterpretedTypesChangeNoRecord) {
  loadSps(true, true);
  H264SeiBufferingPeriod bp = core->bufferingPeriod;
  H264SeiPicTiming timing = core->picTiming;
  H264SeiRecoveryPoint rp = core->recoveryPoint;
  ASSERT_EQ(send({{5, std::vector<uint8_t>(16, 0x42)}, {7, {0x80, 0x01}}, {4, {0xB5, 0x00, 0x31}}}),
            kH264NalSeiHandled);
  EXPECT_EQ(std::memcmp(&bp, &core->bufferingPeriod, sizeof bp), 0);
  EXPECT_EQ(std::memcmp(&timing, &core->picTiming, sizeof timing), 0);
  EXPECT_EQ(std::memcmp(&rp, &core->recoveryPoint, sizeof rp), 0);
  EXPECT_EQ(core->bufferingPeriodPresent + core->picTimingPresent, 0);
  EXPECT_EQ(core->seiPayloads.count, 3);
}

TEST_F(SeiTest, TheWalkCodesTypesAndSizesAsByteSums) {
  std::vector<uint8_t> big(300);
  for (int i = 0; i < 300; ++i) big[i] = uint8_t(i);
  ASSERT_EQ(send({{260, {1, 2, 3}}, {5, big}}), kH264NalSeiHandled);
  ASSERT_EQ(core->seiPayloads.count, 2);
  const H264SeiPayloadEntry& a = core->seiPayloads.entries[0];
  EXPECT_EQ(a.payloadType, 260);
  EXPECT_EQ(a.length, 3);
  EXPECT_GE(a.capacity, 256);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.buffer) % 16, 0u);
  const H264SeiPayloadEntry& b = core->seiPayloads.entries[1];
  EXPECT_EQ(b.length, 300);
  EXPECT_EQ(std::vector<uint8_t>(b.buffer, b.buffer + 300), big);
  H264SeiPayloadView view;
  EXPECT_EQ(h264_core_get(core.get(), 18, &view), 1);
  EXPECT_EQ(view.count, 2);
  EXPECT_EQ(view.entries, core->seiPayloads.entries);
}

TEST_F(SeiTest, EmptyAndOversizedPayloadsAreNotStored) {
  // A zero-size payload is skipped; then a payload that claims more than is left is neither
  // stored nor read (its bytes are then read on as further messages).
  std::vector<uint8_t> unit = {0x06, 0x05, 0x00, 0x06, 0x40, 0x01, 0x02, 0x80};
  ASSERT_EQ(core.dispatch(unit), kH264NalSeiHandled);
  for (int i = 0; i < core->seiPayloads.count; ++i)
    EXPECT_NE(core->seiPayloads.entries[i].payloadType, 6);
  EXPECT_EQ(core->recoveryPoint.present, 0);
}

TEST_F(SeiTest, OnlyThirtyTwoPayloadsAreKeptButAllAreRead) {
  std::vector<Message> messages;
  for (int i = 0; i < 33; ++i) {
    BitWriter w;
    w.ue(i).u(4, 0);
    messages.push_back({6, w.trailing().data()});
  }
  ASSERT_EQ(send(messages), kH264NalSeiHandled);
  EXPECT_EQ(core->seiPayloads.count, 32);
  EXPECT_EQ(core->recoveryPoint.recovery_frame_cnt, 32);
  // The list's buffers are reused for the next picture's payloads.
  uint8_t* first = core->seiPayloads.entries[0].buffer;
  core->seiPayloads.count = 0;
  ASSERT_EQ(send({{5, {9, 9, 9}}}), kH264NalSeiHandled);
  EXPECT_EQ(core->seiPayloads.entries[0].buffer, first);
}

}  // namespace
