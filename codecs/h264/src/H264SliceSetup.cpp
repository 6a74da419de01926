// Slice decoding set-up (ITU-T H.264 clauses 8.2.2, 8.4.1.2.3, 8.4.2.3.1, 8.5.9, 8.7.2.2),
// and the per-picture PPS copy and scaling-list choice.
#include "H264SliceSetup.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "H264Memory.h"
#include "H264ScalingLists.h"
#include "H264SliceDecoder.h"
#include "H264CoreContext.h"
#include "H264Limits.h"
#include "h264dsp/H264Deblock.h"
#include "h264dsp/H264DspTables.h"

namespace {

// Zig-zag (frame) scan: raster position of scan index idx (Table 8-12 for 4x4, 8-13 for 8x8).
// Scaling lists are always mapped with this scan (8.5.6).
constexpr uint8_t kZigZag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr uint8_t kZigZag8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The v values behind normAdjust4x4 (8-315) and normAdjust8x8 (8-318), by QP % 6.
constexpr int32_t kNormAdjust4x4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                          {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
constexpr int32_t kNormAdjust8x8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                                          {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                                          {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

int32_t normAdjust4x4(int m, int i, int j) {
  if (i % 2 == 0 && j % 2 == 0) return kNormAdjust4x4[m][0];
  if (i % 2 == 1 && j % 2 == 1) return kNormAdjust4x4[m][1];
  return kNormAdjust4x4[m][2];
}

int32_t normAdjust8x8(int m, int i, int j) {
  if (i % 4 == 0 && j % 4 == 0) return kNormAdjust8x8[m][0];
  if (i % 2 == 1 && j % 2 == 1) return kNormAdjust8x8[m][1];
  if (i % 4 == 2 && j % 4 == 2) return kNormAdjust8x8[m][2];
  if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return kNormAdjust8x8[m][3];
  if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return kNormAdjust8x8[m][4];
  return kNormAdjust8x8[m][5];
}

int32_t clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : v > hi ? hi : v; }

const int32_t kFlat16[64] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                             16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                             16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                             16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};

// PicOrderCnt of a reference entry.
int32_t pocOf(const H264PictureRecord* p) {
  if (!p) return 0;
  const FrameStore* fs = p->frameStore;
  if (p->field_pic_flag) return p->bottom_field_flag ? fs->bottomPoc : fs->topPoc;
  return std::min(fs->topPoc, fs->bottomPoc);
}

}  // namespace

H264SliceContext* h264_slice_context_create(H264CoreContext* core) {
  auto* context = static_cast<H264SliceContext*>(TspOs::alloc(sizeof(H264SliceContext)));
  if (!context) return nullptr;
  TspOs::fillFast(context, 0, sizeof *context);
  context->sliceGroupMap = static_cast<uint8_t*>(h264_aligned_alloc(kH264MaxFrameMbs, 16));
  if (!context->sliceGroupMap) {
    TspOs::free(context);
    return nullptr;
  }
  context->sliceGroupMapBytes = kH264MaxFrameMbs;
  context->cpuFlags = core->settings.cpuFlags;
  context->cabacInitContexts = core->cabacInitContexts;
  context->decoder = h264_slice_decoder_create(context);
  if (!context->decoder) {
    h264_aligned_free(context->sliceGroupMap);
    TspOs::free(context);
    return nullptr;
  }
  return context;
}

void h264_slice_context_destroy(H264SliceContext* context) {
  if (!context) return;
  h264_slice_decoder_destroy(context->decoder);
  h264_aligned_free(context->sliceGroupMap);
  TspOs::free(context);
}

void h264_build_dequant_4x4(const int32_t* const lists[6], int32_t out[6][6][16],
                            int32_t transposed[6][6][16]) {
  for (int l = 0; l < 6; ++l) {
    int32_t weight[16];
    for (int idx = 0; idx < 16; ++idx) weight[kZigZag4x4[idx]] = lists[l][idx];
    for (int m = 0; m < 6; ++m) {
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
          int32_t v = weight[4 * i + j] * normAdjust4x4(m, i, j);
          out[l][m][4 * i + j] = v;
          transposed[l][m][4 * j + i] = v;
        }
      }
    }
  }
}

