#include "TestStreams.h"

#include <cstring>

H264Sps baseSps() {
  H264Sps s;
  std::memset(&s, 0, sizeof s);
  s.profile_idc = 100;
  s.level_idc = 30;
  s.chroma_format_idc = 1;
  s.log2_max_frame_num_minus4 = 0;
  s.pic_order_cnt_type = 0;
  s.log2_max_pic_order_cnt_lsb_minus4 = 2;
  s.max_num_ref_frames = 2;
  s.pic_width_in_mbs_minus1 = 3;
  s.pic_height_in_map_units_minus1 = 2;
  s.frame_mbs_only_flag = 1;
  s.direct_8x8_inference_flag = 1;
  return s;
}

H264Pps basePps() {
  H264Pps p;
  std::memset(&p, 0, sizeof p);
  p.deblocking_filter_control_present_flag = 1;
  return p;
}

namespace {

template <int Size>
void writeLists(BitWriter& w, const int32_t* flags, const int32_t (*lists)[Size], int count) {
  for (int i = 0; i < count; ++i) {
    w.flag(flags[i] & kH264ScalingListPresent);
    if (!(flags[i] & kH264ScalingListPresent)) continue;
    if (flags[i] & kH264ScalingListUseDefault) {
      w.se(-8);  // next = 0 at j = 0
      continue;
    }
    int32_t last = 8;
    for (int j = 0; j < Size; ++j) {
      int32_t delta = lists[i][j] - last;
      if (delta > 127) delta -= 256;
      if (delta < -128) delta += 256;
      w.se(delta);
      last = lists[i][j];
    }
  }
}

void writeHrd(BitWriter& w, const H264Hrd& h) {
  w.ue(h.cpb_cnt_minus1).u(4, h.bit_rate_scale).u(4, h.cpb_size_scale);
  for (int i = 0; i <= h.cpb_cnt_minus1; ++i) {
    int k = i < kH264MaxCpbCount ? i : 0;  // counts beyond the record repeat its first entry
    w.ue(h.bit_rate_value_minus1[k]).ue(h.cpb_size_value_minus1[k]).flag(h.cbr_flag[k]);
  }
  w.u(5, h.initial_cpb_removal_delay_length_minus1).u(5, h.cpb_removal_delay_length_minus1);
  w.u(5, h.dpb_output_delay_length_minus1).u(5, h.time_offset_length);
}

}  // namespace

void writeVui(BitWriter& w, const H264Vui& v) {
  w.flag(v.aspect_ratio_info_present_flag);
  if (v.aspect_ratio_info_present_flag) {
    w.u(8, v.aspect_ratio_idc);
    if (v.aspect_ratio_idc == 255) w.u(16, v.sar_width).u(16, v.sar_height);
  }
  w.flag(v.overscan_info_present_flag);
  if (v.overscan_info_present_flag) w.flag(v.overscan_appropriate_flag);
  w.flag(v.video_signal_type_present_flag);
  if (v.video_signal_type_present_flag) {
    w.u(3, v.video_format).flag(v.video_full_range_flag).flag(v.colour_description_present_flag);
    if (v.colour_description_present_flag) {
      w.u(8, v.colour_primaries).u(8, v.transfer_characteristics).u(8, v.matrix_coefficients);
    }
  }
  w.flag(v.chroma_loc_info_present_flag);
  if (v.chroma_loc_info_present_flag)
    w.ue(v.chroma_sample_loc_type_top_field).ue(v.chroma_sample_loc_type_bottom_field);
  w.flag(v.timing_info_present_flag);
  if (v.timing_info_present_flag)
    w.u(32, v.num_units_in_tick).u(32, v.time_scale).flag(v.fixed_frame_rate_flag);
  w.flag(v.nal_hrd_parameters_present_flag);
  if (v.nal_hrd_parameters_present_flag) writeHrd(w, v.nal_hrd);
  w.flag(v.vcl_hrd_parameters_present_flag);
  if (v.vcl_hrd_parameters_present_flag) writeHrd(w, v.vcl_hrd);
  if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag)
    w.flag(v.low_delay_hrd_flag);
  w.flag(v.pic_struct_present_flag).flag(v.bitstream_restriction_flag);
  if (v.bitstream_restriction_flag) {
    w.flag(v.motion_vectors_over_pic_boundaries_flag)
        .ue(v.max_bytes_per_pic_denom)
        .ue(v.max_bits_per_mb_denom);
    w.ue(v.log2_max_mv_length_horizontal).ue(v.log2_max_mv_length_vertical);
    w.ue(v.max_num_reorder_frames).ue(v.max_dec_frame_buffering);
  }
}

