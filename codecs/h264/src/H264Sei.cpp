#include "H264Sei.h"

#include "H264BitReader.h"
#include "H264CoreContext.h"
#include "H264Sps.h"

namespace {

// The initial delays of one HRD at every SchedSelIdx.
void readInitialDelays(H264BitReader* r, const H264Hrd* hrd, int32_t* delays, int32_t* offsets) {
  int bits = hrd->initial_cpb_removal_delay_length_minus1 + 1;
  for (int i = 0; i <= hrd->cpb_cnt_minus1; ++i) {
    delays[i] = int32_t(h264_read_bits_long(r, bits));
    offsets[i] = int32_t(h264_read_bits_long(r, bits));
  }
}

// i(n): n bits as a two's-complement number.
int32_t readSigned(H264BitReader* r, int bits) {
  uint32_t value = h264_read_bits_long(r, bits);
  if (bits < 32 && (value >> (bits - 1)) & 1) value |= ~0u << bits;
  return int32_t(value);
}

}  // namespace

int32_t h264_num_clock_ts(int32_t picStruct) {
  // Table D-1: frame, top field, bottom field; top-bottom, bottom-top; top-bottom-top,
  // bottom-top-bottom; frame doubling; frame tripling.
  static const int8_t kNumClockTs[16] = {1, 1, 1, 2, 2, 3, 3, 2, 3, 0, 0, 0, 0, 0, 0, 0};
  return picStruct >= 0 && picStruct < 16 ? kNumClockTs[picStruct] : 0;
}

int32_t h264_sei_buffering_period(int32_t payloadSize, const uint8_t* payload,
                                  H264CoreContext* core) {
  H264BitReader reader;
  h264_bitreader_init(&reader, payload, payloadSize);
  int32_t id = h264_read_ue(&reader);
  if (uint32_t(id) > 31) return 0;
  H264SeiBufferingPeriod* bp = &core->bufferingPeriod;
  bp->seq_parameter_set_id = id;
  core->bufferingPeriodPresent = 1;
  const H264Sps* sps = &core->sps[id];
  if (sps->slot_index < 0 || !sps->vui_parameters_present_flag) return 1;
  if (sps->vui.nal_hrd_parameters_present_flag) {
    readInitialDelays(&reader, &sps->vui.nal_hrd, bp->nalInitialCpbRemovalDelay,
                      bp->nalInitialCpbRemovalDelayOffset);
  }
  if (sps->vui.vcl_hrd_parameters_present_flag) {
    readInitialDelays(&reader, &sps->vui.vcl_hrd, bp->vclInitialCpbRemovalDelay,
                      bp->vclInitialCpbRemovalDelayOffset);
  }
  return 1;
}

void h264_sei_pic_timing(int32_t payloadSize, const uint8_t* payload, H264CoreContext* core) {
  core->picTimingPresent = 1;
  // Read with the active SPS; before the first slice of a stream has activated one (and no
  // buffering period named one), with the SPS received last, which is the one the access
  // unit's slices normally activate.
  const H264Sps* sps = core->activeSps;
  if (!sps && core->lastSps && core->lastSps->slot_index >= 0) sps = core->lastSps;
  if (!sps || !sps->vui_parameters_present_flag) return;
  const H264Vui* vui = &sps->vui;
  const H264Hrd* hrd = vui->nal_hrd_parameters_present_flag   ? &vui->nal_hrd
                       : vui->vcl_hrd_parameters_present_flag ? &vui->vcl_hrd
                                                              : nullptr;
  H264BitReader reader;
  H264BitReader* r = &reader;
  h264_bitreader_init(r, payload, payloadSize);
  H264SeiPicTiming* t = &core->picTiming;
  if (hrd) {
    t->cpb_removal_delay =
        int32_t(h264_read_bits_long(r, hrd->cpb_removal_delay_length_minus1 + 1));
    t->dpb_output_delay = int32_t(h264_read_bits_long(r, hrd->dpb_output_delay_length_minus1 + 1));
  }
  if (!vui->pic_struct_present_flag) return;
  t->pic_struct = int32_t(h264_read_bits(r, 4));
  // Without HRD parameters time_offset_length takes its inferred value 24 (clause E.2.2),
  // which the VUI parser stores in both absent HRD records.
  int timeOffsetLength = hrd ? hrd->time_offset_length : vui->nal_hrd.time_offset_length;
  for (int i = 0; i < h264_num_clock_ts(t->pic_struct); ++i) {
    t->clock_timestamp_flag[i] = int32_t(h264_read_bit(r));
    if (!t->clock_timestamp_flag[i]) continue;
    t->ct_type = int32_t(h264_read_bits(r, 2));
    t->nuit_field_based_flag = int32_t(h264_read_bit(r));
    t->counting_type = int32_t(h264_read_bits(r, 5));
    t->full_timestamp_flag = int32_t(h264_read_bit(r));
    t->discontinuity_flag = int32_t(h264_read_bit(r));
    t->cnt_dropped_flag = int32_t(h264_read_bit(r));
    t->n_frames = int32_t(h264_read_bits(r, 8));
    if (t->full_timestamp_flag) {
      t->seconds_value = int32_t(h264_read_bits(r, 6));
      t->minutes_value = int32_t(h264_read_bits(r, 6));
      t->hours_value = int32_t(h264_read_bits(r, 5));
    } else {
      t->seconds_flag = int32_t(h264_read_bit(r));
      if (t->seconds_flag) {
        t->seconds_value = int32_t(h264_read_bits(r, 6));
        t->minutes_flag = int32_t(h264_read_bit(r));
        if (t->minutes_flag) {
          t->minutes_value = int32_t(h264_read_bits(r, 6));
          t->hours_flag = int32_t(h264_read_bit(r));
          if (t->hours_flag) t->hours_value = int32_t(h264_read_bits(r, 5));
        }
      }
    }
    t->time_offset = timeOffsetLength > 0 ? readSigned(r, timeOffsetLength) : 0;
  }
}

int32_t h264_sei_recovery_point(int32_t payloadSize, const uint8_t* payload,
                                H264CoreContext* core) {
  H264BitReader reader;
  h264_bitreader_init(&reader, payload, payloadSize);
  H264SeiRecoveryPoint* rp = &core->recoveryPoint;
  rp->recovery_frame_cnt = h264_read_ue(&reader);
  rp->exact_match_flag = int32_t(h264_read_bit(&reader));
  rp->broken_link_flag = int32_t(h264_read_bit(&reader));
  rp->changing_slice_group_idc = int32_t(h264_read_bits(&reader, 2));
  rp->present = 1;
  return 1;
}

int32_t h264_parse_sei_message(H264CoreContext* core, const uint8_t* payload, int32_t payloadType,
                               int32_t payloadSize) {
  switch (payloadType) {
    case kH264SeiBufferingPeriod: h264_sei_buffering_period(payloadSize, payload, core); break;
    case kH264SeiPicTiming: h264_sei_pic_timing(payloadSize, payload, core); break;
    case kH264SeiRecoveryPoint: h264_sei_recovery_point(payloadSize, payload, core); break;
    default:  // user data (4, 5) and every other type: only the payload copy carries them
      break;
  }
  return 1;
}
