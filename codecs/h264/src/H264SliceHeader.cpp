#include "H264SliceHeader.h"

#include <cstring>

#include "H264BitReader.h"
#include "H264CoreContext.h"
#include "H264ParseHelpers.h"
#include "H264Pps.h"
#include "H264Sps.h"

using h264_detail::inRange;

namespace {

// Profiles whose slices may use disable_deblocking_filter_idc 3 to 6 (Annex G: Scalable
// Baseline and Scalable High); everywhere else the element ranges over 0..2 (clause 7.4.3).
bool definesExtendedDeblocking(const H264Sps* sps) {
  return sps->profile_idc == 83 || sps->profile_idc == 86;
}

int32_t firstStep(H264CoreContext* core) {
  H264BitReader* r = &core->reader;
  H264SliceHeader* h = &core->sliceHeader;
  std::memset(h, 0, sizeof *h);
  std::memmove(&h->header, &core->nalHeader, sizeof h->header);
  h->first_mb_in_slice = h264_read_ue(r);
  if (h->first_mb_in_slice < 0) return 0;
  int32_t type = h264_read_ue(r);
  if (!inRange(type, 0, 9)) return 0;
  h->slice_type = type > 4 ? type - 5 : type;
  h->pic_parameter_set_id = h264_read_ue(r);
  return inRange(h->pic_parameter_set_id, 0, 255);
}

int32_t secondStep(H264CoreContext* core) {
  H264BitReader* r = &core->reader;
  H264SliceHeader* h = &core->sliceHeader;
  const H264Sps* sps = core->activeSps;
  const H264Pps* pps = core->activePps;
  bool idr = h264_is_idr(h);
  int32_t type = h->slice_type;

  h->colour_plane_id = 0;
  if (sps->separate_colour_plane_flag) h->colour_plane_id = int32_t(h264_read_bits(r, 2));
  h->frame_num = int32_t(h264_read_bits_long(r, sps->log2_max_frame_num_minus4 + 4));
  if (!sps->frame_mbs_only_flag) {
    h->field_pic_flag = int32_t(h264_read_bit(r));
    if (h->field_pic_flag) h->bottom_field_flag = int32_t(h264_read_bit(r));
  }
  // The first macroblock (of a pair, in an MBAFF frame) must lie in the picture.
  int64_t picSizeInMbs =
      int64_t(h264_sps_width_mbs(sps)) * (h264_sps_frame_height_mbs(sps) >> h->field_pic_flag);
  int mbaffFrame = sps->mb_adaptive_frame_field_flag && !h->field_pic_flag;
  if (h->first_mb_in_slice >= (picSizeInMbs >> mbaffFrame)) return 0;

  h->idr_pic_id = -1;
  if (idr) {
    h->idr_pic_id = h264_read_ue(r);
    if (!inRange(h->idr_pic_id, 0, 65535)) return 0;
  }
  bool bottomPresent = pps->bottom_field_pic_order_in_frame_present_flag && !h->field_pic_flag;
  if (sps->pic_order_cnt_type == 0) {
    h->pic_order_cnt_lsb =
        int32_t(h264_read_bits_long(r, sps->log2_max_pic_order_cnt_lsb_minus4 + 4));
    if (bottomPresent) h->delta_pic_order_cnt_bottom = h264_read_se(r);
  }
  if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
    h->delta_pic_order_cnt[0] = h264_read_se(r);
    if (bottomPresent) h->delta_pic_order_cnt[1] = h264_read_se(r);
  }
  if (pps->redundant_pic_cnt_present_flag) {
    h->redundant_pic_cnt = h264_read_ue(r);
    if (!inRange(h->redundant_pic_cnt, 0, 127)) return 0;
  }
  if (type == kH264SliceB) h->direct_spatial_mv_pred_flag = int32_t(h264_read_bit(r));
  h->num_ref_idx_l0_active_minus1 = pps->num_ref_idx_l0_default_active_minus1;
  h->num_ref_idx_l1_active_minus1 = pps->num_ref_idx_l1_default_active_minus1;
  if (type == kH264SliceP || type == kH264SliceB) {
    h->num_ref_idx_active_override_flag = int32_t(h264_read_bit(r));
    if (h->num_ref_idx_active_override_flag) {
      h->num_ref_idx_l0_active_minus1 = h264_read_ue(r);
      if (type == kH264SliceB) h->num_ref_idx_l1_active_minus1 = h264_read_ue(r);
      if (uint32_t(h->num_ref_idx_l0_active_minus1) > 31 ||
          uint32_t(h->num_ref_idx_l1_active_minus1) > 31) {
        return 0;
      }
    }
    int32_t maxPicNum = h264_sps_max_frame_num(sps) << h->field_pic_flag;
    if (!h264_parse_ref_pic_list_modification(r, h, maxPicNum)) return 0;
  }
  if ((pps->weighted_pred_flag && type == kH264SliceP) ||
      (pps->weighted_bipred_idc == 1 && type == kH264SliceB)) {
    if (!h264_parse_pred_weight_table(r, h, sps)) return 0;
  }
  if (h->header.nal_ref_idc != 0) {
    if (idr) {
      h->no_output_of_prior_pics_flag = int32_t(h264_read_bit(r));
      h->long_term_reference_flag = int32_t(h264_read_bit(r));
    } else {
      h->adaptive_ref_pic_marking_mode_flag = int32_t(h264_read_bit(r));
      if (h->adaptive_ref_pic_marking_mode_flag && !h264_parse_mmco_list(r, h->mmcoOps)) return 0;
    }
  }
  if (pps->entropy_coding_mode_flag && type != kH264SliceI && type != kH264SliceSI) {
    h->cabac_init_idc = h264_read_ue(r);
    if (!inRange(h->cabac_init_idc, 0, 2)) return 0;
  }
  h->slice_qp_delta = h264_read_se(r);
  if (type == kH264SliceSP) h->sp_for_switch_flag = int32_t(h264_read_bit(r));
  if (type == kH264SliceSP || type == kH264SliceSI) h->slice_qs_delta = h264_read_se(r);
  if (pps->deblocking_filter_control_present_flag) {
    h->disable_deblocking_filter_idc = h264_read_ue(r);
    int32_t highest = definesExtendedDeblocking(sps) ? 6 : 2;
    if (!inRange(h->disable_deblocking_filter_idc, 0, highest)) return 0;
    if (h->disable_deblocking_filter_idc != 1) {
      h->slice_alpha_c0_offset_div2 = h264_read_se(r);
      if (!inRange(h->slice_alpha_c0_offset_div2, -6, 6)) return 0;
      h->slice_beta_offset_div2 = h264_read_se(r);
      if (!inRange(h->slice_beta_offset_div2, -6, 6)) return 0;
    }
  }
  if (pps->num_slice_groups_minus1 > 0 && pps->slice_group_map_type >= 3 &&
      pps->slice_group_map_type <= 5) {
    int64_t mapUnits = int64_t(h264_sps_width_mbs(sps)) * (sps->pic_height_in_map_units_minus1 + 1);
    int64_t rate = int64_t(pps->slice_group_change_rate_minus1) + 1;
    if (rate < 1) return 0;  // a corrupt rate that reads as negative
    int64_t cycles = (mapUnits + rate - 1) / rate;
    // Ceil(Log2(PicSizeInMapUnits / SliceGroupChangeRate + 1)) of clause 7.4.3.
    int bits = 0;
    while ((int64_t(1) << bits) < cycles + 1) ++bits;
    h->slice_group_change_cycle = int32_t(h264_read_bits_long(r, bits));
  }
  return 1;
}

}  // namespace

