// Slice decoding set-up: what a slice context needs before its macroblocks are decoded
// (pointers, sizes, dequantisation, deblocking parameters, CABAC start state, weighted and
// temporal-direct prediction tables, the slice-group map), and the two per-picture
// preparations the driver runs when it opens a picture (the PPS copy with its slice-group
// identifiers, and the scaling-list choice).
#pragma once

#include <cstdint>

#include "H264RowSignals.h"
#include "H264BitReader.h"
#include "H264PictureStore.h"

struct H264CoreContext;

constexpr int kH264CabacContexts = 1031;
constexpr int kH264DeblockRows = 76;  // qPav -24 .. 51

// One row of the deblocking parameters for one qPav (ITU-T H.264 8.7.2.2).
struct H264DeblockRow {
  int16_t alpha;  // α′ of Table 8-16 at indexA
  int16_t beta;   // β′ at indexB
  int32_t indexA;
  uint8_t control[5];  // bS 0..4: 255, tC0 for bS 1..3 (Table 8-17), 0; all 255 = no filter
  int32_t qpav;
};

struct H264CabacCacheEntry {
  int32_t valid;
  int32_t qp;
  int32_t cabacInitIdc;
  uint8_t states[kH264CabacContexts];
};

struct H264SliceContext {
  uint32_t cpuFlags;
  int32_t simdLevel;  // h264_kernel_level: 4 AVX2, 3 SSSE3, 2 SSE2, 1 MMX-ext, 0 plain
  H264SliceRecord* slice;
  H264PictureRecord* picture;
  FrameStore* frameStore;
  const H264Pps* pps;
  const H264Sps* sps;
  int32_t sliceIndex;
  int32_t sliceType;
  int32_t fieldPicFlag;
  int32_t bottomFieldFlag;
  int32_t mbaffFrameFlag;
  int32_t numRefIdxActive[2];
  int32_t widthMbs;
  int32_t mbRows;
  int32_t picSizeInMbs;
  // Slices decoded in parallel (H264SliceJobs.h): the address the slice stops at, the next
  // slice's first macroblock; 0: the picture's end.
  int32_t mbLimit;
  H264BitReader reader;
  int32_t sliceQp;
  // Deblocking.
  int32_t deblockMode;  // 0 off, 1 normal, 3 not across slice edges (idc + 1)
  H264DeblockRow deblockRows[kH264DeblockRows];
  uint8_t bsDefault[2][16];
  // Dequantisation: LevelScale4x4 [list][QP % 6][raster position], and transposed.
  int32_t levelScale4x4[6][6][16];
  int32_t levelScale4x4T[6][6][16];
  int32_t levelScale8x8[6][6][64];
  int32_t levelScale8x8T[6][6][64];
  const int32_t* dequantSource[12];  // the lists the tables were built from
  // CABAC.
  H264CabacCacheEntry cabacCache[3];  // by slice type code P, B, I
  uint8_t cabacStates[kH264CabacContexts];
  const uint8_t* cabacStart;  // first byte of the slice data
  uint32_t cabacInits;        // initialisations run (the cache's misses)
  void (*cabacInitContexts)(uint8_t* states, int32_t sliceType, int32_t cabacInitIdc, int32_t qp);
  // References.
  uint8_t refIds[kH264RefListSets][kH264RefListEntries + 1];  // [0]: 255 for index -1
  int8_t chromaOffsets[kH264RefListSets][32];
  // Temporal direct and implicit weights for the frame (0) and the two field variants of an
  // MBAFF frame (1 top, 2 bottom).
  int32_t colocatedCode;
  int32_t colocatedBottom;
  int16_t distScaleFactor[3][32];
  int32_t implicitWeights;  // 0: plain average (or explicit), 1: implicitW0 applies
  int16_t implicitW0[3][32][32];
  int32_t explicitWeightBits;  // bit 0 luma, bit 1 chroma
  uint8_t colocatedMap[3][2][32];
  int32_t colocatedShortTerm;  // RefPicList1[0] is a short-term picture (colZeroFlag)
  // Slice groups: MbToSliceGroupMap, one byte per macroblock of the picture.
  uint8_t* sliceGroupMap;
  int32_t sliceGroupMapBytes;
  int32_t mbMask;  // -1, -2 or -4 (decode-mode word 0, 1, 2)
  // Sample format.
  int32_t chromaFormat;
  int32_t chromaMbWidth;
  int32_t chromaMbHeight;
  int32_t lumaSampleBytes;
  int32_t chromaSampleBytes;
  int32_t formatKey[4];
  // The picture's decode index (its frame store's serial).
  int32_t decodeIndex;
  // The macroblock layer's state (H264SliceDecoder.h).
  struct H264SliceDecoder* decoder;
  // Row progress (H264RowSignals.h): a picture job's, with the rows posted to the pictures
  // that read them; on the caller's thread `ownProgress`, which only filters rows as the
  // slices pass them; null before the first slice.
  H264RowProgress* progress;
  H264RowProgress ownProgress;
};