void h264_build_dequant_8x8(const int32_t* const lists[6], int32_t out[6][6][64],
                            int32_t transposed[6][6][64]) {
  for (int l = 0; l < 6; ++l) {
    int32_t weight[64];
    for (int idx = 0; idx < 64; ++idx) weight[kZigZag8x8[idx]] = lists[l][idx];
    for (int m = 0; m < 6; ++m) {
      for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
          int32_t v = weight[8 * i + j] * normAdjust8x8(m, i, j);
          out[l][m][8 * i + j] = v;
          transposed[l][m][8 * j + i] = v;
        }
      }
    }
  }
}

void h264_build_deblock_table(int32_t filterOffsetA, int32_t filterOffsetB,
                              H264DeblockRow rows[kH264DeblockRows]) {
  for (int r = 0; r < kH264DeblockRows; ++r) {
    int32_t qpav = r - 24;
    int32_t indexA = clip3(0, 51, qpav + filterOffsetA);
    int32_t indexB = clip3(0, 51, qpav + filterOffsetB);
    H264DeblockRow& row = rows[r];
    row.alpha = int16_t(h264_deblock_alpha[std::size_t(indexA)]);
    row.beta = int16_t(h264_deblock_beta[std::size_t(indexB)]);
    row.indexA = indexA;
    row.qpav = qpav;
    if (indexA < 16 || indexB < 16) {
      std::memset(row.control, 255, sizeof row.control);
      continue;
    }
    row.control[0] = 255;
    for (int bs = 1; bs <= 3; ++bs)
      row.control[bs] = uint8_t(h264_deblock_tc0[std::size_t(indexA)][std::size_t(bs - 1)]);
    row.control[4] = 0;
  }
}

int32_t h264_dist_scale_factor(int32_t currPoc, int32_t poc0, int32_t poc1, bool longTerm0) {
  if (poc1 == poc0 || longTerm0) return 256;
  int32_t tb = clip3(-128, 127, currPoc - poc0);
  int32_t td = clip3(-128, 127, poc1 - poc0);
  int32_t tx = (16384 + std::abs(td / 2)) / td;
  return clip3(-1024, 1023, (tb * tx + 32) >> 6);
}

int32_t h264_implicit_w0(int32_t currPoc, int32_t poc0, int32_t poc1, bool longTerm0,
                         bool longTerm1) {
  if (poc1 == poc0 || longTerm0 || longTerm1) return 32;
  int32_t tb = clip3(-128, 127, currPoc - poc0);
  int32_t td = clip3(-128, 127, poc1 - poc0);
  int32_t tx = (16384 + std::abs(td / 2)) / td;
  int32_t dsf = clip3(-1024, 1023, (tb * tx + 32) >> 6);
  if ((dsf >> 2) < -64 || (dsf >> 2) > 128) return 32;
  return 64 - (dsf >> 2);
}

