// SEI messages (ITU-T H.264 Annex D): buffering period, picture timing and recovery point are
// read into records of the core context; every payload, those included, also reaches
// consumers as a raw copy in the core context's payload list (H264NalDispatch.h).
#pragma once

#include <cstdint>

struct H264CoreContext;

enum : int32_t {
  kH264SeiBufferingPeriod = 0,
  kH264SeiPicTiming = 1,
  kH264SeiUserDataRegistered = 4,
  kH264SeiUserDataUnregistered = 5,
  kH264SeiRecoveryPoint = 6,
};

// Clause D.1.2. Fields a message does not carry keep their previous values.
struct H264SeiBufferingPeriod {
  int32_t seq_parameter_set_id;
  int32_t nalInitialCpbRemovalDelay[32];  // by SchedSelIdx
  int32_t nalInitialCpbRemovalDelayOffset[32];
  int32_t vclInitialCpbRemovalDelay[32];
  int32_t vclInitialCpbRemovalDelayOffset[32];
};
static_assert(sizeof(H264SeiBufferingPeriod) == 516, "the buffering-period record is 129 words");

// Clause D.1.3. The clock timestamp fields other than clock_timestamp_flag exist once: with
// two or three timestamps in a message, the last one read remains.
struct H264SeiPicTiming {
  int32_t cpb_removal_delay;
  int32_t dpb_output_delay;
  int32_t pic_struct;
  int32_t clock_timestamp_flag[3];
  int32_t ct_type;
  int32_t nuit_field_based_flag;
  int32_t counting_type;
  int32_t full_timestamp_flag;
  int32_t discontinuity_flag;
  int32_t cnt_dropped_flag;
  int32_t n_frames;
  int32_t seconds_flag;
  int32_t seconds_value;
  int32_t minutes_flag;
  int32_t minutes_value;
  int32_t hours_flag;
  int32_t hours_value;
  int32_t time_offset;
};
static_assert(sizeof(H264SeiPicTiming) == 80, "the picture-timing record is twenty words");

// Clause D.1.8.
struct H264SeiRecoveryPoint {
  int32_t present;
  int32_t recovery_frame_cnt;
  int32_t exact_match_flag;
  int32_t broken_link_flag;
  int32_t changing_slice_group_idc;
};

// Interprets one message; always 1 (a malformed payload never fails its NAL unit). Each
// payload is read through a reader bounded to its payloadSize bytes: a payload shorter than
// its syntax reads zero bits, never the bytes that follow it.
int32_t h264_parse_sei_message(H264CoreContext* core, const uint8_t* payload, int32_t payloadType,
                               int32_t payloadSize);
// 1 when read, 0 when seq_parameter_set_id is above 31 (nothing stored then).
int32_t h264_sei_buffering_period(int32_t payloadSize, const uint8_t* payload,
                                  H264CoreContext* core);
void h264_sei_pic_timing(int32_t payloadSize, const uint8_t* payload, H264CoreContext* core);
int32_t h264_sei_recovery_point(int32_t payloadSize, const uint8_t* payload, H264CoreContext* core);

// NumClockTS of a pic_struct value (Table D-1); 0 for the reserved values 9 to 15.
int32_t h264_num_clock_ts(int32_t picStruct);
