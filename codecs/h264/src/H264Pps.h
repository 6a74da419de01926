// Picture parameter sets (ITU-T H.264 clause 7.3.2.2).
#pragma once

#include <cstdint>

#include "H264Limits.h"
#include "H264NalHeader.h"

struct H264CoreContext;

struct H264Pps {
  H264NalHeader header;          // of the unit that carried the set, copied by the dispatch
  int32_t pic_parameter_set_id;  // -1 while the slot holds no valid set
  int32_t seq_parameter_set_id;
  int32_t entropy_coding_mode_flag;
  int32_t bottom_field_pic_order_in_frame_present_flag;
  int32_t num_slice_groups_minus1;
  int32_t slice_group_map_type;
  int32_t run_length_minus1[8];
  int32_t top_left[8];
  int32_t bottom_right[8];
  int32_t slice_group_change_direction_flag;
  int32_t slice_group_change_rate_minus1;
  int32_t pic_size_in_map_units_minus1;
  // One slice_group_id per map unit (kH264MaxMapUnits bytes, 16-byte aligned), owned by the
  // slot: allocated by the first set in the slot that needs it, kept with the slot.
  uint8_t* slice_group_id;
  int32_t num_ref_idx_l0_default_active_minus1;
  int32_t num_ref_idx_l1_default_active_minus1;
  int32_t weighted_pred_flag;
  int32_t weighted_bipred_idc;
  int32_t pic_init_qp_minus26;
  int32_t pic_init_qs_minus26;
  int32_t chroma_qp_index_offset;
  int32_t second_chroma_qp_index_offset;
  int32_t deblocking_filter_control_present_flag;
  int32_t constrained_intra_pred_flag;
  int32_t redundant_pic_cnt_present_flag;
  int32_t transform_8x8_mode_flag;
  int32_t pic_scaling_matrix_present_flag;
  int32_t scaling_list_flags_4x4[6];  // as in H264Sps
  int32_t scaling_list_flags_8x8[6];
  int32_t ScalingList4x4[6][16];
  int32_t ScalingList8x8[6][64];
};

// Parses the PPS under the core context's reader into its slot and points the last-PPS
// pointer at it. 1 when stored, 0 when refused; a set refused after its id leaves the slot
// empty. The slot is not cleared first: fields the new set does not carry keep their old
// values, and are read only as the set's flags direct.
int32_t h264_parse_pps(H264CoreContext* core);
