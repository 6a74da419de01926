// The NAL unit header (ITU-T H.264 clause 7.3.1, with the three-byte extension of NAL unit
// types 14 and 20 from Annex G). One word per syntax element; the record is copied whole to
// the front of every parameter set and slice header read from the unit.
#pragma once

#include <cstdint>

struct H264CoreContext;

struct H264NalHeader {
  int32_t forbidden_zero_bit;
  int32_t nal_ref_idc;
  int32_t nal_unit_type;
  // Read for types 14 and 20 only; the other types leave them as the last such unit set them.
  int32_t svc_extension_flag;
  int32_t idr_flag;  // for other types: 1 when nal_unit_type is 5
  int32_t priority_id;
  int32_t no_inter_layer_pred_flag;  // for other types: 1
  int32_t dependency_id;
  int32_t quality_id;
  int32_t temporal_id;
  int32_t use_ref_base_pic_flag;  // for other types: 0
  int32_t discardable_flag;       // for other types: 0
  int32_t output_flag;            // for other types: 1
  int32_t reserved_three_2bits;
  int32_t unused[2];
};
static_assert(sizeof(H264NalHeader) == 64, "the header record is sixteen words");

enum : int32_t {
  kH264NalSlice = 1,
  kH264NalIdrSlice = 5,
  kH264NalSei = 6,
  kH264NalSps = 7,
  kH264NalPps = 8,
  kH264NalAccessUnitDelimiter = 9,
  kH264NalPrefix = 14,
  kH264NalSubsetSps = 15,
  kH264NalSliceExtension = 20,
};

// Reads the header of the unit under the core context's reader into its NAL header record.
// 1 when read; 0 (nothing written) when fewer than 8 bits are left, or 0 when a type-14 or
// type-20 unit has fewer than 24 bits for its extension (the first three words are written).
int32_t h264_parse_nal_header(H264CoreContext* core);
