#include "H264Pps.h"

#include "H264BitReader.h"
#include "H264CoreContext.h"
#include "H264ParseHelpers.h"
#include "H264Memory.h"
#include "H264SliceHeader.h"
#include "H264Sps.h"

using h264_detail::inRange;
using h264_detail::readScalingLists;

namespace {

// The slice-group fields (clause 7.3.2.2); 0 when refused.
int32_t readSliceGroups(H264BitReader* r, H264Pps* pps) {
  if (pps->num_slice_groups_minus1 == 0) {
    pps->slice_group_map_type = 0;
    return 1;
  }
  pps->slice_group_map_type = h264_read_ue(r);
  if (!inRange(pps->slice_group_map_type, 0, 6)) return 0;
  switch (pps->slice_group_map_type) {
    case 0:
      for (int i = 0; i <= pps->num_slice_groups_minus1; ++i)
        pps->run_length_minus1[i] = h264_read_ue(r);
      break;
    case 2:
      for (int i = 0; i < pps->num_slice_groups_minus1; ++i) {
        pps->top_left[i] = h264_read_ue(r);
        pps->bottom_right[i] = h264_read_ue(r);
      }
      break;
    case 3:
    case 4:
    case 5:
      pps->slice_group_change_direction_flag = int32_t(h264_read_bit(r));
      pps->slice_group_change_rate_minus1 = h264_read_ue(r);
      break;
    case 6: {
      pps->pic_size_in_map_units_minus1 = h264_read_ue(r);
      if (!inRange(pps->pic_size_in_map_units_minus1, 0, kH264MaxMapUnits - 1)) return 0;
      if (!pps->slice_group_id) {
        pps->slice_group_id = static_cast<uint8_t*>(h264_aligned_alloc(kH264MaxMapUnits, 16));
        if (!pps->slice_group_id) return 0;
      }
      int width = h264_ceil_log2(pps->num_slice_groups_minus1 + 1);
      int32_t units = pps->pic_size_in_map_units_minus1 + 1;
      if (h264_bitreader_bits_left(r) < units * width) return 0;
      for (int32_t i = 0; i < units; ++i) {
        uint32_t id = h264_read_bits(r, width);
        if (id > uint32_t(pps->num_slice_groups_minus1)) return 0;
        pps->slice_group_id[i] = uint8_t(id);
      }
      break;
    }
    default:  // 1: dispersed, nothing further
      break;
  }
  return 1;
}

}  // namespace

int32_t h264_parse_pps(H264CoreContext* core) {
  H264BitReader* r = &core->reader;
  if (h264_bitreader_bits_left(r) <= 14) return 0;
  int32_t id = h264_read_ue(r);
  if (!inRange(id, 0, 255)) return 0;
  H264Pps* pps = &core->pps[id];
  core->lastPps = pps;
  pps->pic_parameter_set_id = -1;

  pps->seq_parameter_set_id = h264_read_ue(r);
  if (!inRange(pps->seq_parameter_set_id, 0, 31)) return 0;
  pps->entropy_coding_mode_flag = int32_t(h264_read_bit(r));
  pps->bottom_field_pic_order_in_frame_present_flag = int32_t(h264_read_bit(r));
  pps->num_slice_groups_minus1 = h264_read_ue(r);
  if (!inRange(pps->num_slice_groups_minus1, 0, 7)) return 0;
  if (!readSliceGroups(r, pps)) return 0;
  if (h264_bitreader_bits_left(r) <= 10) return 0;

  pps->num_ref_idx_l0_default_active_minus1 = h264_read_ue(r);
  pps->num_ref_idx_l1_default_active_minus1 = h264_read_ue(r);
  if (uint32_t(pps->num_ref_idx_l0_default_active_minus1) > 31 ||
      uint32_t(pps->num_ref_idx_l1_default_active_minus1) > 31) {
    return 0;
  }
  pps->weighted_pred_flag = int32_t(h264_read_bit(r));
  pps->weighted_bipred_idc = int32_t(h264_read_bits(r, 2));
  // -(26 + 36): the bound of the standard for 14-bit luma, whatever the sequence's depth.
  pps->pic_init_qp_minus26 = h264_read_se(r);
  if (!inRange(pps->pic_init_qp_minus26, -62, 25)) return 0;
  pps->pic_init_qs_minus26 = h264_read_se(r);
  if (!inRange(pps->pic_init_qs_minus26, -26, 25)) return 0;
  pps->chroma_qp_index_offset = h264_read_se(r);
  if (!inRange(pps->chroma_qp_index_offset, -12, 12)) return 0;
  pps->deblocking_filter_control_present_flag = int32_t(h264_read_bit(r));
  pps->constrained_intra_pred_flag = int32_t(h264_read_bit(r));
  pps->redundant_pic_cnt_present_flag = int32_t(h264_read_bit(r));

  if (core->compactUnit ? h264_more_rbsp_data_before_boundary(r) : h264_more_rbsp_data(r)) {
    pps->transform_8x8_mode_flag = int32_t(h264_read_bit(r));
    pps->pic_scaling_matrix_present_flag = int32_t(h264_read_bit(r));
    if (pps->pic_scaling_matrix_present_flag) {
      if (!readScalingLists<16>(r, pps->scaling_list_flags_4x4, pps->ScalingList4x4, 6)) return 0;
      if (pps->transform_8x8_mode_flag) {
        // The chroma format of the named SPS as it stands now: the set need not be valid yet.
        int chroma = core->sps[pps->seq_parameter_set_id].chroma_format_idc;
        if (!readScalingLists<64>(r, pps->scaling_list_flags_8x8, pps->ScalingList8x8,
                                  chroma == 3 ? 6 : 2))
          return 0;
      }
    }
    pps->second_chroma_qp_index_offset = h264_read_se(r);
    if (!inRange(pps->second_chroma_qp_index_offset, -12, 12)) return 0;
  } else {
    pps->transform_8x8_mode_flag = 0;
    pps->pic_scaling_matrix_present_flag = 0;
    pps->second_chroma_qp_index_offset = pps->chroma_qp_index_offset;
  }
  pps->pic_parameter_set_id = id;
  return 1;
}
