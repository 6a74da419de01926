// mb_pred() and sub_mb_pred() of inter macroblocks (ITU-T H.264 clauses 7.3.5.1 and 7.3.5.2),
// one walk for both entropy codings: the reference indices of every partition into the grids
// first, then each partition's vector, its predictor formed once the partitions before it are
// known; direct blocks take the direct motion.
#pragma once

#include <cstdint>

#include "H264LoopHints.h"
#include "H264MbFlags.h"
#include "H264MbTables.h"
#include "H264Motion.h"
#include "H264SliceDecoder.h"

// `Syntax` reads the elements of one entropy coding:
//   bool subMbTypes(bool bSlice, int32_t types[4])   the four sub_mb_types (false: one is out
//                                                    of range)
//   void directMb()                                  the macroblock is B_Direct_16x16
//   void directBlock(int i)                          8x8 block i is direct
//   bool refIdx(int list, int block, int32_t* ref)   ref_idx of the partition whose first 4x4
//                                                    block (decoding order) is `block`
//   bool motion(int list, int block, int x, int y, int w, int h, const int16_t mvp[2])
//       mvd of that partition, its vector mvp + mvd into the cells of the rectangle (x, y, w,
//       h in 4x4 blocks)
// Clears *transform8x8Allowed where a partition is smaller than 8x8 (or direct without
// direct_8x8_inference_flag).
template <class Syntax>
bool h264_inter_mb_pred(H264SliceDecoder* d, const H264InterMbType& type, bool bSlice,
                        bool* transform8x8Allowed, Syntax& syntax) {
  uint32_t flags = type.flags;
  bool direct8x8 = d->context->sps->direct_8x8_inference_flag != 0;
  int lists = bSlice ? 2 : 1;
  if (flags & kMbDirect) {  // B_Direct_16x16
    *transform8x8Allowed = direct8x8;
    syntax.directMb();
    h264_direct_motion(d, 15);
    return true;
  }
  if (type.parts == 4) {
    int32_t types[4];
    if (!syntax.subMbTypes(bSlice, types)) return false;
    const H264InterMbType* sub[4];
    int directMask = 0;
    // The loops over the four blocks stay loops: unrolled, each copy took lines of the
    // instruction cache of its own for macroblocks that are a few in a hundred, and the loops
    // run fewer instructions besides (docs/design/h264.md, dense-path round).
    H264_LOOP_ROLLED
    for (int i = 0; i < 4; ++i) {
      sub[i] = bSlice ? &kH264BSubMbTypes[types[i]] : &kH264PSubMbTypes[types[i]];
      d->mb.subMbType[i] = uint16_t(sub[i]->flags);
      bool isDirect = (sub[i]->flags & kMbDirect) != 0;
      if (isDirect) {
        directMask |= 1 << i;
        syntax.directBlock(i);
      }
      if (isDirect ? !direct8x8 : !(sub[i]->flags & kMbPart16x16)) *transform8x8Allowed = false;
    }
    if (directMask) h264_direct_motion(d, directMask);
    for (int list = 0; list < lists; ++list) {
      H264_LOOP_ROLLED
      for (int i = 0; i < 4; ++i) {
        if ((sub[i]->flags & kMbDirect) || !(sub[i]->flags & (0x80u << (2 * list)))) continue;
        int32_t ref = 0;
        if (!syntax.refIdx(list, 4 * i, &ref)) return false;
        h264_fill_ref(d, list, 2 * (i & 1), 2 * (i >> 1), 2, 2, int8_t(ref));
      }
    }
    for (int list = 0; list < lists; ++list) {
      H264_LOOP_ROLLED
      for (int i = 0; i < 4; ++i) {
        uint32_t f = sub[i]->flags;
        if ((f & kMbDirect) || !(f & (0x80u << (2 * list)))) continue;
        int x0 = 2 * (i & 1), y0 = 2 * (i >> 1);
        int ref = d->refGrid[list][17 + 16 * y0 + x0];
        // Sub-partition k: its first block, position and size in 4x4 blocks.
        for (int k = 0; k < sub[i]->parts; ++k) {
          auto [dx, dy, w, h] = h264_sub_partition(f, k);
          int block = 4 * i + 2 * dy + dx;
          int16_t mvp[2];
          h264_mv_predict(d, list, w, block, ref, mvp);
          if (!syntax.motion(list, block, x0 + dx, y0 + dy, w, h, mvp)) return false;
        }
      }
    }
    return true;
  }
  // 16x16, 16x8 and 8x16: the partitions' sizes and positions in 4x4 blocks.
  int shape = (flags & kMbPart16x8) ? 1 : (flags & kMbPart8x16) ? 2 : 0;
  int w = shape == 2 ? 2 : 4, h = shape == 1 ? 2 : 4;
  auto firstBlock = [shape](int p) { return shape == 0 ? 0 : shape == 1 ? 8 * p : 4 * p; };
  for (int list = 0; list < lists; ++list) {
    for (int p = 0; p < type.parts; ++p) {
      if (!(flags & (0x80u << (p + 2 * list)))) continue;
      int32_t ref = 0;
      if (!syntax.refIdx(list, firstBlock(p), &ref)) return false;
      h264_fill_ref(d, list, shape == 2 ? 2 * p : 0, shape == 1 ? 2 * p : 0, w, h, int8_t(ref));
    }
  }
  for (int list = 0; list < lists; ++list) {
    for (int p = 0; p < type.parts; ++p) {
      if (!(flags & (0x80u << (p + 2 * list)))) continue;
      int x = shape == 2 ? 2 * p : 0, y = shape == 1 ? 2 * p : 0;
      int16_t mvp[2];
      h264_mv_predict_part(d, list, shape, p, d->refGrid[list][17 + 16 * y + x], mvp);
      if (!syntax.motion(list, firstBlock(p), x, y, w, h, mvp)) return false;
    }
  }
  return true;
}