int32_t h264_ceil_log2(int32_t n) {
  if (n <= 1) return 0;
  return 32 - __builtin_clz(uint32_t(n - 1));
}

int32_t h264_parse_slice_header(H264CoreContext* core, int32_t first) {
  if (h264_bitreader_bits_left(&core->reader) < 6) return 0;
  return first ? firstStep(core) : secondStep(core);
}

int32_t h264_parse_ref_pic_list_modification(H264BitReader* r, H264SliceHeader* h,
                                             int32_t maxPicNum) {
  H264RefPicListModification* m = &h->refPicListModification;
  int lists = h->slice_type == kH264SliceB ? 2 : 1;
  for (int list = 0; list < lists; ++list) {
    m->ref_pic_list_modification_flag[list] = int32_t(h264_read_bit(r));
    if (!m->ref_pic_list_modification_flag[list]) continue;
    int32_t active = list == 0 ? h->num_ref_idx_l0_active_minus1 : h->num_ref_idx_l1_active_minus1;
    for (int j = 0; j < kH264MaxRefIdx; ++j) {
      int32_t idc = h264_read_ue(r);
      m->modification_of_pic_nums_idc[list][j] = idc;
      if (!inRange(idc, 0, 3)) return 0;
      if (idc == 3) break;
      // At most one operation more than there are active references.
      if (j > active + 1) return 0;
      int32_t value = h264_read_ue(r);
      m->modificationValue[list][j] = value;
      if (idc != 2 && !inRange(value, 0, maxPicNum - 1)) return 0;
    }
  }
  return 1;
}

