// Sequence parameter sets (ITU-T H.264 clause 7.3.2.1.1) with their VUI and HRD parameters
// (Annex E) and the scaling-list syntax shared with picture parameter sets.
//
// Records hold signed 32-bit words under the standard's element names, in syntax order. The
// parser stores what the stream carries and refuses a set only where a value is out of the
// range it can hold; whether the decoder can decode the sequence is judged when a slice
// activates the set (H264Activation.h).
#pragma once

#include <cstdint>

#include "H264NalHeader.h"

struct H264BitReader;
struct H264CoreContext;

constexpr int kH264MaxCpbCount = 32;
// num_ref_frames_in_pic_order_cnt_cycle ranges over 0..255 (clause 7.4.2.1.1).
constexpr int kH264MaxRefFramesInPocCycle = 255;

struct H264Hrd {
  int32_t cpb_cnt_minus1;
  int32_t bit_rate_scale;
  int32_t cpb_size_scale;
  int32_t bit_rate_value_minus1[kH264MaxCpbCount];
  int32_t cpb_size_value_minus1[kH264MaxCpbCount];
  int32_t cbr_flag[kH264MaxCpbCount];
  int32_t initial_cpb_removal_delay_length_minus1;
  int32_t cpb_removal_delay_length_minus1;
  int32_t dpb_output_delay_length_minus1;
  int32_t time_offset_length;
};

struct H264Vui {
  int32_t aspect_ratio_info_present_flag;
  int32_t aspect_ratio_idc;
  int32_t sar_width;
  int32_t sar_height;
  int32_t overscan_info_present_flag;
  int32_t overscan_appropriate_flag;
  int32_t video_signal_type_present_flag;
  int32_t video_format;
  int32_t video_full_range_flag;
  int32_t colour_description_present_flag;
  int32_t colour_primaries;
  int32_t transfer_characteristics;
  int32_t matrix_coefficients;
  int32_t chroma_loc_info_present_flag;
  int32_t chroma_sample_loc_type_top_field;
  int32_t chroma_sample_loc_type_bottom_field;
  int32_t timing_info_present_flag;
  uint32_t num_units_in_tick;
  uint32_t time_scale;
  int32_t fixed_frame_rate_flag;
  int32_t nal_hrd_parameters_present_flag;
  H264Hrd nal_hrd;
  int32_t vcl_hrd_parameters_present_flag;
  H264Hrd vcl_hrd;
  int32_t low_delay_hrd_flag;
  int32_t pic_struct_present_flag;
  int32_t bitstream_restriction_flag;
  int32_t motion_vectors_over_pic_boundaries_flag;
  int32_t max_bytes_per_pic_denom;
  int32_t max_bits_per_mb_denom;
  int32_t log2_max_mv_length_horizontal;
  int32_t log2_max_mv_length_vertical;
  int32_t max_num_reorder_frames;
  int32_t max_dec_frame_buffering;
};

// Bits of a scaling_list_flags word.
enum : int32_t {
  kH264ScalingListPresent = 1,     // seq_/pic_scaling_list_present_flag
  kH264ScalingListUseDefault = 2,  // useDefaultScalingMatrixFlag
};

struct H264Sps {
  H264NalHeader header;  // of the unit that carried the set, copied by the dispatch
  int32_t profile_idc;
  int32_t constraint_set0_flag;
  int32_t constraint_set1_flag;
  int32_t constraint_set2_flag;
  int32_t constraint_set3_flag;
  int32_t constraint_set4_flag;
  int32_t constraint_set5_flag;
  int32_t reserved_zero_2bits;  // read and kept, never judged (clause 7.4.2.1.1)
  int32_t level_idc;
  int32_t slot_index;  // -1 while the slot holds no valid set
  int32_t seq_parameter_set_id;
  int32_t chroma_format_idc;
  int32_t separate_colour_plane_flag;
  int32_t bit_depth_luma_minus8;
  int32_t bit_depth_chroma_minus8;
  int32_t qpprime_y_zero_transform_bypass_flag;
  int32_t seq_scaling_matrix_present_flag;
  int32_t scaling_list_flags_4x4[6];
  int32_t scaling_list_flags_8x8[6];
  int32_t ScalingList4x4[6][16];  // in bitstream (zig-zag) order
  int32_t ScalingList8x8[6][64];
  int32_t log2_max_frame_num_minus4;
  int32_t pic_order_cnt_type;
  int32_t log2_max_pic_order_cnt_lsb_minus4;
  int32_t delta_pic_order_always_zero_flag;
  int32_t offset_for_non_ref_pic;
  int32_t offset_for_top_to_bottom_field;
  int32_t num_ref_frames_in_pic_order_cnt_cycle;
  int32_t offset_for_ref_frame[kH264MaxRefFramesInPocCycle];
  int32_t max_num_ref_frames;
  int32_t gaps_in_frame_num_value_allowed_flag;
  int32_t pic_width_in_mbs_minus1;
  int32_t pic_height_in_map_units_minus1;
  int32_t frame_mbs_only_flag;
  int32_t mb_adaptive_frame_field_flag;
  int32_t direct_8x8_inference_flag;
  int32_t frame_cropping_flag;
  int32_t frame_crop_left_offset;
  int32_t frame_crop_right_offset;
  int32_t frame_crop_top_offset;
  int32_t frame_crop_bottom_offset;
  int32_t vui_parameters_present_flag;  // cleared again when the VUI fails to parse
  H264Vui vui;
};

// Parses the SPS under the core context's reader into its slot (seq_parameter_set_id, or
// + 32 for a subset SPS) and points the last-SPS pointer at it. 1 when stored, 0 when
// refused; a set refused after its id leaves the slot empty.
int32_t h264_parse_sps(H264CoreContext* core);
// Clears `vui` and reads vui_parameters() into it; 1, or 0 when the VUI is refused.
int32_t h264_parse_vui(H264BitReader* reader, H264Vui* vui);
// hrd_parameters(); 1, or 0 when cpb_cnt_minus1 is out of range.
int32_t h264_parse_hrd(H264BitReader* reader, H264Hrd* hrd);
// scaling_list() of `size` entries (16 or 64) into `list`; returns useDefaultScalingMatrixFlag,
// or -1 for a delta_scale outside -128..127 (the list is then incomplete).
int32_t h264_parse_scaling_list(H264BitReader* reader, int32_t* list, int size);

// Derived values.
inline int32_t h264_sps_width_mbs(const H264Sps* sps) { return sps->pic_width_in_mbs_minus1 + 1; }
inline int32_t h264_sps_frame_height_mbs(const H264Sps* sps) {
  return (2 - sps->frame_mbs_only_flag) * (sps->pic_height_in_map_units_minus1 + 1);
}
inline int32_t h264_sps_max_frame_num(const H264Sps* sps) {
  return 1 << (sps->log2_max_frame_num_minus4 + 4);
}