void h264_slice_group_map(const H264Sps* sps, const H264Pps* pps, int32_t sliceGroupChangeCycle,
                          int32_t fieldPicFlag, int32_t mbaffFrameFlag, uint8_t* map) {
  int32_t w = h264_sps_width_mbs(sps);
  int32_t h = sps->pic_height_in_map_units_minus1 + 1;
  int32_t size = w * h;
  int32_t groups = pps->num_slice_groups_minus1 + 1;
  int32_t rate = pps->slice_group_change_rate_minus1 + 1;
  int32_t dir = pps->slice_group_change_direction_flag;
  int64_t units0 = std::min<int64_t>(int64_t(sliceGroupChangeCycle) * rate, size);
  int32_t unitsInGroup0 = int32_t(units0);
  int32_t upperLeft = dir ? size - unitsInGroup0 : unitsInGroup0;
  uint8_t units[kH264MaxMapUnits];
  switch (pps->slice_group_map_type) {
    case 0: {
      int32_t i = 0;
      do {
        for (int g = 0; g < groups && i < size; i += pps->run_length_minus1[g++] + 1) {
          for (int j = 0; j <= pps->run_length_minus1[g] && i + j < size; ++j)
            units[i + j] = uint8_t(g);
        }
      } while (i < size);
      break;
    }
    case 1:
      for (int i = 0; i < size; ++i)
        units[i] = uint8_t(((i % w) + (((i / w) * groups) / 2)) % groups);
      break;
    case 2:
      std::memset(units, groups - 1, std::size_t(size));
      for (int g = groups - 2; g >= 0; --g) {
        int32_t yTop = pps->top_left[g] / w, xTop = pps->top_left[g] % w;
        int32_t yBottom = pps->bottom_right[g] / w, xBottom = pps->bottom_right[g] % w;
        for (int y = yTop; y <= yBottom && y < h; ++y)
          for (int x = xTop; x <= xBottom && x < w; ++x) units[y * w + x] = uint8_t(g);
      }
      break;
    case 3: {
      std::memset(units, 1, std::size_t(size));
      int32_t x = (w - dir) / 2, y = (h - dir) / 2;
      int32_t left = x, top = y, right = x, bottom = y;
      int32_t xDir = dir - 1, yDir = dir;
      for (int32_t k = 0; k < unitsInGroup0;) {
        bool vacant = units[y * w + x] == 1;
        if (vacant) units[y * w + x] = 0;
        if (xDir == -1 && x == left) {
          left = std::max(left - 1, 0);
          x = left;
          xDir = 0;
          yDir = 2 * dir - 1;
        } else if (xDir == 1 && x == right) {
          right = std::min(right + 1, w - 1);
          x = right;
          xDir = 0;
          yDir = 1 - 2 * dir;
        } else if (yDir == -1 && y == top) {
          top = std::max(top - 1, 0);
          y = top;
          xDir = 1 - 2 * dir;
          yDir = 0;
        } else if (yDir == 1 && y == bottom) {
          bottom = std::min(bottom + 1, h - 1);
          y = bottom;
          xDir = 2 * dir - 1;
          yDir = 0;
        } else {
          x += xDir;
          y += yDir;
        }
        k += vacant ? 1 : 0;
      }
      break;
    }
    case 4:
      for (int i = 0; i < size; ++i) units[i] = uint8_t(i < upperLeft ? dir : 1 - dir);
      break;
    case 5: {
      int32_t k = 0;
      for (int j = 0; j < w; ++j)
        for (int i = 0; i < h; ++i) units[i * w + j] = uint8_t(k++ < upperLeft ? dir : 1 - dir);
      break;
    }
    default:
      for (int i = 0; i < size; ++i) units[i] = pps->slice_group_id ? pps->slice_group_id[i] : 0;
      break;
  }
  // MbToSliceGroupMap (8.2.2.8).
  int32_t frameMbs = w * h264_sps_frame_height_mbs(sps);
  if (sps->frame_mbs_only_flag || fieldPicFlag) {
    std::memcpy(map, units, std::size_t(size));
  } else if (mbaffFrameFlag) {
    for (int i = 0; i < frameMbs; ++i) map[i] = units[i / 2];
  } else {
    for (int i = 0; i < frameMbs; ++i) map[i] = units[(i / (2 * w)) * w + (i % w)];
  }
}

int32_t h264_next_mb_address(const uint8_t* map, int32_t picSizeInMbs, int32_t n) {
  int32_t i = n + 1;
  while (i < picSizeInMbs && map[i] != map[n]) ++i;
  return i;
}

