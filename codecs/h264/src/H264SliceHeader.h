// The slice header (ITU-T H.264 clause 7.3.3, with ref_pic_list_modification() 7.3.3.1,
// pred_weight_table() 7.3.3.2 and dec_ref_pic_marking() 7.3.3.3), read in two steps: the
// first reads what decides which parameter sets apply, the second the rest against the sets
// that the dispatch activated in between.
#pragma once

#include <cstdint>

#include "H264NalHeader.h"

struct H264BitReader;
struct H264CoreContext;
struct H264Sps;

enum : int32_t {
  kH264SliceP = 0,
  kH264SliceB = 1,
  kH264SliceI = 2,
  kH264SliceSP = 3,
  kH264SliceSI = 4,
};

constexpr int kH264MaxRefIdx = 32;
constexpr int kH264MaxMmcoOps = 67;

struct H264RefPicListModification {
  int32_t ref_pic_list_modification_flag[2];
  // Entry j of a list is its j-th operation in bitstream order, the ending idc 3 included.
  int32_t modification_of_pic_nums_idc[2][kH264MaxRefIdx];
  // abs_diff_pic_num_minus1 (idc 0 and 1) or long_term_pic_num (idc 2).
  int32_t modificationValue[2][kH264MaxRefIdx];
};

// Weights ready for weighted prediction: an absent weight holds its default (2 to the power
// of its denominator; 0 for chroma of a monochrome stream) and an absent offset 0; offsets
// are scaled by 2^(bit depth - 8) of their component.
struct H264PredWeightTable {
  int32_t luma_log2_weight_denom;
  int32_t chroma_log2_weight_denom;  // 5 when chroma_format_idc is 0
  uint8_t luma_weight_flag[2][kH264MaxRefIdx];
  uint8_t chroma_weight_flag[2][kH264MaxRefIdx];
  int16_t lumaWeight[2][kH264MaxRefIdx];
  int16_t lumaOffset[2][kH264MaxRefIdx];
  int16_t chromaWeight[2][kH264MaxRefIdx][2];  // [list][reference][Cb, Cr]
  int16_t chromaOffset[2][kH264MaxRefIdx][2];
};

struct H264MmcoOp {
  int32_t memory_management_control_operation;
  int32_t difference_of_pic_nums_minus1;  // operations 1 and 3
  // long_term_pic_num (2), long_term_frame_idx (3, 6) or max_long_term_frame_idx_plus1 (4).
  int32_t longTermValue;
};

struct H264SliceHeader {
  H264NalHeader header;  // of the slice's NAL unit
  int32_t first_mb_in_slice;
  int32_t slice_type;  // reduced to 0..4 (coded values 5..9 are stored minus 5)
  int32_t pic_parameter_set_id;
  int32_t colour_plane_id;
  int32_t frame_num;
  int32_t field_pic_flag;
  int32_t bottom_field_flag;
  int32_t idr_pic_id;  // -1 for a slice that is not an IDR slice
  int32_t pic_order_cnt_lsb;
  int32_t delta_pic_order_cnt_bottom;
  int32_t delta_pic_order_cnt[2];
  int32_t redundant_pic_cnt;
  int32_t direct_spatial_mv_pred_flag;
  int32_t num_ref_idx_active_override_flag;
  int32_t
      num_ref_idx_l0_active_minus1;  // the PPS default unless overridden; set for every slice type
  int32_t num_ref_idx_l1_active_minus1;
  int32_t cabac_init_idc;
  int32_t slice_qp_delta;
  int32_t sp_for_switch_flag;
  int32_t slice_qs_delta;
  int32_t disable_deblocking_filter_idc;
  int32_t slice_alpha_c0_offset_div2;
  int32_t slice_beta_offset_div2;
  int32_t slice_group_change_cycle;
  int32_t no_output_of_prior_pics_flag;
  int32_t long_term_reference_flag;
  int32_t adaptive_ref_pic_marking_mode_flag;
  H264RefPicListModification refPicListModification;
  H264PredWeightTable predWeightTable;
  // Ends with an operation 0 unless all 67 entries hold other operations.
  H264MmcoOp mmcoOps[kH264MaxMmcoOps];
};

// Step 1 (`firstStep` 1) clears the core context's slice header, copies the NAL header into it
// and reads first_mb_in_slice, slice_type and pic_parameter_set_id; step 2 (`firstStep` 0)
// reads the rest with the active SPS and PPS. 1 when the step's elements were read and
// accepted, 0 when the header is refused.
int32_t h264_parse_slice_header(H264CoreContext* core, int32_t firstStep);
int32_t h264_parse_ref_pic_list_modification(H264BitReader* reader, H264SliceHeader* header,
                                             int32_t maxPicNum);
int32_t h264_parse_pred_weight_table(H264BitReader* reader, H264SliceHeader* header,
                                     const H264Sps* sps);
int32_t h264_parse_mmco_list(H264BitReader* reader, H264MmcoOp* ops);

// Ceil(Log2(n)) for n >= 1; 0 for n <= 1.
int32_t h264_ceil_log2(int32_t n);

// IdrPicFlag of a slice header.
inline bool h264_is_idr(const H264SliceHeader* h) {
  return h->header.idr_flag != 0 || h->header.nal_unit_type == kH264NalIdrSlice;
}
