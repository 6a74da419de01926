// The header parsers against ffmpeg's trace_headers: every syntax element that ffmpeg prints
// for the corpus streams must be what our records hold, in the same order, with nothing
// missing and nothing extra.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <sstream>

#include "codectest/FixtureFiles.h"
#include "TestCore.h"
#include "TraceLog.h"
#include "H264Activation.h"
#include "H264CoreSettings.h"

namespace {

// What our records say the trace must print, in syntax order.
class Expected {
 public:
  void add(const std::string& name, int64_t value) { items_.push_back({name, value, {}}); }
  void add(const std::string& name, int i, int64_t value) {
    add(name + "[" + std::to_string(i) + "]", value);
  }
  void add(const std::string& name, int i, int j, int64_t value) {
    add(name + "[" + std::to_string(i) + "][" + std::to_string(j) + "]", value);
  }
  // A scaling list: the trace prints the delta_scale values that code it.
  void scalingList(const int32_t* values, int size) {
    items_.push_back({"", 0, std::vector<int32_t>(values, values + size)});
  }

  struct Item {
    std::string name;
    int64_t value;
    std::vector<int32_t> list;
  };
  const std::vector<Item>& items() const { return items_; }

 private:
  std::vector<Item> items_;
};

bool isFramingElement(const std::string& name) {
  static const std::set<std::string> kFraming = {
      "rbsp_stop_one_bit",      "rbsp_alignment_zero_bit", "cabac_alignment_one_bit",
      "bit_equal_to_one",       "bit_equal_to_zero",       "ff_byte",
      "last_payload_type_byte", "last_payload_size_byte"};
  return kFraming.count(name) != 0;
}

// Compares fields (framing elements left out) with the expectation; returns the differences.
std::vector<std::string> compare(const std::vector<TraceField>& fields, const Expected& expected) {
  std::vector<std::string> problems;
  std::vector<TraceField> trace;
  for (const TraceField& f : fields) {
    if (!isFramingElement(f.name)) trace.push_back(f);
  }
  std::size_t t = 0;
  for (const Expected::Item& item : expected.items()) {
    if (!item.list.empty()) {
      // Fold the deltas as clause 7.3.2.1.1.1 does.
      int32_t last = 8, next = 8;
      std::vector<int32_t> values;
      for (std::size_t j = 0; j < item.list.size(); ++j) {
        if (next != 0) {
          if (t >= trace.size() || trace[t].name != "delta_scale[" + std::to_string(j) + "]") {
            problems.push_back("scaling list: delta_scale[" + std::to_string(j) + "] missing");
            return problems;
          }
          next = (last + int32_t(trace[t++].value) + 256) % 256;
        }
        values.push_back(next == 0 ? last : next);
        last = values.back();
      }
      if (values != item.list) problems.push_back("scaling list values differ");
      continue;
    }
    if (t >= trace.size()) {
      problems.push_back("trace ends before " + item.name);
      return problems;
    }
    const TraceField& f = trace[t++];
    if (f.name != item.name) {
      problems.push_back("at bit " + std::to_string(f.position) + " trace has " + f.name +
                         ", we expect " + item.name);
      return problems;
    }
    // slice_type is kept reduced to 0..4.
    int64_t traced = f.name == "slice_type" ? f.value % 5 : f.value;
    if (traced != item.value) {
      problems.push_back(f.name + " at bit " + std::to_string(f.position) + ": trace " +
                         std::to_string(f.value) + ", ours " + std::to_string(item.value));
    }
  }
  for (; t < trace.size(); ++t) problems.push_back("we lack " + trace[t].name);
  return problems;
}

bool hasHighProfileFields(int32_t profile) {
  return profile != 66 && profile != 77 && profile != 88;
}

void describeHrd(Expected& e, const H264Hrd& h) {
  e.add("cpb_cnt_minus1", h.cpb_cnt_minus1);
  e.add("bit_rate_scale", h.bit_rate_scale);
  e.add("cpb_size_scale", h.cpb_size_scale);
  for (int i = 0; i <= h.cpb_cnt_minus1; ++i) {
    e.add("bit_rate_value_minus1", i, h.bit_rate_value_minus1[i]);
    e.add("cpb_size_value_minus1", i, h.cpb_size_value_minus1[i]);
    e.add("cbr_flag", i, h.cbr_flag[i]);
  }
  e.add("initial_cpb_removal_delay_length_minus1", h.initial_cpb_removal_delay_length_minus1);
  e.add("cpb_removal_delay_length_minus1", h.cpb_removal_delay_length_minus1);
  e.add("dpb_output_delay_length_minus1", h.dpb_output_delay_length_minus1);
  e.add("time_offset_length", h.time_offset_length);
}

void describeVui(Expected& e, const H264Vui& v) {
  e.add("aspect_ratio_info_present_flag", v.aspect_ratio_info_present_flag);
  if (v.aspect_ratio_info_present_flag) {
    e.add("aspect_ratio_idc", v.aspect_ratio_idc);
    if (v.aspect_ratio_idc == 255) {
      e.add("sar_width", v.sar_width);
      e.add("sar_height", v.sar_height);
    }
  }
  e.add("overscan_info_present_flag", v.overscan_info_present_flag);
  if (v.overscan_info_present_flag) e.add("overscan_appropriate_flag", v.overscan_appropriate_flag);
  e.add("video_signal_type_present_flag", v.video_signal_type_present_flag);
  if (v.video_signal_type_present_flag) {
    e.add("video_format", v.video_format);
    e.add("video_full_range_flag", v.video_full_range_flag);
    e.add("colour_description_present_flag", v.colour_description_present_flag);
    if (v.colour_description_present_flag) {
      e.add("colour_primaries", v.colour_primaries);
      e.add("transfer_characteristics", v.transfer_characteristics);
      e.add("matrix_coefficients", v.matrix_coefficients);
    }
  }
  e.add("chroma_loc_info_present_flag", v.chroma_loc_info_present_flag);
  if (v.chroma_loc_info_present_flag) {
    e.add("chroma_sample_loc_type_top_field", v.chroma_sample_loc_type_top_field);
    e.add("chroma_sample_loc_type_bottom_field", v.chroma_sample_loc_type_bottom_field);
  }
  e.add("timing_info_present_flag", v.timing_info_present_flag);
  if (v.timing_info_present_flag) {
    e.add("num_units_in_tick", v.num_units_in_tick);
    e.add("time_scale", v.time_scale);
    e.add("fixed_frame_rate_flag", v.fixed_frame_rate_flag);
  }
  e.add("nal_hrd_parameters_present_flag", v.nal_hrd_parameters_present_flag);
  if (v.nal_hrd_parameters_present_flag) describeHrd(e, v.nal_hrd);
  e.add("vcl_hrd_parameters_present_flag", v.vcl_hrd_parameters_present_flag);
  if (v.vcl_hrd_parameters_present_flag) describeHrd(e, v.vcl_hrd);
  if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag) {
    e.add("low_delay_hrd_flag", v.low_delay_hrd_flag);
  }
  e.add("pic_struct_present_flag", v.pic_struct_present_flag);
  e.add("bitstream_restriction_flag", v.bitstream_restriction_flag);
  if (v.bitstream_restriction_flag) {
    e.add("motion_vectors_over_pic_boundaries_flag", v.motion_vectors_over_pic_boundaries_flag);
    e.add("max_bytes_per_pic_denom", v.max_bytes_per_pic_denom);
    e.add("max_bits_per_mb_denom", v.max_bits_per_mb_denom);
    e.add("log2_max_mv_length_horizontal", v.log2_max_mv_length_horizontal);
    e.add("log2_max_mv_length_vertical", v.log2_max_mv_length_vertical);
    e.add("max_num_reorder_frames", v.max_num_reorder_frames);
    e.add("max_dec_frame_buffering", v.max_dec_frame_buffering);
  }
}