void h264_map_colocated_refs(H264SliceContext* c, const H264SliceRecord* slice,
                             const H264PictureRecord* colocated) {
  std::memset(c->colocatedMap, 255, sizeof c->colocatedMap);
  if (!colocated) return;
  // The presence of the co-located record as it was when the slice was queued (a picture job
  // reads it while the caller may mark the picture).
  const H264PictureRecord* first = slice->refList[1][0];
  int32_t flags = first && colocated->frameStore == first->frameStore
                      ? slice->colocatedFlags[colocated - colocated->frameStore->pictures]
                      : colocated->flags;
  if (flags == -1 || colocated->sliceCount < 1 || !colocated->slices[0]) return;
  const H264SliceRecord* col = colocated->slices[0];
  const FrameStore* fs = c->frameStore;
  int variants = fs->mbaff ? 3 : 1;
  for (int v = 0; v < variants; ++v) {
    // Field decoding: the picture's own fields; MBAFF variants 1 and 2: field macroblocks.
    bool fieldTarget = v > 0 || c->fieldPicFlag;
    int32_t parity = v == 2 || (v == 0 && c->bottomFieldFlag) ? kStructBottom : kStructTop;
    int set = v == 0 ? 0 : 2 * v;
    const H264PictureRecord* const* list0 = slice->refList[set];
    int32_t n0 = std::min(slice->refCount[set], 32);
    for (int l = 0; l < 2; ++l) {
      int32_t count = std::min(col->refCount[l], 32);
      for (int j = 0; j < count; ++j) {
        const H264PictureRecord* ref = col->refList[l][j];
        if (!ref) continue;
        const FrameStore* refFs = ref->frameStore;
        const H264PictureRecord* target = ref;
        if (fieldTarget && !ref->field_pic_flag) target = &refFs->pictures[parity];
        for (int i = 0; i < n0; ++i) {
          const H264PictureRecord* entry = list0[i];
          if (!entry) continue;
          bool same = fieldTarget || ref->field_pic_flag == 0
                          ? entry == target
                          : entry->frameStore == refFs && !entry->field_pic_flag;
          if (same) {
            c->colocatedMap[v][l][j] = uint8_t(i);
            break;
          }
        }
      }
    }
  }
}

void h264_select_scaling_lists(H264PictureRecord* picture) {
  const H264Sps* sps = &picture->frameStore->sps;
  const H264Pps* pps = &picture->pps;
  if (!sps->seq_scaling_matrix_present_flag && !pps->pic_scaling_matrix_present_flag) {
    for (auto& list : picture->scalingLists) list = kFlat16;
    return;
  }
  H264ScalingMatrices m;
  h264_resolve_scaling_lists(sps, pps, &m);
  for (int i = 0; i < 6; ++i) {
    std::copy(m.list4x4[i], m.list4x4[i] + 16, picture->scalingStorage[i]);
    picture->scalingLists[i] = picture->scalingStorage[i];
  }
  // The resolver keeps the 8x8 lists as Intra Y, Inter Y, Intra Cb, Inter Cb, Intra Cr,
  // Inter Cr; the picture as intra Y, Cb, Cr, inter Y, Cb, Cr.
  static constexpr int kFrom[6] = {0, 2, 4, 1, 3, 5};
  for (int i = 0; i < 6; ++i) {
    std::copy(m.list8x8[kFrom[i]], m.list8x8[kFrom[i]] + 64, picture->scalingStorage[6 + i]);
    picture->scalingLists[6 + i] = picture->scalingStorage[6 + i];
  }
}

