// Picture order count (ITU-T H.264 clause 8.2.1) and the picture numbers of the stored
// reference pictures (8.2.4.1).
#include <algorithm>

#include "H264PictureStore.h"

void h264_compute_poc(DecodedPictureStore* store, const H264Sps* sps, const H264SliceHeader* h) {
  bool idr = h264_is_idr(h);
  bool reference = h->header.nal_ref_idc != 0;
  int32_t maxFrameNum = h264_sps_max_frame_num(sps);
  int32_t frameNum = h->frame_num;
  // FrameNumOffset (8-6, 8-11): prevFrameNumOffset is 0 after operation 5 (apply_mmco sets it).
  int32_t frameNumOffset;
  if (idr) {
    frameNumOffset = 0;
  } else if (store->prevFrameNum > frameNum) {
    frameNumOffset = store->prevFrameNumOffset + maxFrameNum;
  } else {
    frameNumOffset = store->prevFrameNumOffset;
  }
  int32_t top = 0;
  int32_t bottom = 0;
  switch (sps->pic_order_cnt_type) {
    case 0: {
      int32_t maxLsb = 1 << (sps->log2_max_pic_order_cnt_lsb_minus4 + 4);
      if (idr) {
        store->prevPicOrderCntMsb = 0;
        store->prevPicOrderCntLsb = 0;
      }
      int32_t lsb = h->pic_order_cnt_lsb;
      int32_t prevLsb = store->prevPicOrderCntLsb;
      int32_t prevMsb = store->prevPicOrderCntMsb;
      int32_t msb;
      if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2)
        msb = prevMsb + maxLsb;
      else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2)
        msb = prevMsb - maxLsb;
      else
        msb = prevMsb;
      if (!h->field_pic_flag) {
        top = msb + lsb;
        bottom = top + h->delta_pic_order_cnt_bottom;
      } else if (!h->bottom_field_flag) {
        top = bottom = msb + lsb;
      } else {
        top = bottom = msb + lsb;
      }
      if (reference) {
        store->prevPicOrderCntMsb = msb;
        store->prevPicOrderCntLsb = lsb;
      }
      break;
    }
    case 1: {
      int32_t cycle = sps->num_ref_frames_in_pic_order_cnt_cycle;
      int64_t absFrameNum = cycle != 0 ? int64_t(frameNumOffset) + frameNum : 0;
      if (!reference && absFrameNum > 0) --absFrameNum;
      int64_t expected = 0;
      if (absFrameNum > 0) {
        int64_t deltaPerCycle = 0;
        for (int i = 0; i < cycle; ++i) deltaPerCycle += sps->offset_for_ref_frame[i];
        int64_t cycleCnt = (absFrameNum - 1) / cycle;
        int64_t inCycle = (absFrameNum - 1) % cycle;
        expected = cycleCnt * deltaPerCycle;
        for (int i = 0; i <= inCycle; ++i) expected += sps->offset_for_ref_frame[i];
      }
      if (!reference) expected += sps->offset_for_non_ref_pic;
      int64_t t;
      int64_t b;
      if (!h->field_pic_flag) {
        t = expected + h->delta_pic_order_cnt[0];
        b = t + sps->offset_for_top_to_bottom_field + h->delta_pic_order_cnt[1];
      } else if (!h->bottom_field_flag) {
        t = b = expected + h->delta_pic_order_cnt[0];
      } else {
        t = b = expected + sps->offset_for_top_to_bottom_field + h->delta_pic_order_cnt[0];
      }
      top = int32_t(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX));
      bottom = int32_t(std::clamp<int64_t>(b, INT32_MIN, INT32_MAX));
      break;
    }
    default: {
      int32_t poc = 0;
      if (!idr) {
        int64_t v = 2 * (int64_t(frameNumOffset) + frameNum) - (reference ? 0 : 1);
        poc = int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
      }
      top = bottom = poc;
      break;
    }
  }
  store->topFieldOrderCnt = top;
  store->bottomFieldOrderCnt = bottom;
  store->frameNumOffset = frameNumOffset;
  store->prevFrameNumOffset = frameNumOffset;
  store->prevFrameNum = frameNum;
  store->prevHadMmco5 = 0;
  if (reference) store->prevRefFrameNum = frameNum;
}

void h264_compute_pic_nums(DecodedPictureStore* store, int32_t log2MaxFrameNumMinus4,
                           int32_t frameNum, int32_t fieldPicFlag, int32_t bottomFieldFlag) {
  int32_t maxFrameNum = 1 << (log2MaxFrameNumMinus4 + 4);
  int32_t same = bottomFieldFlag ? kStructBottom : kStructTop;
  int32_t other = bottomFieldFlag ? kStructTop : kStructBottom;
  for (int i = 0; i < store->shortTermCount; ++i) {
    FrameStore* fs = store->shortTerm[i];
    fs->frameNumWrap = fs->frameNum > frameNum ? fs->frameNum - maxFrameNum : fs->frameNum;
    if (!fieldPicFlag) {
      fs->picNum[kStructFrame] = fs->frameNumWrap;
    } else {
      fs->picNum[same] = 2 * fs->frameNumWrap + 1;
      fs->picNum[other] = 2 * fs->frameNumWrap;
    }
  }
  for (int i = 0; i < store->longTermCount; ++i) {
    FrameStore* fs = store->longTerm[i];
    int32_t idx = fs->longTermFrameIdx;
    if (!fieldPicFlag) {
      fs->longTermPicNum[kStructFrame] = idx;
      fs->longTermPicNum[kStructTop] = idx;
      fs->longTermPicNum[kStructBottom] = idx;
    } else {
      fs->longTermPicNum[same] = 2 * idx + 1;
      fs->longTermPicNum[other] = 2 * idx;
    }
  }
}
