#include "H264NalHeader.h"

#include "H264BitReader.h"
#include "H264CoreContext.h"

int32_t h264_parse_nal_header(H264CoreContext* core) {
  H264BitReader* r = &core->reader;
  H264NalHeader* h = &core->nalHeader;
  if (h264_bitreader_bits_left(r) < 8) return 0;
  h->forbidden_zero_bit = int32_t(h264_read_bits(r, 1));
  h->nal_ref_idc = int32_t(h264_read_bits(r, 2));
  h->nal_unit_type = int32_t(h264_read_bits(r, 5));
  if (h->nal_unit_type != kH264NalPrefix && h->nal_unit_type != kH264NalSliceExtension) {
    h->use_ref_base_pic_flag = 0;
    h->discardable_flag = 0;
    h->no_inter_layer_pred_flag = 1;
    h->output_flag = 1;
    h->idr_flag = h->nal_unit_type == kH264NalIdrSlice;
    return 1;
  }
  if (h264_bitreader_bits_left(r) < 24) return 0;
  h->svc_extension_flag = int32_t(h264_read_bits(r, 1));
  h->idr_flag = int32_t(h264_read_bits(r, 1));
  h->priority_id = int32_t(h264_read_bits(r, 6));
  h->no_inter_layer_pred_flag = int32_t(h264_read_bits(r, 1));
  h->dependency_id = int32_t(h264_read_bits(r, 3));
  h->quality_id = int32_t(h264_read_bits(r, 4));
  h->temporal_id = int32_t(h264_read_bits(r, 3));
  h->use_ref_base_pic_flag = int32_t(h264_read_bits(r, 1));
  h->discardable_flag = int32_t(h264_read_bits(r, 1));
  h->output_flag = int32_t(h264_read_bits(r, 1));
  h->reserved_three_2bits = int32_t(h264_read_bits(r, 2));
  return 1;
}