void writeSpsBody(BitWriter& w, const H264Sps& s, int constraintByte, bool vuiBody) {
  w.u(8, s.profile_idc);
  if (constraintByte >= 0) {
    w.u(8, constraintByte);
  } else {
    w.flag(s.constraint_set0_flag).flag(s.constraint_set1_flag).flag(s.constraint_set2_flag);
    w.flag(s.constraint_set3_flag)
        .flag(s.constraint_set4_flag)
        .flag(s.constraint_set5_flag)
        .u(2, 0);
  }
  w.u(8, s.level_idc).ue(s.seq_parameter_set_id);
  if (s.profile_idc != 66 && s.profile_idc != 77 && s.profile_idc != 88) {
    w.ue(s.chroma_format_idc);
    if (s.chroma_format_idc == 3) w.flag(s.separate_colour_plane_flag);
    w.ue(s.bit_depth_luma_minus8).ue(s.bit_depth_chroma_minus8);
    w.flag(s.qpprime_y_zero_transform_bypass_flag).flag(s.seq_scaling_matrix_present_flag);
    if (s.seq_scaling_matrix_present_flag) {
      writeLists<16>(w, s.scaling_list_flags_4x4, s.ScalingList4x4, 6);
      writeLists<64>(w, s.scaling_list_flags_8x8, s.ScalingList8x8,
                     s.chroma_format_idc == 3 ? 6 : 2);
    }
  }
  w.ue(s.log2_max_frame_num_minus4).ue(s.pic_order_cnt_type);
  if (s.pic_order_cnt_type == 0) {
    w.ue(s.log2_max_pic_order_cnt_lsb_minus4);
  } else if (s.pic_order_cnt_type == 1) {
    w.flag(s.delta_pic_order_always_zero_flag)
        .se(s.offset_for_non_ref_pic)
        .se(s.offset_for_top_to_bottom_field);
    w.ue(s.num_ref_frames_in_pic_order_cnt_cycle);
    for (int i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle; ++i) {
      w.se(i < kH264MaxRefFramesInPocCycle ? s.offset_for_ref_frame[i] : 0);
    }
  }
  w.ue(s.max_num_ref_frames).flag(s.gaps_in_frame_num_value_allowed_flag);
  w.ue(uint32_t(s.pic_width_in_mbs_minus1)).ue(uint32_t(s.pic_height_in_map_units_minus1));
  w.flag(s.frame_mbs_only_flag);
  if (!s.frame_mbs_only_flag) w.flag(s.mb_adaptive_frame_field_flag);
  w.flag(s.direct_8x8_inference_flag).flag(s.frame_cropping_flag);
  if (s.frame_cropping_flag) {
    w.ue(s.frame_crop_left_offset).ue(s.frame_crop_right_offset);
    w.ue(s.frame_crop_top_offset).ue(s.frame_crop_bottom_offset);
  }
  w.flag(s.vui_parameters_present_flag);
  if (s.vui_parameters_present_flag && vuiBody) writeVui(w, s.vui);
}