int32_t h264_parse_pred_weight_table(H264BitReader* r, H264SliceHeader* h, const H264Sps* sps) {
  H264PredWeightTable* w = &h->predWeightTable;
  // ChromaArrayType: separately coded colour planes are read as monochrome pictures.
  bool chroma = sps->chroma_format_idc != 0 && !sps->separate_colour_plane_flag;
  w->luma_log2_weight_denom = h264_read_ue(r);
  int32_t lumaDefault = 1 << (w->luma_log2_weight_denom & 7);
  int32_t chromaDefault = 0;
  w->chroma_log2_weight_denom = 5;
  if (chroma) {
    w->chroma_log2_weight_denom = h264_read_ue(r);
    chromaDefault = 1 << (w->chroma_log2_weight_denom & 7);
  }
  if (uint32_t(w->luma_log2_weight_denom) > 7 || uint32_t(w->chroma_log2_weight_denom) > 7)
    return 0;
  int lumaShift = sps->bit_depth_luma_minus8;
  int chromaShift = sps->bit_depth_chroma_minus8;
  int lists = h->slice_type == kH264SliceB ? 2 : 1;
  for (int list = 0; list < lists; ++list) {
    int32_t count =
        (list == 0 ? h->num_ref_idx_l0_active_minus1 : h->num_ref_idx_l1_active_minus1) + 1;
    for (int32_t i = 0; i < count; ++i) {
      w->luma_weight_flag[list][i] = uint8_t(h264_read_bit(r));
      w->lumaWeight[list][i] = int16_t(lumaDefault);
      w->lumaOffset[list][i] = 0;
      if (w->luma_weight_flag[list][i]) {
        int32_t weight = h264_read_se(r);
        if (!inRange(weight, -128, 127)) return 0;
        int32_t offset = h264_read_se(r);
        if (!inRange(offset, -128, 127)) return 0;
        w->lumaWeight[list][i] = int16_t(weight);
        w->lumaOffset[list][i] = int16_t(offset * (1 << lumaShift));
      }
      for (int c = 0; c < 2; ++c) {
        w->chromaWeight[list][i][c] = int16_t(chromaDefault);
        w->chromaOffset[list][i][c] = 0;
      }
      if (!chroma) continue;
      w->chroma_weight_flag[list][i] = uint8_t(h264_read_bit(r));
      if (!w->chroma_weight_flag[list][i]) continue;
      for (int c = 0; c < 2; ++c) {
        int32_t weight = h264_read_se(r);
        if (!inRange(weight, -128, 127)) return 0;
        int32_t offset = h264_read_se(r);
        if (!inRange(offset, -128, 127)) return 0;
        w->chromaWeight[list][i][c] = int16_t(weight);
        w->chromaOffset[list][i][c] = int16_t(offset * (1 << chromaShift));
      }
    }
  }
  return 1;
}

int32_t h264_parse_mmco_list(H264BitReader* r, H264MmcoOp* ops) {
  for (int i = 0; i < kH264MaxMmcoOps; ++i) {
    H264MmcoOp* op = &ops[i];
    op->memory_management_control_operation = h264_read_ue(r);
    int32_t operation = op->memory_management_control_operation;
    if (!inRange(operation, 0, 6)) return 0;
    if (operation == 0) break;
    if (operation == 1 || operation == 3) op->difference_of_pic_nums_minus1 = h264_read_ue(r);
    if (operation == 2 || operation == 3 || operation == 4 || operation == 6)
      op->longTermValue = h264_read_ue(r);
  }
  return 1;
}
