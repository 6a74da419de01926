#include "H264Sps.h"

#include <cstring>

#include "H264BitReader.h"
#include "H264CoreContext.h"
#include "H264ParseHelpers.h"

using h264_detail::inRange;
using h264_detail::readScalingLists;

namespace {

// The crop offsets must leave a picture: offsets that would remove the whole width (or
// height) are dropped, both of the pair.
void checkCrop(H264Sps* sps) {
  uint64_t unitX = sps->chroma_format_idc < 3 ? 2 : 1;
  uint64_t width = 16 * uint64_t(sps->pic_width_in_mbs_minus1 + 1);
  uint64_t left = uint32_t(sps->frame_crop_left_offset);
  uint64_t right = uint32_t(sps->frame_crop_right_offset);
  if (left * unitX >= width || right * unitX >= width || (left + right) * unitX >= width) {
    sps->frame_crop_left_offset = 0;
    sps->frame_crop_right_offset = 0;
  }
  uint64_t fieldFactor = 2 - sps->frame_mbs_only_flag;
  uint64_t unitY = (sps->chroma_format_idc < 2 ? 2 : 1) * fieldFactor;
  uint64_t height = 16 * uint64_t(sps->pic_height_in_map_units_minus1 + 1) * fieldFactor;
  uint64_t top = uint32_t(sps->frame_crop_top_offset);
  uint64_t bottom = uint32_t(sps->frame_crop_bottom_offset);
  if (top * unitY >= height || bottom * unitY >= height || (top + bottom) * unitY >= height) {
    sps->frame_crop_top_offset = 0;
    sps->frame_crop_bottom_offset = 0;
  }
}

// Length fields of an absent HRD (clause E.2.2): those of the other HRD, else 23, 23, 23, 24.
void defaultHrdLengths(H264Hrd* absent, const H264Hrd* other, bool otherPresent) {
  if (otherPresent) {
    absent->initial_cpb_removal_delay_length_minus1 =
        other->initial_cpb_removal_delay_length_minus1;
    absent->cpb_removal_delay_length_minus1 = other->cpb_removal_delay_length_minus1;
    absent->dpb_output_delay_length_minus1 = other->dpb_output_delay_length_minus1;
    absent->time_offset_length = other->time_offset_length;
  } else {
    absent->initial_cpb_removal_delay_length_minus1 = 23;
    absent->cpb_removal_delay_length_minus1 = 23;
    absent->dpb_output_delay_length_minus1 = 23;
    absent->time_offset_length = 24;
  }
}

}  // namespace

int32_t h264_parse_scaling_list(H264BitReader* r, int32_t* list, int size) {
  int32_t last = 8;
  int32_t next = 8;
  int32_t useDefault = 1;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      int32_t delta = h264_read_se(r);
      // delta_scale lies in -128..127; outside it the sum would leave 0..255 (or overflow).
      if (!inRange(delta, -128, 127)) return -1;
      next = (last + delta + 256) % 256;
      useDefault = j == 0 && next == 0;
    }
    list[j] = next != 0 ? next : last;
    last = list[j];
  }
  return useDefault;
}

int32_t h264_parse_hrd(H264BitReader* r, H264Hrd* hrd) {
  hrd->cpb_cnt_minus1 = h264_read_ue(r);
  if (!inRange(hrd->cpb_cnt_minus1, 0, kH264MaxCpbCount - 1)) return 0;
  hrd->bit_rate_scale = int32_t(h264_read_bits(r, 4));
  hrd->cpb_size_scale = int32_t(h264_read_bits(r, 4));
  for (int i = 0; i <= hrd->cpb_cnt_minus1; ++i) {
    hrd->bit_rate_value_minus1[i] = h264_read_ue(r);
    hrd->cpb_size_value_minus1[i] = h264_read_ue(r);
    hrd->cbr_flag[i] = int32_t(h264_read_bit(r));
  }
  hrd->initial_cpb_removal_delay_length_minus1 = int32_t(h264_read_bits(r, 5));
  hrd->cpb_removal_delay_length_minus1 = int32_t(h264_read_bits(r, 5));
  hrd->dpb_output_delay_length_minus1 = int32_t(h264_read_bits(r, 5));
  hrd->time_offset_length = int32_t(h264_read_bits(r, 5));
  return 1;
}