H264SliceContext* h264_slice_context_create(H264CoreContext* core);
void h264_slice_context_destroy(H264SliceContext* context);

// Prepares `context` for slice `index` of its picture; 1.
int32_t h264_setup_slice(H264SliceContext* context, H264SliceRecord* slice, int32_t index);
// Copies the active PPS into the picture with its slice-group identifiers, then chooses the
// scaling lists; 0 when memory runs out.
int32_t h264_picture_copy_pps(H264CoreContext* core, H264PictureRecord* picture);
// The twelve scaling lists of the picture (Table 7-2), from its SPS and PPS copies.
void h264_select_scaling_lists(H264PictureRecord* picture);

// Helpers, each building what its name says.
void h264_build_dequant_4x4(const int32_t* const lists[6], int32_t out[6][6][16],
                            int32_t transposed[6][6][16]);
void h264_build_dequant_8x8(const int32_t* const lists[6], int32_t out[6][6][64],
                            int32_t transposed[6][6][64]);
void h264_build_deblock_table(int32_t filterOffsetA, int32_t filterOffsetB,
                              H264DeblockRow rows[kH264DeblockRows]);
// DistScaleFactor (8.4.1.2.3) of a list-0 reference; 256 when it does not scale.
int32_t h264_dist_scale_factor(int32_t currPoc, int32_t poc0, int32_t poc1, bool longTerm0);
// w0 of implicit bi-prediction (8.4.2.3.1); 32 where the distance does not weigh.
int32_t h264_implicit_w0(int32_t currPoc, int32_t poc0, int32_t poc1, bool longTerm0,
                         bool longTerm1);
// For temporal direct (8.4.1.2.3): for each structure variant (0 the picture, 1 top-field and
// 2 bottom-field macroblocks of an MBAFF frame), each list of the co-located picture's first
// slice and each of its entries, the lowest index of the current slice's list 0 (of that
// variant) that refers to the same frame or field (the field of the current parity for a
// frame reference read by field macroblocks, the frame for a field reference read by a
// frame); 255 when none.
void h264_map_colocated_refs(H264SliceContext* context, const H264SliceRecord* slice,
                             const H264PictureRecord* colocated);
// MbToSliceGroupMap (8.2.2) of a picture: one byte per macroblock into `map`; the map units
// follow the picture structure (frame, field, or MBAFF pairs).
void h264_slice_group_map(const H264Sps* sps, const H264Pps* pps, int32_t sliceGroupChangeCycle,
                          int32_t fieldPicFlag, int32_t mbaffFrameFlag, uint8_t* map);
// The next macroblock address of the slice group of `n` (8.2.2.8): picSizeInMbs when none.
int32_t h264_next_mb_address(const uint8_t* map, int32_t picSizeInMbs, int32_t n);