void writePpsBody(BitWriter& w, const H264Pps& p, int chromaFormatIdc, bool withTail) {
  w.ue(p.pic_parameter_set_id).ue(p.seq_parameter_set_id);
  w.flag(p.entropy_coding_mode_flag).flag(p.bottom_field_pic_order_in_frame_present_flag);
  w.ue(p.num_slice_groups_minus1);
  if (p.num_slice_groups_minus1 > 0) {
    w.ue(p.slice_group_map_type);
    if (p.slice_group_map_type == 0) {
      for (int i = 0; i <= p.num_slice_groups_minus1; ++i) w.ue(p.run_length_minus1[i % 8]);
    } else if (p.slice_group_map_type == 2) {
      for (int i = 0; i < p.num_slice_groups_minus1; ++i) w.ue(p.top_left[i]).ue(p.bottom_right[i]);
    } else if (p.slice_group_map_type >= 3 && p.slice_group_map_type <= 5) {
      w.flag(p.slice_group_change_direction_flag).ue(p.slice_group_change_rate_minus1);
    } else if (p.slice_group_map_type == 6) {
      w.ue(p.pic_size_in_map_units_minus1);
      int bits = h264_ceil_log2(p.num_slice_groups_minus1 + 1);
      for (int i = 0; i <= p.pic_size_in_map_units_minus1; ++i) w.u(bits, p.slice_group_id[i]);
    }
  }
  w.ue(p.num_ref_idx_l0_default_active_minus1).ue(p.num_ref_idx_l1_default_active_minus1);
  w.flag(p.weighted_pred_flag).u(2, p.weighted_bipred_idc);
  w.se(p.pic_init_qp_minus26).se(p.pic_init_qs_minus26).se(p.chroma_qp_index_offset);
  w.flag(p.deblocking_filter_control_present_flag).flag(p.constrained_intra_pred_flag);
  w.flag(p.redundant_pic_cnt_present_flag);
  if (!withTail) return;
  w.flag(p.transform_8x8_mode_flag).flag(p.pic_scaling_matrix_present_flag);
  if (p.pic_scaling_matrix_present_flag) {
    writeLists<16>(w, p.scaling_list_flags_4x4, p.ScalingList4x4, 6);
    if (p.transform_8x8_mode_flag) {
      writeLists<64>(w, p.scaling_list_flags_8x8, p.ScalingList8x8, chromaFormatIdc == 3 ? 6 : 2);
    }
  }
  w.se(p.second_chroma_qp_index_offset);
}