int32_t h264_picture_copy_pps(H264CoreContext* core, H264PictureRecord* picture) {
  const H264Pps* pps = core->activePps;
  const H264Sps* sps = core->activeSps;
  int32_t mapUnits = h264_sps_width_mbs(sps) * (sps->pic_height_in_map_units_minus1 + 1);
  if (pps->num_slice_groups_minus1 > 0) {
    // One identifier per map unit of this picture's size (kept while large enough).
    if (picture->sliceGroupIds && picture->sliceGroupIdBytes < mapUnits) {
      h264_aligned_free(picture->sliceGroupIds);
      picture->sliceGroupIds = nullptr;
    }
    if (!picture->sliceGroupIds) {
      picture->sliceGroupIds =
          static_cast<uint8_t*>(h264_aligned_alloc(std::size_t(std::max(mapUnits, 16)), 16));
      if (!picture->sliceGroupIds) return 0;
      picture->sliceGroupIdBytes = mapUnits;
    }
  }
  std::memcpy(&picture->pps, pps, sizeof *pps);
  picture->pps.slice_group_id = picture->sliceGroupIds;
  if (pps->num_slice_groups_minus1 > 0) {
    if (pps->slice_group_map_type == 6 && pps->slice_group_id)
      std::memcpy(picture->sliceGroupIds, pps->slice_group_id, std::size_t(mapUnits));
    else
      std::memset(picture->sliceGroupIds, 0, std::size_t(mapUnits));
  }
  h264_select_scaling_lists(picture);
  return 1;
}