void describeScalingLists(Expected& e, const std::string& prefix, const int32_t* flags4,
                          const int32_t (*lists4)[16], const int32_t* flags8,
                          const int32_t (*lists8)[64], int count8) {
  for (int i = 0; i < 6 + count8; ++i) {
    int32_t flags = i < 6 ? flags4[i] : flags8[i - 6];
    e.add(prefix + "_scaling_list_present_flag", i, flags & kH264ScalingListPresent);
    if (!(flags & kH264ScalingListPresent)) continue;
    if (i < 6)
      e.scalingList(lists4[i], 16);
    else
      e.scalingList(lists8[i - 6], 64);
  }
}

void describeNalHeader(Expected& e, const H264NalHeader& h) {
  e.add("forbidden_zero_bit", h.forbidden_zero_bit);
  e.add("nal_ref_idc", h.nal_ref_idc);
  e.add("nal_unit_type", h.nal_unit_type);
}

void describeSps(Expected& e, const H264Sps& s) {
  describeNalHeader(e, s.header);
  e.add("profile_idc", s.profile_idc);
  e.add("constraint_set0_flag", s.constraint_set0_flag);
  e.add("constraint_set1_flag", s.constraint_set1_flag);
  e.add("constraint_set2_flag", s.constraint_set2_flag);
  e.add("constraint_set3_flag", s.constraint_set3_flag);
  e.add("constraint_set4_flag", s.constraint_set4_flag);
  e.add("constraint_set5_flag", s.constraint_set5_flag);
  e.add("reserved_zero_2bits", s.reserved_zero_2bits);
  e.add("level_idc", s.level_idc);
  e.add("seq_parameter_set_id", s.seq_parameter_set_id);
  if (hasHighProfileFields(s.profile_idc)) {
    e.add("chroma_format_idc", s.chroma_format_idc);
    if (s.chroma_format_idc == 3) e.add("separate_colour_plane_flag", s.separate_colour_plane_flag);
    e.add("bit_depth_luma_minus8", s.bit_depth_luma_minus8);
    e.add("bit_depth_chroma_minus8", s.bit_depth_chroma_minus8);
    e.add("qpprime_y_zero_transform_bypass_flag", s.qpprime_y_zero_transform_bypass_flag);
    e.add("seq_scaling_matrix_present_flag", s.seq_scaling_matrix_present_flag);
    if (s.seq_scaling_matrix_present_flag) {
      describeScalingLists(e, "seq", s.scaling_list_flags_4x4, s.ScalingList4x4,
                           s.scaling_list_flags_8x8, s.ScalingList8x8,
                           s.chroma_format_idc == 3 ? 6 : 2);
    }
  }
  e.add("log2_max_frame_num_minus4", s.log2_max_frame_num_minus4);
  e.add("pic_order_cnt_type", s.pic_order_cnt_type);
  if (s.pic_order_cnt_type == 0) {
    e.add("log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb_minus4);
  } else if (s.pic_order_cnt_type == 1) {
    e.add("delta_pic_order_always_zero_flag", s.delta_pic_order_always_zero_flag);
    e.add("offset_for_non_ref_pic", s.offset_for_non_ref_pic);
    e.add("offset_for_top_to_bottom_field", s.offset_for_top_to_bottom_field);
    e.add("num_ref_frames_in_pic_order_cnt_cycle", s.num_ref_frames_in_pic_order_cnt_cycle);
    for (int i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle; ++i) {
      e.add("offset_for_ref_frame", i, s.offset_for_ref_frame[i]);
    }
  }
  e.add("max_num_ref_frames", s.max_num_ref_frames);
  e.add("gaps_in_frame_num_allowed_flag", s.gaps_in_frame_num_value_allowed_flag);
  e.add("pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1);
  e.add("pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1);
  e.add("frame_mbs_only_flag", s.frame_mbs_only_flag);
  if (!s.frame_mbs_only_flag) e.add("mb_adaptive_frame_field_flag", s.mb_adaptive_frame_field_flag);
  e.add("direct_8x8_inference_flag", s.direct_8x8_inference_flag);
  e.add("frame_cropping_flag", s.frame_cropping_flag);
  if (s.frame_cropping_flag) {
    e.add("frame_crop_left_offset", s.frame_crop_left_offset);
    e.add("frame_crop_right_offset", s.frame_crop_right_offset);
    e.add("frame_crop_top_offset", s.frame_crop_top_offset);
    e.add("frame_crop_bottom_offset", s.frame_crop_bottom_offset);
  }
  e.add("vui_parameters_present_flag", s.vui_parameters_present_flag);
  if (s.vui_parameters_present_flag) describeVui(e, s.vui);
}

void describePps(Expected& e, const H264Pps& p, const H264Sps& sps, bool tailPresent) {
  describeNalHeader(e, p.header);
  e.add("pic_parameter_set_id", p.pic_parameter_set_id);
  e.add("seq_parameter_set_id", p.seq_parameter_set_id);
  e.add("entropy_coding_mode_flag", p.entropy_coding_mode_flag);
  e.add("bottom_field_pic_order_in_frame_present_flag",
        p.bottom_field_pic_order_in_frame_present_flag);
  e.add("num_slice_groups_minus1", p.num_slice_groups_minus1);
  if (p.num_slice_groups_minus1 > 0) {
    e.add("slice_group_map_type", p.slice_group_map_type);
    if (p.slice_group_map_type == 0) {
      for (int i = 0; i <= p.num_slice_groups_minus1; ++i)
        e.add("run_length_minus1", i, p.run_length_minus1[i]);
    } else if (p.slice_group_map_type == 2) {
      for (int i = 0; i < p.num_slice_groups_minus1; ++i) {
        e.add("top_left", i, p.top_left[i]);
        e.add("bottom_right", i, p.bottom_right[i]);
      }
    } else if (p.slice_group_map_type >= 3 && p.slice_group_map_type <= 5) {
      e.add("slice_group_change_direction_flag", p.slice_group_change_direction_flag);
      e.add("slice_group_change_rate_minus1", p.slice_group_change_rate_minus1);
    } else if (p.slice_group_map_type == 6) {
      e.add("pic_size_in_map_units_minus1", p.pic_size_in_map_units_minus1);
      for (int i = 0; i <= p.pic_size_in_map_units_minus1; ++i)
        e.add("slice_group_id", i, p.slice_group_id[i]);
    }
  }
  e.add("num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_default_active_minus1);
  e.add("num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_default_active_minus1);
  e.add("weighted_pred_flag", p.weighted_pred_flag);
  e.add("weighted_bipred_idc", p.weighted_bipred_idc);
  e.add("pic_init_qp_minus26", p.pic_init_qp_minus26);
  e.add("pic_init_qs_minus26", p.pic_init_qs_minus26);
  e.add("chroma_qp_index_offset", p.chroma_qp_index_offset);
  e.add("deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag);
  e.add("constrained_intra_pred_flag", p.constrained_intra_pred_flag);
  e.add("redundant_pic_cnt_present_flag", p.redundant_pic_cnt_present_flag);
  if (!tailPresent) return;
  e.add("transform_8x8_mode_flag", p.transform_8x8_mode_flag);
  e.add("pic_scaling_matrix_present_flag", p.pic_scaling_matrix_present_flag);
  if (p.pic_scaling_matrix_present_flag) {
    int count8 = p.transform_8x8_mode_flag ? (sps.chroma_format_idc == 3 ? 6 : 2) : 0;
    describeScalingLists(e, "pic", p.scaling_list_flags_4x4, p.ScalingList4x4,
                         p.scaling_list_flags_8x8, p.ScalingList8x8, count8);
  }
  e.add("second_chroma_qp_index_offset", p.second_chroma_qp_index_offset);
}

void describeSlice(Expected& e, const H264SliceHeader& h, const H264Sps& sps, const H264Pps& pps) {
  describeNalHeader(e, h.header);
  int type = h.slice_type;
  bool idr = h264_is_idr(&h);
  e.add("first_mb_in_slice", h.first_mb_in_slice);
  e.add("slice_type", h.slice_type);
  e.add("pic_parameter_set_id", h.pic_parameter_set_id);
  if (sps.separate_colour_plane_flag) e.add("colour_plane_id", h.colour_plane_id);
  e.add("frame_num", h.frame_num);
  if (!sps.frame_mbs_only_flag) {
    e.add("field_pic_flag", h.field_pic_flag);
    if (h.field_pic_flag) e.add("bottom_field_flag", h.bottom_field_flag);
  }
  if (idr) e.add("idr_pic_id", h.idr_pic_id);
  bool bottom = pps.bottom_field_pic_order_in_frame_present_flag && !h.field_pic_flag;
  if (sps.pic_order_cnt_type == 0) {
    e.add("pic_order_cnt_lsb", h.pic_order_cnt_lsb);
    if (bottom) e.add("delta_pic_order_cnt_bottom", h.delta_pic_order_cnt_bottom);
  }
  if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
    e.add("delta_pic_order_cnt", 0, h.delta_pic_order_cnt[0]);
    if (bottom) e.add("delta_pic_order_cnt", 1, h.delta_pic_order_cnt[1]);
  }
  if (pps.redundant_pic_cnt_present_flag) e.add("redundant_pic_cnt", h.redundant_pic_cnt);
  if (type == kH264SliceB) e.add("direct_spatial_mv_pred_flag", h.direct_spatial_mv_pred_flag);
  if (type == kH264SliceP || type == kH264SliceB) {
    e.add("num_ref_idx_active_override_flag", h.num_ref_idx_active_override_flag);
    if (h.num_ref_idx_active_override_flag) {
      e.add("num_ref_idx_l0_active_minus1", h.num_ref_idx_l0_active_minus1);
      if (type == kH264SliceB)
        e.add("num_ref_idx_l1_active_minus1", h.num_ref_idx_l1_active_minus1);
    }
    const H264RefPicListModification& m = h.refPicListModification;
    for (int list = 0; list < (type == kH264SliceB ? 2 : 1); ++list) {
      e.add("ref_pic_list_modification_flag_l" + std::to_string(list),
            m.ref_pic_list_modification_flag[list]);
      if (!m.ref_pic_list_modification_flag[list]) continue;
      for (int j = 0; j < kH264MaxRefIdx; ++j) {
        int idc = m.modification_of_pic_nums_idc[list][j];
        e.add("modification_of_pic_nums_idc", idc);
        if (idc == 3) break;
        e.add(idc == 2 ? "long_term_pic_num" : "abs_diff_pic_num_minus1",
              m.modificationValue[list][j]);
      }
    }
  }
  if ((pps.weighted_pred_flag && type == kH264SliceP) ||
      (pps.weighted_bipred_idc == 1 && type == kH264SliceB)) {
    const H264PredWeightTable& w = h.predWeightTable;
    bool chroma = sps.chroma_format_idc != 0;
    e.add("luma_log2_weight_denom", w.luma_log2_weight_denom);
    if (chroma) e.add("chroma_log2_weight_denom", w.chroma_log2_weight_denom);
    for (int list = 0; list < (type == kH264SliceB ? 2 : 1); ++list) {
      std::string l = "_l" + std::to_string(list);
      int count = (list ? h.num_ref_idx_l1_active_minus1 : h.num_ref_idx_l0_active_minus1) + 1;
      for (int i = 0; i < count; ++i) {
        e.add("luma_weight" + l + "_flag", i, w.luma_weight_flag[list][i]);
        if (w.luma_weight_flag[list][i]) {
          e.add("luma_weight" + l, i, w.lumaWeight[list][i]);
          e.add("luma_offset" + l, i, w.lumaOffset[list][i]);
        }
        if (!chroma) continue;
        e.add("chroma_weight" + l + "_flag", i, w.chroma_weight_flag[list][i]);
        if (!w.chroma_weight_flag[list][i]) continue;
        for (int c = 0; c < 2; ++c) {
          e.add("chroma_weight" + l, i, c, w.chromaWeight[list][i][c]);
          e.add("chroma_offset" + l, i, c, w.chromaOffset[list][i][c]);
        }
      }
    }
  }
  if (h.header.nal_ref_idc != 0) {
    if (idr) {
      e.add("no_output_of_prior_pics_flag", h.no_output_of_prior_pics_flag);
      e.add("long_term_reference_flag", h.long_term_reference_flag);
    } else {
      e.add("adaptive_ref_pic_marking_mode_flag", h.adaptive_ref_pic_marking_mode_flag);
      for (int i = 0; h.adaptive_ref_pic_marking_mode_flag && i < kH264MaxMmcoOps; ++i) {
        const H264MmcoOp& op = h.mmcoOps[i];
        int operation = op.memory_management_control_operation;
        e.add("memory_management_control_operation", operation);
        if (operation == 0) break;
        if (operation == 1 || operation == 3)
          e.add("difference_of_pic_nums_minus1", op.difference_of_pic_nums_minus1);
        if (operation == 2) e.add("long_term_pic_num", op.longTermValue);
        if (operation == 3 || operation == 6) e.add("long_term_frame_idx", op.longTermValue);
        if (operation == 4) e.add("max_long_term_frame_idx_plus1", op.longTermValue);
      }
    }
  }
  if (pps.entropy_coding_mode_flag && type != kH264SliceI && type != kH264SliceSI) {
    e.add("cabac_init_idc", h.cabac_init_idc);
  }
  e.add("slice_qp_delta", h.slice_qp_delta);
  if (type == kH264SliceSP) e.add("sp_for_switch_flag", h.sp_for_switch_flag);
  if (type == kH264SliceSP || type == kH264SliceSI) e.add("slice_qs_delta", h.slice_qs_delta);
  if (pps.deblocking_filter_control_present_flag) {
    e.add("disable_deblocking_filter_idc", h.disable_deblocking_filter_idc);
    if (h.disable_deblocking_filter_idc != 1) {
      e.add("slice_alpha_c0_offset_div2", h.slice_alpha_c0_offset_div2);
      e.add("slice_beta_offset_div2", h.slice_beta_offset_div2);
    }
  }
  if (pps.num_slice_groups_minus1 > 0 && pps.slice_group_map_type >= 3 &&
      pps.slice_group_map_type <= 5) {
    e.add("slice_group_change_cycle", h.slice_group_change_cycle);
  }
}

// One SEI message of the trace.
struct TraceSeiMessage {
  int64_t type = 0;
  int64_t size = 0;
  std::vector<TraceField> fields;
};

std::vector<TraceSeiMessage> seiMessages(const TraceUnit& unit) {
  std::vector<TraceSeiMessage> messages;
  int64_t sum = 0;
  for (std::size_t i = 3; i < unit.entries.size(); ++i) {
    const TraceEntry& entry = unit.entries[i];
    if (entry.isTitle) continue;
    const TraceField& f = entry.field;
    if (f.name == "ff_byte") {
      sum += f.value;
    } else if (f.name == "last_payload_type_byte") {
      messages.push_back({});
      messages.back().type = sum + f.value;
      sum = 0;
    } else if (f.name == "last_payload_size_byte") {
      messages.back().size = sum + f.value;
      sum = 0;
    } else if (!messages.empty()) {
      messages.back().fields.push_back(f);
    }
  }
  return messages;
}

void describePicTiming(Expected& e, const H264SeiPicTiming& t, const H264Sps& sps) {
  const H264Vui& v = sps.vui;
  const H264Hrd* hrd = v.nal_hrd_parameters_present_flag   ? &v.nal_hrd
                       : v.vcl_hrd_parameters_present_flag ? &v.vcl_hrd
                                                           : nullptr;
  if (hrd) {
    e.add("cpb_removal_delay", t.cpb_removal_delay);
    e.add("dpb_output_delay", t.dpb_output_delay);
  }
  if (!v.pic_struct_present_flag) return;
  e.add("pic_struct", t.pic_struct);
  for (int i = 0; i < h264_num_clock_ts(t.pic_struct); ++i) {
    e.add("clock_timestamp_flag", i, t.clock_timestamp_flag[i]);
    if (!t.clock_timestamp_flag[i]) continue;
    e.add("ct_type", t.ct_type);
    e.add("nuit_field_based_flag", t.nuit_field_based_flag);
    e.add("counting_type", t.counting_type);
    e.add("full_timestamp_flag", t.full_timestamp_flag);
    e.add("discontinuity_flag", t.discontinuity_flag);
    e.add("cnt_dropped_flag", t.cnt_dropped_flag);
    e.add("n_frames", t.n_frames);
    if (t.full_timestamp_flag) {
      e.add("seconds_value", t.seconds_value);
      e.add("minutes_value", t.minutes_value);
      e.add("hours_value", t.hours_value);
    } else {
      e.add("seconds_flag", t.seconds_flag);
      if (t.seconds_flag) {
        e.add("seconds_value", t.seconds_value);
        e.add("minutes_flag", t.minutes_flag);
        if (t.minutes_flag) {
          e.add("minutes_value", t.minutes_value);
          e.add("hours_flag", t.hours_flag);
          if (t.hours_flag) e.add("hours_value", t.hours_value);
        }
      }
    }
    if ((hrd ? hrd->time_offset_length : 24) > 0) e.add("time_offset", t.time_offset);
  }
}

// Compares one SEI unit, after its dispatch, message by message.
std::vector<std::string> compareSei(const TraceUnit& unit, H264CoreContext* core,
                                    const H264Sps* timingSps) {
  std::vector<std::string> problems;
  std::vector<TraceSeiMessage> messages = seiMessages(unit);
  if (int(messages.size()) != core->seiPayloads.count) {
    problems.push_back("trace has " + std::to_string(messages.size()) + " messages, we stored " +
                       std::to_string(core->seiPayloads.count));
    return problems;
  }
  std::map<int64_t, std::size_t> lastOfType;
  for (std::size_t k = 0; k < messages.size(); ++k) lastOfType[messages[k].type] = k;
  for (std::size_t k = 0; k < messages.size(); ++k) {
    const TraceSeiMessage& m = messages[k];
    const H264SeiPayloadEntry& entry = core->seiPayloads.entries[k];
    if (entry.payloadType != m.type || entry.length != m.size) {
      problems.push_back("message " + std::to_string(k) + ": type/size " +
                         std::to_string(entry.payloadType) + "/" + std::to_string(entry.length) +
                         ", trace " + std::to_string(m.type) + "/" + std::to_string(m.size));
      continue;
    }
    // The records hold the last message of their type.
    bool last = lastOfType[m.type] == k;
    Expected e;
    switch (m.type) {
      case kH264SeiBufferingPeriod: {
        if (!last) continue;
        const H264SeiBufferingPeriod& bp = core->bufferingPeriod;
        const H264Sps& sps = core->sps[bp.seq_parameter_set_id];
        e.add("seq_parameter_set_id", bp.seq_parameter_set_id);
        if (sps.vui.nal_hrd_parameters_present_flag) {
          for (int i = 0; i <= sps.vui.nal_hrd.cpb_cnt_minus1; ++i) {
            e.add("initial_cpb_removal_delay", i, bp.nalInitialCpbRemovalDelay[i]);
            e.add("initial_cpb_removal_delay_offset", i, bp.nalInitialCpbRemovalDelayOffset[i]);
          }
        }
        if (sps.vui.vcl_hrd_parameters_present_flag) {
          for (int i = 0; i <= sps.vui.vcl_hrd.cpb_cnt_minus1; ++i) {
            e.add("initial_cpb_removal_delay", i, bp.vclInitialCpbRemovalDelay[i]);
            e.add("initial_cpb_removal_delay_offset", i, bp.vclInitialCpbRemovalDelayOffset[i]);
          }
        }
        break;
      }
      case kH264SeiPicTiming:
        if (!last || !timingSps || !timingSps->vui_parameters_present_flag) continue;
        describePicTiming(e, core->picTiming, *timingSps);
        break;
      case kH264SeiUserDataUnregistered:
        for (int i = 0; i < 16; ++i) e.add("uuid_iso_iec_11578", i, entry.buffer[i]);
        for (int i = 16; i < entry.length; ++i)
          e.add("user_data_payload_byte", i - 16, entry.buffer[i]);
        break;
      case kH264SeiRecoveryPoint:
        if (!last) continue;
        e.add("recovery_frame_cnt", core->recoveryPoint.recovery_frame_cnt);
        e.add("exact_match_flag", core->recoveryPoint.exact_match_flag);
        e.add("broken_link_flag", core->recoveryPoint.broken_link_flag);
        e.add("changing_slice_group_idc", core->recoveryPoint.changing_slice_group_idc);
        break;
      default: continue;  // not interpreted: the payload copy is all there is
    }
    for (const std::string& p : compare(m.fields, e)) {
      problems.push_back("message " + std::to_string(k) + " (type " + std::to_string(m.type) +
                         "): " + p);
    }
  }
  return problems;
}

std::vector<TraceField> fieldsOf(const TraceUnit& unit) {
  std::vector<TraceField> fields;
  for (const TraceEntry& entry : unit.entries) {
    if (!entry.isTitle) fields.push_back(entry.field);
  }
  return fields;
}

// The NAL unit header: the unit's first three elements.
std::vector<TraceField> headerOf(const TraceUnit& unit) {
  std::vector<TraceField> fields = fieldsOf(unit);
  fields.resize(std::min<std::size_t>(fields.size(), 3));
  return fields;
}

bool hasField(const TraceUnit& unit, const std::string& name) {
  for (const TraceEntry& entry : unit.entries) {
    if (!entry.isTitle && entry.field.name == name) return true;
  }
  return false;
}

// How a corpus stream's slices must fare at activation.
H264Status expectedStatus(const std::string& stream) {
  if (stream == "unsupported_422") return kH264StatusChroma422;
  if (stream == "unsupported_444") return kH264StatusChroma444;
  if (stream == "unsupported_10bit") return kH264StatusHighBitDepth;
  return kH264StatusOk;
}

// Splits and dispatches one corpus stream and compares every unit with the trace.
void checkStream(const std::string& name, uint32_t seed) {
  std::string base = corpusDir() + "/" + name;
  std::vector<uint8_t> stream = readFile(base + ".264");
  std::vector<TraceUnit> trace = readTraceLog(base + ".trace");
  TestCore core;
  // Chunks of every size from 1 byte to 4 KiB.
  std::mt19937 random(seed);
  std::vector<Unit> units =
      splitStream(core.get(), stream, [&] { return uint32_t(1 + random() % 4096); });
  ASSERT_EQ(units.size(), trace.size()) << name << ": the trace lists another number of NAL units";

  H264Status wanted = expectedStatus(name);
  int failures = 0;
  int slices = 0;
  for (std::size_t u = 0; u < units.size() && failures < 10; ++u) {
    const TraceUnit& t = trace[u];
    core->seiPayloads.count = 0;  // the driver moves them to each picture
    H264NalResult result = core.dispatch(units[u]);
    Expected e;
    std::vector<std::string> problems;
    int type = core->nalHeader.nal_unit_type;
    switch (type) {
      case kH264NalSps:
        EXPECT_EQ(result, kH264NalParameterSet) << name << " unit " << u;
        describeSps(e, *core->lastSps);
        problems = compare(fieldsOf(t), e);
        break;
      case kH264NalPps:
        EXPECT_EQ(result, kH264NalParameterSet) << name << " unit " << u;
        describePps(e, *core->lastPps, core->sps[core->lastPps->seq_parameter_set_id],
                    hasField(t, "transform_8x8_mode_flag"));
        problems = compare(fieldsOf(t), e);
        break;
      case kH264NalSei: {
        EXPECT_EQ(result, kH264NalSeiHandled) << name << " unit " << u;
        describeNalHeader(e, core->nalHeader);
        problems = compare(headerOf(t), e);
        // Picture timing is read with the active SPS, or before any activation the last one.
        const H264Sps* timingSps = core->activeSps;
        if (!timingSps && core->lastSps && core->lastSps->slot_index >= 0)
          timingSps = core->lastSps;
        std::vector<std::string> more = compareSei(t, core.get(), timingSps);
        problems.insert(problems.end(), more.begin(), more.end());
        break;
      }
      case kH264NalSlice:
      case kH264NalIdrSlice:
        ++slices;
        if (wanted != kH264StatusOk) {
          EXPECT_EQ(result, kH264NalDropped) << name << " unit " << u;
          EXPECT_EQ(core->activationStatus, wanted) << name << " unit " << u;
          continue;
        }
        ASSERT_TRUE(result == kH264NalSliceNewPicture || result == kH264NalSliceSamePicture)
            << name << " unit " << u << ": slice refused, status "
            << h264_status_text(core->activationStatus);
        describeSlice(e, core->sliceHeader, *core->activeSps, *core->activePps);
        problems = compare(fieldsOf(t), e);
        break;
      default: {
        EXPECT_EQ(result, kH264NalIgnored) << name << " unit " << u;
        describeNalHeader(e, core->nalHeader);
        problems = compare(headerOf(t), e);
        break;
      }
    }
    for (const std::string& p : problems) {
      ADD_FAILURE() << name << " unit " << u << " (" << t.title << "): " << p;
      ++failures;
    }
  }
  EXPECT_GT(slices, 0) << name;
}

class CorpusTest : public ::testing::Test {
 protected:
  void SetUp() override { CODECTEST_REQUIRE_FIXTURE("H264_CORPUS", "streams.list"); }
};

TEST_F(CorpusTest, EveryHeaderFieldEqualsTheTrace) {
  std::vector<std::string> streams = corpusStreams();
  ASSERT_FALSE(streams.empty());
  uint32_t seed = 1;
  for (const std::string& name : streams) {
    SCOPED_TRACE(name);
    checkStream(name, seed++);
  }
}

TEST_F(CorpusTest, UnitsDoNotDependOnTheChunking) {
  for (const std::string& name : corpusStreams()) {
    if (name.rfind("conf_", 0) == 0 && name != "conf_paff_field")
      continue;  // the x264 streams suffice
    SCOPED_TRACE(name);
    std::vector<uint8_t> stream = readFile(corpusDir() + "/" + name + ".264");
    std::vector<Unit> whole = splitStream(stream, [] { return 1u << 30; });
    std::vector<Unit> bytes = splitStream(stream, [] { return 1u; });
    std::mt19937 random(7);
    std::vector<Unit> mixed = splitStream(stream, [&] { return uint32_t(1 + random() % 300); });
    EXPECT_EQ(whole, bytes);
    EXPECT_EQ(whole, mixed);
    // And they are the units of a plain reading, emulation prevention removed.
    std::vector<Unit> trimmed;
    for (Unit unit : whole) {
      while (!unit.empty() && unit.back() == 0) unit.pop_back();
      if (!unit.empty()) trimmed.push_back(unit);
    }
    EXPECT_EQ(trimmed, referenceUnits(stream));
  }
}

}  // namespace