void writeSliceHeader(BitWriter& w, const H264SliceHeader& h, const H264Sps& s, const H264Pps& p,
                      int typeOffset) {
  int type = h.slice_type;
  bool idr = h264_is_idr(&h);
  w.ue(uint32_t(h.first_mb_in_slice)).ue(type + typeOffset).ue(h.pic_parameter_set_id);
  if (s.separate_colour_plane_flag) w.u(2, h.colour_plane_id);
  w.u(s.log2_max_frame_num_minus4 + 4, h.frame_num);
  if (!s.frame_mbs_only_flag) {
    w.flag(h.field_pic_flag);
    if (h.field_pic_flag) w.flag(h.bottom_field_flag);
  }
  if (idr) w.ue(h.idr_pic_id);
  bool bottom = p.bottom_field_pic_order_in_frame_present_flag && !h.field_pic_flag;
  if (s.pic_order_cnt_type == 0) {
    w.u(s.log2_max_pic_order_cnt_lsb_minus4 + 4, h.pic_order_cnt_lsb);
    if (bottom) w.se(h.delta_pic_order_cnt_bottom);
  }
  if (s.pic_order_cnt_type == 1 && !s.delta_pic_order_always_zero_flag) {
    w.se(h.delta_pic_order_cnt[0]);
    if (bottom) w.se(h.delta_pic_order_cnt[1]);
  }
  if (p.redundant_pic_cnt_present_flag) w.ue(h.redundant_pic_cnt);
  if (type == kH264SliceB) w.flag(h.direct_spatial_mv_pred_flag);
  if (type == kH264SliceP || type == kH264SliceB) {
    w.flag(h.num_ref_idx_active_override_flag);
    if (h.num_ref_idx_active_override_flag) {
      w.ue(h.num_ref_idx_l0_active_minus1);
      if (type == kH264SliceB) w.ue(h.num_ref_idx_l1_active_minus1);
    }
    const H264RefPicListModification& m = h.refPicListModification;
    for (int list = 0; list < (type == kH264SliceB ? 2 : 1); ++list) {
      w.flag(m.ref_pic_list_modification_flag[list]);
      if (!m.ref_pic_list_modification_flag[list]) continue;
      for (int j = 0; j < kH264MaxRefIdx; ++j) {
        w.ue(m.modification_of_pic_nums_idc[list][j]);
        if (m.modification_of_pic_nums_idc[list][j] == 3) break;
        w.ue(m.modificationValue[list][j]);
      }
    }
  }
  if ((p.weighted_pred_flag && type == kH264SliceP) ||
      (p.weighted_bipred_idc == 1 && type == kH264SliceB)) {
    const H264PredWeightTable& t = h.predWeightTable;
    bool chroma = s.chroma_format_idc != 0;
    w.ue(t.luma_log2_weight_denom);
    if (chroma) w.ue(t.chroma_log2_weight_denom);
    for (int list = 0; list < (type == kH264SliceB ? 2 : 1); ++list) {
      int count = (list ? h.num_ref_idx_l1_active_minus1 : h.num_ref_idx_l0_active_minus1) + 1;
      for (int i = 0; i < count; ++i) {
        w.flag(t.luma_weight_flag[list][i]);
        if (t.luma_weight_flag[list][i]) w.se(t.lumaWeight[list][i]).se(t.lumaOffset[list][i]);
        if (!chroma) continue;
        w.flag(t.chroma_weight_flag[list][i]);
        if (!t.chroma_weight_flag[list][i]) continue;
        for (int c = 0; c < 2; ++c) w.se(t.chromaWeight[list][i][c]).se(t.chromaOffset[list][i][c]);
      }
    }
  }
  if (h.header.nal_ref_idc) {
    if (idr) {
      w.flag(h.no_output_of_prior_pics_flag).flag(h.long_term_reference_flag);
    } else {
      w.flag(h.adaptive_ref_pic_marking_mode_flag);
      for (int i = 0; h.adaptive_ref_pic_marking_mode_flag && i < kH264MaxMmcoOps; ++i) {
        const H264MmcoOp& op = h.mmcoOps[i];
        int operation = op.memory_management_control_operation;
        w.ue(operation);
        if (operation == 0) break;
        if (operation == 1 || operation == 3) w.ue(op.difference_of_pic_nums_minus1);
        if (operation == 2 || operation == 3 || operation == 4 || operation == 6)
          w.ue(op.longTermValue);
      }
    }
  }
  if (p.entropy_coding_mode_flag && type != kH264SliceI && type != kH264SliceSI)
    w.ue(h.cabac_init_idc);
  w.se(h.slice_qp_delta);
  if (type == kH264SliceSP) w.flag(h.sp_for_switch_flag);
  if (type == kH264SliceSP || type == kH264SliceSI) w.se(h.slice_qs_delta);
  if (p.deblocking_filter_control_present_flag) {
    w.ue(h.disable_deblocking_filter_idc);
    if (h.disable_deblocking_filter_idc != 1)
      w.se(h.slice_alpha_c0_offset_div2).se(h.slice_beta_offset_div2);
  }
  if (p.num_slice_groups_minus1 > 0 && p.slice_group_map_type >= 3 && p.slice_group_map_type <= 5) {
    int64_t units = int64_t(s.pic_width_in_mbs_minus1 + 1) * (s.pic_height_in_map_units_minus1 + 1);
    int64_t rate = p.slice_group_change_rate_minus1 + 1;
    int bits = 0;
    while ((int64_t(1) << bits) < (units + rate - 1) / rate + 1) ++bits;
    w.u(bits, h.slice_group_change_cycle);
  }
}

std::vector<uint8_t> spsUnit(const H264Sps& sps, int constraintByte) {
  BitWriter w;
  w.u(8, 0x67);
  writeSpsBody(w, sps, constraintByte);
  return w.trailing().data();
}

std::vector<uint8_t> ppsUnit(const H264Pps& pps, int chromaFormatIdc, bool withTail) {
  BitWriter w;
  w.u(8, 0x68);
  writePpsBody(w, pps, chromaFormatIdc, withTail);
  return w.trailing().data();
}

std::vector<uint8_t> sliceUnit(const H264SliceHeader& h, const H264Sps& sps, const H264Pps& pps) {
  BitWriter w;
  w.u(1, 0).u(2, h.header.nal_ref_idc).u(5, h.header.nal_unit_type);
  writeSliceHeader(w, h, sps, pps);
  // Some slice data after the header.
  return w.u(8, 0xA5).trailing().data();
}

H264SliceHeader baseSlice(int32_t sliceType, bool idr) {
  H264SliceHeader h;
  std::memset(&h, 0, sizeof h);
  h.header.nal_ref_idc = 1;
  h.header.nal_unit_type = idr ? kH264NalIdrSlice : kH264NalSlice;
  h.header.idr_flag = idr;
  h.slice_type = sliceType;
  return h;
}