int32_t h264_setup_slice(H264SliceContext* c, H264SliceRecord* slice, int32_t index) {
  H264PictureRecord* picture = slice->picture;
  FrameStore* fs = picture->frameStore;
  const H264SliceHeader* h = &slice->header;
  uint32_t cpu = c->cpuFlags;
  c->simdLevel = h264_kernel_level(cpu);
  c->slice = slice;
  c->picture = picture;
  c->frameStore = fs;
  c->pps = &picture->pps;
  c->sps = &fs->sps;
  c->sliceIndex = index;
  c->sliceType = h->slice_type;
  c->fieldPicFlag = h->field_pic_flag;
  c->bottomFieldFlag = h->bottom_field_flag;
  c->mbaffFrameFlag = fs->mbaff;
  c->numRefIdxActive[0] = h->num_ref_idx_l0_active_minus1 + 1;
  c->numRefIdxActive[1] = h->num_ref_idx_l1_active_minus1 + 1;
  c->widthMbs = picture->widthMbs;
  c->mbRows = picture->mbRows;
  c->picSizeInMbs = picture->mbsExpected;
  c->decodeIndex = fs->serial;
  if (slice->discard) return 1;
  c->reader = slice->reader;
  const H264Pps* pps = c->pps;
  const H264Sps* sps = c->sps;

  // Deblocking.
  bool highDepth = sps->bit_depth_luma_minus8 > 0 || sps->bit_depth_chroma_minus8 > 0;
  if (!slice->deblock || slice->deferredDeblock || h->disable_deblocking_filter_idc == 1 ||
      (fs->eightBitPlanes && highDepth)) {
    c->deblockMode = 0;
  } else {
    c->deblockMode = h->disable_deblocking_filter_idc + 1;
    h264_build_deblock_table(2 * h->slice_alpha_c0_offset_div2, 2 * h->slice_beta_offset_div2,
                             c->deblockRows);
    uint8_t bs = h->slice_type == kH264SliceI ? 3 : 0;
    std::memset(c->bsDefault, bs, sizeof c->bsDefault);
  }

  // Dequantisation: rebuilt only when the lists change. The tables stay the standard's also
  // under qpprime_y_zero_transform_bypass_flag: macroblocks with QP'Y 0 bypass them.
  const int32_t* const* lists = picture->scalingLists;
  if (!std::equal(lists, lists + 6, c->dequantSource)) {
    h264_build_dequant_4x4(lists, c->levelScale4x4, c->levelScale4x4T);
    std::copy(lists, lists + 6, c->dequantSource);
  }
  if (pps->transform_8x8_mode_flag && !std::equal(lists + 6, lists + 12, c->dequantSource + 6)) {
    h264_build_dequant_8x8(lists + 6, c->levelScale8x8, c->levelScale8x8T);
    std::copy(lists + 6, lists + 12, c->dequantSource + 6);
  }

  c->sliceQp = 26 + pps->pic_init_qp_minus26 + h->slice_qp_delta;

  // CABAC: the initialised states of each slice type are kept with their key.
  if (pps->entropy_coding_mode_flag) {
    int32_t code = h->slice_type == kH264SliceB                                      ? 1
                   : (h->slice_type == kH264SliceI || h->slice_type == kH264SliceSI) ? 2
                                                                                     : 0;
    H264CabacCacheEntry& entry = c->cabacCache[code];
    bool hit = entry.valid && entry.qp == c->sliceQp &&
               (code == 2 || entry.cabacInitIdc == h->cabac_init_idc);
    if (!hit) {
      c->cabacInitContexts(entry.states, code, h->cabac_init_idc, clip3(0, 51, c->sliceQp));
      entry.valid = 1;
      entry.qp = c->sliceQp;
      entry.cabacInitIdc = h->cabac_init_idc;
      ++c->cabacInits;
    }
    std::memcpy(c->cabacStates, entry.states, sizeof c->cabacStates);
    int32_t bits = h264_bitreader_position(&c->reader);
    c->cabacStart = c->reader.start + (bits + 7) / 8;
  }

  // Reference identities and chroma offsets (Table 8-9).
  if (h->slice_type == kH264SliceP || h->slice_type == kH264SliceB) {
    int sets = fs->mbaff ? 6 : 2;
    for (int l = 0; l < sets; ++l) {
      c->refIds[l][0] = 255;
      for (int i = 0; i < kH264RefListEntries; ++i) {
        const H264PictureRecord* r = slice->refList[l][i];
        c->refIds[l][i + 1] = r ? uint8_t(r->identifier) : 255;
      }
      for (int i = 0; i < 32; ++i) {
        const H264PictureRecord* r = slice->refList[l][i];
        int8_t offset = 0;
        if (r && sps->chroma_format_idc == 1 && r->field_pic_flag) {
          bool refBottom = r->bottom_field_flag != 0;
          bool curBottom = l < 2 ? h->bottom_field_flag != 0 : l >= 4;
          if (l >= 2 || h->field_pic_flag) {
            if (curBottom && !refBottom) offset = 2;
            if (!curBottom && refBottom) offset = -2;
          }
        }
        c->chromaOffsets[l][i] = offset;
      }
    }
  }

  // Temporal direct and implicit weights.
  c->implicitWeights = 0;
  c->explicitWeightBits = 0;
  if (h->slice_type == kH264SliceB && slice->refList[1][0]) {
    const H264PictureRecord* col = slice->refList[1][0];
    const FrameStore* colFs = col->frameStore;
    c->colocatedShortTerm = slice->refLongTerm[1][0] ? 0 : 1;
    c->colocatedCode = colFs->fieldPair + 2 * colFs->mbaff + 3 * fs->fieldPair + 6 * fs->mbaff;
    int32_t cur = picture->poc;
    c->colocatedBottom = std::abs(cur - colFs->topPoc) >= std::abs(cur - colFs->bottomPoc);
    // The co-located picture: a field of a field pair read by a frame (8.4.1.2.1).
    const H264PictureRecord* colPicture = col;
    if (!col->field_pic_flag && colFs->fieldPair)
      colPicture = &colFs->pictures[c->colocatedBottom ? kStructBottom : kStructTop];
    h264_map_colocated_refs(c, slice, colPicture);
    int variants = fs->mbaff ? 3 : 1;
    for (int v = 0; v < variants; ++v) {
      int32_t currPoc = v == 0   ? cur
                        : v == 1 ? fs->pictures[kStructTop].poc
                                 : fs->pictures[kStructBottom].poc;
      int list0 = v == 0 ? 0 : 2 * v;
      int list1 = list0 + 1;
      const H264PictureRecord* pic1 = slice->refList[list1][0];
      int n0 = std::min(slice->refCount[list0], 32);
      for (int i = 0; i < n0; ++i) {
        const H264PictureRecord* pic0 = slice->refList[list0][i];
        c->distScaleFactor[v][i] =
            int16_t(pic0 && pic1 ? h264_dist_scale_factor(currPoc, pocOf(pic0), pocOf(pic1),
                                                          slice->refLongTerm[list0][i] != 0)
                                 : 256);
      }
    }
    if (pps->weighted_bipred_idc == 2) {
      // One reference each way at the same distance: every weight is 32, the plain average.
      // Not in an MBAFF frame: its field macroblocks also predict from the fields of the
      // other parity, at unequal distances.
      bool single = !fs->mbaff && slice->refCount[0] == 1 && slice->refCount[1] == 1 &&
                    2 * cur == pocOf(slice->refList[1][0]) + pocOf(slice->refList[0][0]);
      c->implicitWeights = single ? 0 : 1;
      if (c->implicitWeights) {
        for (int v = 0; v < variants; ++v) {
          int32_t currPoc = v == 0   ? cur
                            : v == 1 ? fs->pictures[kStructTop].poc
                                     : fs->pictures[kStructBottom].poc;
          int list0 = v == 0 ? 0 : 2 * v;
          int n0 = std::min(slice->refCount[list0], 32);
          int n1 = std::min(slice->refCount[list0 + 1], 32);
          for (int i = 0; i < n0; ++i) {
            for (int j = 0; j < n1; ++j) {
              const H264PictureRecord* p0 = slice->refList[list0][i];
              const H264PictureRecord* p1 = slice->refList[list0 + 1][j];
              c->implicitW0[v][i][j] =
                  int16_t(p0 && p1 ? h264_implicit_w0(currPoc, pocOf(p0), pocOf(p1),
                                                      slice->refLongTerm[list0][i] != 0,
                                                      slice->refLongTerm[list0 + 1][j] != 0)
                                   : 32);
            }
          }
        }
      }
    }
  }
  bool explicitWeights = (h->slice_type == kH264SliceP && pps->weighted_pred_flag) ||
                         (h->slice_type == kH264SliceB && pps->weighted_bipred_idc == 1);
  if (explicitWeights) {
    const H264PredWeightTable& t = h->predWeightTable;
    int lists = h->slice_type == kH264SliceB ? 2 : 1;
    for (int l = 0; l < lists && c->explicitWeightBits != 3; ++l) {
      for (int i = 0; i < std::min(slice->refCount[l], 32) && c->explicitWeightBits != 3; ++i) {
        if (t.luma_weight_flag[l][i] &&
            (t.lumaWeight[l][i] != (1 << t.luma_log2_weight_denom) || t.lumaOffset[l][i] != 0))
          c->explicitWeightBits |= 1;
        if (t.chroma_weight_flag[l][i]) {
          for (int k = 0; k < 2; ++k) {
            if (t.chromaWeight[l][i][k] != (1 << t.chroma_log2_weight_denom) ||
                t.chromaOffset[l][i][k] != 0)
              c->explicitWeightBits |= 2;
          }
        }
      }
    }
  }

  // Slice groups.
  if (pps->num_slice_groups_minus1 > 0) {
    h264_slice_group_map(sps, pps, h->slice_group_change_cycle, h->field_pic_flag, fs->mbaff,
                         c->sliceGroupMap);
  }
  c->mbMask = slice->decodeMode == 1 ? -2 : slice->decodeMode == 2 ? -4 : -1;

  int32_t key[4] = {sps->chroma_format_idc, sps->bit_depth_luma_minus8,
                    sps->bit_depth_chroma_minus8, fs->eightBitPlanes};
  if (!std::equal(key, key + 4, c->formatKey) || c->chromaMbWidth == 0) {
    std::copy(key, key + 4, c->formatKey);
    c->chromaFormat = sps->chroma_format_idc;
    c->chromaMbWidth = sps->chroma_format_idc == 3 ? 16 : 8;
    c->chromaMbHeight = sps->chroma_format_idc <= 1 ? 8 : 16;
    c->lumaSampleBytes = sps->bit_depth_luma_minus8 > 0 && !fs->eightBitPlanes ? 2 : 1;
    c->chromaSampleBytes = sps->bit_depth_chroma_minus8 > 0 && !fs->eightBitPlanes ? 2 : 1;
  }
  return 1;
}