int32_t h264_parse_vui(H264BitReader* r, H264Vui* vui) {
  std::memset(vui, 0, sizeof *vui);
  vui->aspect_ratio_info_present_flag = int32_t(h264_read_bit(r));
  if (vui->aspect_ratio_info_present_flag) {
    vui->aspect_ratio_idc = int32_t(h264_read_bits(r, 8));
    if (vui->aspect_ratio_idc == 255) {  // Extended_SAR
      vui->sar_width = int32_t(h264_read_bits(r, 16));
      vui->sar_height = int32_t(h264_read_bits(r, 16));
    }
  }
  vui->overscan_info_present_flag = int32_t(h264_read_bit(r));
  if (vui->overscan_info_present_flag) vui->overscan_appropriate_flag = int32_t(h264_read_bit(r));
  vui->video_signal_type_present_flag = int32_t(h264_read_bit(r));
  if (vui->video_signal_type_present_flag) {
    vui->video_format = int32_t(h264_read_bits(r, 3));
    vui->video_full_range_flag = int32_t(h264_read_bit(r));
    vui->colour_description_present_flag = int32_t(h264_read_bit(r));
    if (vui->colour_description_present_flag) {
      if (h264_bitreader_bits_left(r) < 24) return 0;
      vui->colour_primaries = int32_t(h264_read_bits(r, 8));
      vui->transfer_characteristics = int32_t(h264_read_bits(r, 8));
      vui->matrix_coefficients = int32_t(h264_read_bits(r, 8));
    }
  }
  vui->chroma_loc_info_present_flag = int32_t(h264_read_bit(r));
  if (vui->chroma_loc_info_present_flag) {
    vui->chroma_sample_loc_type_top_field = h264_read_ue(r);
    vui->chroma_sample_loc_type_bottom_field = h264_read_ue(r);
  }
  vui->timing_info_present_flag = int32_t(h264_read_bit(r));
  if (vui->timing_info_present_flag) {
    if (h264_bitreader_bits_left(r) <= 64) return 0;
    vui->num_units_in_tick = h264_read_bits_long(r, 32);
    vui->time_scale = h264_read_bits_long(r, 32);
    vui->fixed_frame_rate_flag = int32_t(h264_read_bit(r));
  }
  vui->nal_hrd_parameters_present_flag = int32_t(h264_read_bit(r));
  if (vui->nal_hrd_parameters_present_flag && !h264_parse_hrd(r, &vui->nal_hrd)) return 0;
  vui->vcl_hrd_parameters_present_flag = int32_t(h264_read_bit(r));
  if (vui->vcl_hrd_parameters_present_flag && !h264_parse_hrd(r, &vui->vcl_hrd)) return 0;
  if (vui->nal_hrd_parameters_present_flag || vui->vcl_hrd_parameters_present_flag) {
    vui->low_delay_hrd_flag = int32_t(h264_read_bit(r));
  }
  vui->pic_struct_present_flag = int32_t(h264_read_bit(r));
  vui->bitstream_restriction_flag = int32_t(h264_read_bit(r));
  if (vui->bitstream_restriction_flag) {
    vui->motion_vectors_over_pic_boundaries_flag = int32_t(h264_read_bit(r));
    vui->max_bytes_per_pic_denom = h264_read_ue(r);
    vui->max_bits_per_mb_denom = h264_read_ue(r);
    vui->log2_max_mv_length_horizontal = h264_read_ue(r);
    vui->log2_max_mv_length_vertical = h264_read_ue(r);
    vui->max_num_reorder_frames = h264_read_ue(r);
    vui->max_dec_frame_buffering = h264_read_ue(r);
    if (!inRange(vui->max_dec_frame_buffering, 0, 16)) return 0;
  }
  if (!vui->nal_hrd_parameters_present_flag) {
    defaultHrdLengths(&vui->nal_hrd, &vui->vcl_hrd, vui->vcl_hrd_parameters_present_flag);
  }
  if (!vui->vcl_hrd_parameters_present_flag) {
    defaultHrdLengths(&vui->vcl_hrd, &vui->nal_hrd, vui->nal_hrd_parameters_present_flag);
  }
  return 1;
}

int32_t h264_parse_sps(H264CoreContext* core) {
  H264BitReader* r = &core->reader;
  if (h264_bitreader_bits_left(r) <= 34) return 0;
  int32_t profile = int32_t(h264_read_bits(r, 8));
  int32_t constraints[6];
  for (int32_t& flag : constraints) flag = int32_t(h264_read_bit(r));
  // reserved_zero_2bits: decoders ignore their value (clause 7.4.2.1.1).
  int32_t reserved = int32_t(h264_read_bits(r, 2));
  int32_t level = int32_t(h264_read_bits(r, 8));
  int32_t id = h264_read_ue(r);
  if (!inRange(id, 0, 31)) return 0;
  int slot = id + (core->nalHeader.nal_unit_type == kH264NalSubsetSps ? 32 : 0);

  H264Sps* sps = &core->sps[slot];
  core->lastSps = sps;
  std::memset(sps, 0, sizeof *sps);
  sps->slot_index = -1;
  sps->profile_idc = profile;
  sps->constraint_set0_flag = constraints[0];
  sps->constraint_set1_flag = constraints[1];
  sps->constraint_set2_flag = constraints[2];
  sps->constraint_set3_flag = constraints[3];
  sps->constraint_set4_flag = constraints[4];
  sps->constraint_set5_flag = constraints[5];
  sps->reserved_zero_2bits = reserved;
  sps->level_idc = level;
  sps->seq_parameter_set_id = id;
  sps->chroma_format_idc = 1;

  // Baseline, Main and Extended carry no chroma format, bit depth or scaling matrix; every
  // other profile_idc, known or not, does.
  if (profile != 66 && profile != 77 && profile != 88) {
    sps->chroma_format_idc = h264_read_ue(r);
    if (!inRange(sps->chroma_format_idc, 0, 3)) return 0;
    if (sps->chroma_format_idc == 3) sps->separate_colour_plane_flag = int32_t(h264_read_bit(r));
    sps->bit_depth_luma_minus8 = h264_read_ue(r);
    if (!inRange(sps->bit_depth_luma_minus8, 0, 4)) return 0;
    sps->bit_depth_chroma_minus8 = h264_read_ue(r);
    if (!inRange(sps->bit_depth_chroma_minus8, 0, 4)) return 0;
    sps->qpprime_y_zero_transform_bypass_flag = int32_t(h264_read_bit(r));
    sps->seq_scaling_matrix_present_flag = int32_t(h264_read_bit(r));
    if (sps->seq_scaling_matrix_present_flag) {
      if (!readScalingLists<16>(r, sps->scaling_list_flags_4x4, sps->ScalingList4x4, 6) ||
          !readScalingLists<64>(r, sps->scaling_list_flags_8x8, sps->ScalingList8x8,
                                sps->chroma_format_idc == 3 ? 6 : 2))
        return 0;
    }
  }

  sps->log2_max_frame_num_minus4 = h264_read_ue(r);
  if (!inRange(sps->log2_max_frame_num_minus4, 0, 12)) return 0;
  sps->pic_order_cnt_type = h264_read_ue(r);
  if (!inRange(sps->pic_order_cnt_type, 0, 2)) return 0;
  if (sps->pic_order_cnt_type == 0) {
    sps->log2_max_pic_order_cnt_lsb_minus4 = h264_read_ue(r);
    if (!inRange(sps->log2_max_pic_order_cnt_lsb_minus4, 0, 12)) return 0;
  } else if (sps->pic_order_cnt_type == 1) {
    sps->delta_pic_order_always_zero_flag = int32_t(h264_read_bit(r));
    sps->offset_for_non_ref_pic = h264_read_se(r);
    sps->offset_for_top_to_bottom_field = h264_read_se(r);
    sps->num_ref_frames_in_pic_order_cnt_cycle = h264_read_ue(r);
    if (!inRange(sps->num_ref_frames_in_pic_order_cnt_cycle, 0, kH264MaxRefFramesInPocCycle))
      return 0;
    for (int i = 0; i < sps->num_ref_frames_in_pic_order_cnt_cycle; ++i) {
      sps->offset_for_ref_frame[i] = h264_read_se(r);
    }
  }
  sps->max_num_ref_frames = h264_read_ue(r);
  if (!inRange(sps->max_num_ref_frames, 0, 16)) return 0;
  sps->gaps_in_frame_num_value_allowed_flag = int32_t(h264_read_bit(r));
  sps->pic_width_in_mbs_minus1 = h264_read_ue(r);
  if (!inRange(sps->pic_width_in_mbs_minus1, 0, 65536)) return 0;
  sps->pic_height_in_map_units_minus1 = h264_read_ue(r);
  if (!inRange(sps->pic_height_in_map_units_minus1, 0, 65536)) return 0;
  sps->frame_mbs_only_flag = int32_t(h264_read_bit(r));
  if (!sps->frame_mbs_only_flag) sps->mb_adaptive_frame_field_flag = int32_t(h264_read_bit(r));
  sps->direct_8x8_inference_flag = int32_t(h264_read_bit(r));
  sps->frame_cropping_flag = int32_t(h264_read_bit(r));
  if (sps->frame_cropping_flag) {
    sps->frame_crop_left_offset = h264_read_ue(r);
    sps->frame_crop_right_offset = h264_read_ue(r);
    sps->frame_crop_top_offset = h264_read_ue(r);
    sps->frame_crop_bottom_offset = h264_read_ue(r);
    checkCrop(sps);
  }
  sps->vui_parameters_present_flag = int32_t(h264_read_bit(r));
  if (sps->vui_parameters_present_flag && !h264_parse_vui(r, &sps->vui)) {
    sps->vui_parameters_present_flag = 0;
  }
  sps->slot_index = slot;
  return 1;
}
