// The decoded picture buffer: reference marking (ITU-T H.264 clause 8.2.5), frame_num gaps
// (8.2.5.2), storage and output by the bumping process (Annex C, C.4.4 and C.4.5).
#include "H264PictureStore.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "H264Memory.h"

namespace {

constexpr uint32_t kStructRef[3] = {kFsRefBits, kFsRefTop, kFsRefBottom};
constexpr uint32_t kStructLong[3] = {kFsLongBits, kFsLongTop, kFsLongBottom};
constexpr uint32_t kStructPresent[3] = {kFsTopPresent | kFsBottomPresent, kFsTopPresent,
                                        kFsBottomPresent};

int32_t structureOf(const H264PictureRecord* picture) {
  if (!picture->field_pic_flag) return kStructFrame;
  return picture->bottom_field_flag ? kStructBottom : kStructTop;
}

void unmark(FrameStore* fs, int32_t structure) {
  fs->flags &= ~(kStructRef[structure] | kStructLong[structure]);
}

bool isWaiting(const FrameStore* fs) { return !(fs->flags & kFsOutput); }

// The waiting store with the smallest output POC (ties: the first in buffer order).
FrameStore* smallestWaiting(DecodedPictureStore* store) {
  FrameStore* best = nullptr;
  for (int i = 0; i < store->dpbCount; ++i) {
    FrameStore* fs = store->dpb[i];
    if (isWaiting(fs) && (!best || fs->outputPoc < best->outputPoc)) best = fs;
  }
  return best;
}

void removeAt(DecodedPictureStore* store, int index) {
  FrameStore* fs = store->dpb[index];
  std::memmove(&store->dpb[index], &store->dpb[index + 1],
               sizeof(FrameStore*) * std::size_t(store->dpbCount - index - 1));
  --store->dpbCount;
  if (store->delayedMode && !(fs->flags & kFsNonExisting) &&
      store->delayedRelease.count < kH264QueueEntries) {
    fs->releaseStamp = int32_t(store->tick);
    store->delayedRelease.entries[store->delayedRelease.count++] = fs;  // the buffer's hold
  } else {
    h264_fs_release(fs);
  }
}

// Removes the first store that was output and is no reference; true when one was removed.
bool removeOne(DecodedPictureStore* store) {
  for (int i = 0; i < store->dpbCount; ++i) {
    FrameStore* fs = store->dpb[i];
    if ((fs->flags & kFsOutput) && !(fs->flags & kFsRefBits)) {
      removeAt(store, i);
      h264_dpb_rebuild_ref_lists(store);
      return true;
    }
  }
  return false;
}

int32_t maxFrameNumOf(const H264Sps* sps) { return h264_sps_max_frame_num(sps); }

// The frame store among the short-term ones holding the short-term picture with PicNum
// picNumX for the current structure; *structure receives the matching structure.
FrameStore* findShortTerm(DecodedPictureStore* store, int32_t picNumX, bool field,
                          int32_t* structure) {
  for (int i = 0; i < store->shortTermCount; ++i) {
    FrameStore* fs = store->shortTerm[i];
    if (!field) {
      if (h264_fs_is_short_term(fs, kStructFrame) && fs->picNum[kStructFrame] == picNumX) {
        *structure = kStructFrame;
        return fs;
      }
      continue;
    }
    for (int s = kStructTop; s <= kStructBottom; ++s) {
      if (h264_fs_is_short_term(fs, s) && fs->picNum[s] == picNumX) {
        *structure = s;
        return fs;
      }
    }
  }
  return nullptr;
}

FrameStore* findLongTerm(DecodedPictureStore* store, int32_t longTermPicNum, bool field,
                         int32_t* structure) {
  for (int i = 0; i < store->longTermCount; ++i) {
    FrameStore* fs = store->longTerm[i];
    if (!field) {
      if (h264_fs_is_long_term(fs, kStructFrame) &&
          fs->longTermPicNum[kStructFrame] == longTermPicNum) {
        *structure = kStructFrame;
        return fs;
      }
      continue;
    }
    for (int s = kStructTop; s <= kStructBottom; ++s) {
      if (h264_fs_is_long_term(fs, s) && fs->longTermPicNum[s] == longTermPicNum) {
        *structure = s;
        return fs;
      }
    }
  }
  return nullptr;
}

// The long-term fields of a store become unused for reference; its short-term field stays.
void unmarkLongTermFields(FrameStore* fs) {
  if (fs->flags & kFsLongTop) fs->flags &= ~(kFsRefTop | kFsLongTop);
  if (fs->flags & kFsLongBottom) fs->flags &= ~(kFsRefBottom | kFsLongBottom);
}

// Unmarks the long-term fields of every store other than `keep` that holds LongTermFrameIdx
// `idx`.
void unmarkLongTermIdx(DecodedPictureStore* store, int32_t idx, const FrameStore* keep) {
  for (int i = 0; i < store->dpbCount; ++i) {
    FrameStore* fs = store->dpb[i];
    if (fs != keep && (fs->flags & kFsLongBits) && fs->longTermFrameIdx == idx) {
      unmarkLongTermFields(fs);
    }
  }
}

}  // namespace

bool h264_fs_is_short_term(const FrameStore* fs, int32_t structure) {
  uint32_t ref = fs->flags & kStructRef[structure];
  uint32_t lt = fs->flags & kStructLong[structure];
  if (structure == kStructFrame) return ref == kFsRefBits && lt == 0;
  return ref != 0 && lt == 0;
}

bool h264_fs_is_long_term(const FrameStore* fs, int32_t structure) {
  uint32_t ref = fs->flags & kStructRef[structure];
  uint32_t lt = fs->flags & kStructLong[structure];
  if (structure == kStructFrame) return ref == kFsRefBits && lt == kFsLongBits;
  return ref != 0 && lt != 0;
}

void h264_dpb_rebuild_ref_lists(DecodedPictureStore* store) {
  store->shortTermCount = 0;
  store->longTermCount = 0;
  for (int i = 0; i < store->dpbCount; ++i) {
    FrameStore* fs = store->dpb[i];
    bool shortTerm = false;
    bool longTerm = false;
    for (int s = kStructTop; s <= kStructBottom; ++s) {
      if (!(fs->flags & kStructRef[s])) continue;
      if (fs->flags & kStructLong[s])
        longTerm = true;
      else
        shortTerm = true;
    }
    if (shortTerm) store->shortTerm[store->shortTermCount++] = fs;
    if (longTerm) store->longTerm[store->longTermCount++] = fs;
  }
}

void h264_dpb_output(DecodedPictureStore* store, FrameStore* fs) {
  if (fs->flags & (kFsOutput | kFsNonExisting)) return;
  if (store->delayedMode) {
    if (store->delayedOutput.count < kH264QueueEntries) {
      fs->outputStamp = int32_t(store->tick);
      h264_fs_hold(fs);
      store->delayedOutput.entries[store->delayedOutput.count++] = fs;
    }
  } else {
    if (store->display.count >= kH264QueueEntries) {
      // A caller that never fetches loses its oldest picture, not the newest.
      h264_fs_release(h264_queue_pop(&store->display));
    }
    h264_queue_push(&store->display, fs);
  }
  fs->flags |= kFsOutput;
  if (fs->keyPicture) store->cleanStartSeen = 1;
  if (!store->cleanStartSeen) {
    // Pictures before the first clean start predict from pictures the decoder never had.
    for (int s = 0; s < 3; ++s) {
      H264PictureRecord* p = &fs->pictures[s];
      if (s == kStructFrame ? fs->fieldPair : !fs->fieldPair) continue;
      if (p->flags == -1 || p->sliceCount < 1 || !p->slices[0]) continue;
      if (p->slices[0]->header.slice_type != kH264SliceI) p->flags |= kPicDamaged;
    }
  }
}

void h264_dpb_flush(DecodedPictureStore* store, int32_t empty) {
  while (FrameStore* fs = smallestWaiting(store)) h264_dpb_output(store, fs);
  if (!empty) return;
  for (int i = 0; i < store->dpbCount; ++i) {
    store->dpb[i]->flags &= ~(kFsRefBits | kFsLongBits);
    store->dpb[i]->flags |= kFsTopPresent | kFsBottomPresent;
  }
  while (store->dpbCount > 0) removeAt(store, 0);
  store->shortTermCount = 0;
  store->longTermCount = 0;
}

void h264_dpb_flush_decoder(DecodedPictureStore* store, int32_t reset) {
  h264_dpb_flush(store, reset);
  if (!reset) return;
  store->recoveryPending = 0;
  store->recoveryFrameNum = 0;
  store->cleanStartSeen = 0;
  store->idrSeen = 0;
}

void h264_apply_mmco(DecodedPictureStore* store, H264PictureRecord* picture) {
  FrameStore* current = picture->frameStore;
  bool field = picture->field_pic_flag != 0;
  h264_compute_pic_nums(store, current->sps.log2_max_frame_num_minus4, current->frameNum,
                        picture->field_pic_flag, picture->bottom_field_flag);
  int32_t currPicNum = field ? 2 * current->frameNum + 1 : current->frameNum;
  for (int i = 0; i < kH264MaxMmcoOps; ++i) {
    const H264MmcoOp& op = picture->mmco[i];
    int32_t picNumX = currPicNum - (op.difference_of_pic_nums_minus1 + 1);
    int32_t found = 0;
    switch (op.memory_management_control_operation) {
      case 0: i = kH264MaxMmcoOps; continue;
      case 1:
        if (FrameStore* fs = findShortTerm(store, picNumX, field, &found)) unmark(fs, found);
        break;
      case 2:
        if (FrameStore* fs = findLongTerm(store, op.longTermValue, field, &found))
          unmark(fs, found);
        break;
      case 3: {
        if (store->longTermCount >= kH264MaxDpbFrames) break;
        FrameStore* fs = findShortTerm(store, picNumX, field, &found);
        if (!fs) break;
        int32_t idx = op.longTermValue;
        // The index leaves any other frame or field that holds it; the other field of the
        // target's own frame keeps it (8.2.5.4.3).
        if (!(fs->flags & kFsLongBits) || fs->longTermFrameIdx != idx) {
          unmarkLongTermIdx(store, idx, fs);
        }
        fs->flags |= kStructLong[found];
        fs->longTermFrameIdx = idx;
        break;
      }
      case 4: {
        int32_t maxIdx = op.longTermValue - 1;
        for (int k = 0; k < store->dpbCount; ++k) {
          FrameStore* fs = store->dpb[k];
          if ((fs->flags & kFsLongBits) && fs->longTermFrameIdx > maxIdx) unmarkLongTermFields(fs);
        }
        store->maxLongTermFrameIdx = maxIdx;
        break;
      }
      case 5:
        for (int k = 0; k < store->dpbCount; ++k) {
          if (store->dpb[k] != current) store->dpb[k]->flags &= ~(kFsRefBits | kFsLongBits);
        }
        store->maxLongTermFrameIdx = -1;
        picture->flags |= kPicMmco5;
        break;
      case 6:
        unmarkLongTermIdx(store, op.longTermValue, current);
        picture->flags |= kPicLongTerm;
        current->longTermFrameIdx = op.longTermValue;
        break;
      default: break;
    }
    h264_dpb_rebuild_ref_lists(store);
  }
  if (picture->flags & kPicMmco5) h264_poc_after_mmco5(store, picture);
}

void h264_poc_after_mmco5(DecodedPictureStore* store, H264PictureRecord* picture) {
  // The picture counts as the first of a new sequence (8.2.1): its POCs start over, and so
  // do frame_num and the POC state of the next picture.
  FrameStore* current = picture->frameStore;
  H264PictureRecord* top = &current->pictures[kStructTop];
  H264PictureRecord* bottom = &current->pictures[kStructBottom];
  if (!picture->field_pic_flag) {
    int32_t temp = std::min(top->poc, bottom->poc);
    top->poc -= temp;
    bottom->poc -= temp;
    picture->poc = 0;
    store->prevPicOrderCntLsb = top->poc;
  } else {
    picture->poc = 0;
    store->prevPicOrderCntLsb = 0;  // a field's own POC is now 0 (top) or not used (bottom)
  }
  store->topFieldOrderCnt = top->poc;
  store->bottomFieldOrderCnt = bottom->poc;
  store->prevPicOrderCntMsb = 0;
  store->prevFrameNumOffset = 0;
  store->prevHadMmco5 = 1;
  store->prevFrameNum = 0;
  store->prevRefFrameNum = 0;
  current->frameNum = 0;
}

int32_t h264_dpb_store_picture(DecodedPictureStore* store, H264PictureRecord* picture) {
  if (!picture) return 0;
  FrameStore* fs = picture->frameStore;
  if (!store->delayedMode) h264_check_picture_damage(picture);
  int32_t structure = structureOf(picture);
  bool reference = (picture->flags & kPicReference) != 0;
  bool idr = (picture->flags & kPicIdr) != 0;
  if (idr) {
    store->maxLongTermFrameIdx = (picture->flags & kPicLongTerm) ? 0 : -1;
    if (picture->flags & kPicLongTerm) fs->longTermFrameIdx = 0;
  }
  bool adaptive = reference && !idr && picture->adaptive_ref_pic_marking_mode_flag;
  if (adaptive) h264_apply_mmco(store, picture);
  // A second field whose first field is long-term becomes long-term with it (8.2.5.1).
  if (reference && picture->field_pic_flag && !(picture->flags & kPicLongTerm)) {
    uint32_t otherLong = picture->bottom_field_flag ? kFsLongTop : kFsLongBottom;
    uint32_t otherRef = picture->bottom_field_flag ? kFsRefTop : kFsRefBottom;
    if ((fs->flags & otherLong) && (fs->flags & otherRef)) picture->flags |= kPicLongTerm;
  }
  bool isNew =
      !(picture->field_pic_flag && (fs->flags & (kFsTopPresent | kFsBottomPresent | kFsOutput)));
  if (isNew) {
    if (fs->sps.slot_index != store->spsSlot) {
      h264_dpb_flush(store, 1);
      store->spsSlot = fs->sps.slot_index;
    }
    if (idr || (picture->flags & kPicMmco5)) {
      h264_dpb_flush(store, 1);  // no_output_of_prior_pics_flag is not consulted
    } else if (reference && !adaptive) {
      // Sliding window (8.2.5.3): the short-term frame with the smallest FrameNumWrap goes.
      int32_t numFrames = std::max(fs->sps.max_num_ref_frames, 1);
      if (store->shortTermCount > 0 && store->shortTermCount + store->longTermCount >= numFrames) {
        h264_compute_pic_nums(store, fs->sps.log2_max_frame_num_minus4, fs->frameNum,
                              picture->field_pic_flag, picture->bottom_field_flag);
        FrameStore* oldest = store->shortTerm[0];
        for (int i = 1; i < store->shortTermCount; ++i) {
          if (store->shortTerm[i]->frameNumWrap < oldest->frameNumWrap)
            oldest = store->shortTerm[i];
        }
        oldest->flags &= ~(kFsRefBits | kFsLongBits);
        h264_dpb_rebuild_ref_lists(store);
      }
    }
  }

  bool inserted = !isNew;
  if (isNew) {
    bool outputDirectly = false;
    if (store->outputImmediately) h264_dpb_output(store, fs);
    removeOne(store);
    for (int guard = 0;
         store->dpbCount > 0 && store->dpbCount >= store->dpbSize && guard < 4 * kH264QueueEntries;
         ++guard) {
      FrameStore* waiting = smallestWaiting(store);
      if (!reference && (!waiting || picture->poc < waiting->outputPoc)) {
        outputDirectly = true;
        break;
      }
      if (waiting) {
        h264_dpb_output(store, waiting);
      } else if (store->shortTermCount > 0) {
        store->shortTerm[0]->flags &= ~(kFsRefBits | kFsLongBits);
        h264_dpb_rebuild_ref_lists(store);
      } else if (store->longTermCount > 0) {
        store->longTerm[0]->flags &= ~(kFsRefBits | kFsLongBits);
        h264_dpb_rebuild_ref_lists(store);
      }
      removeOne(store);
    }
    if (!outputDirectly && store->dpbCount < store->dpbSize) {
      h264_fs_hold(fs);
      store->dpb[store->dpbCount++] = fs;
      inserted = true;
    }
  }

  // Marking of the frame store.
  H264PictureRecord* top = &fs->pictures[kStructTop];
  H264PictureRecord* bottom = &fs->pictures[kStructBottom];
  bool longTerm = (picture->flags & kPicLongTerm) != 0;
  fs->flags |= kStructPresent[structure];
  if (reference) fs->flags |= kStructRef[structure];
  if (reference && longTerm) fs->flags |= kStructLong[structure];
  if (structure == kStructFrame) {
    fs->topPoc = top->poc;
    fs->bottomPoc = bottom->poc;
    fs->outputPoc = picture->poc;
  } else {
    if (structure == kStructTop)
      fs->topPoc = picture->poc;
    else
      fs->bottomPoc = picture->poc;
    if ((fs->flags & (kFsTopPresent | kFsBottomPresent)) == (kFsTopPresent | kFsBottomPresent)) {
      H264PictureRecord* frame = &fs->pictures[kStructFrame];
      frame->poc = std::min(fs->topPoc, fs->bottomPoc);
      frame->flags =
          (top->flags == -1 ? 0 : top->flags) | (bottom->flags == -1 ? 0 : bottom->flags);
    } else {
      fs->outputPoc = picture->poc;
    }
  }
  // A picture that does not enter the buffer is output once it is marked.
  if (!inserted) h264_dpb_output(store, fs);
  h264_dpb_rebuild_ref_lists(store);
  return 1;
}

void h264_dpb_fill_frame_num_gap(DecodedPictureStore* store, const H264Sps* sps, int32_t frameNum) {
  int32_t maxFrameNum = maxFrameNumOf(sps);
  int32_t poc = std::min(store->topFieldOrderCnt, store->bottomFieldOrderCnt);
  for (int32_t unused = (store->prevRefFrameNum + 1) % maxFrameNum; unused != frameNum;
       unused = (unused + 1) % maxFrameNum) {
    FrameStore* fs = nullptr;
    for (FrameStore& candidate : store->gapPool) {
      if (candidate.holdCount == 0) {
        fs = &candidate;
        break;
      }
    }
    if (!fs) return;
    fs->flags = kFsOutput | kFsNonExisting;
    fs->fieldPair = 0;
    fs->mbaff = 0;
    fs->frameNum = unused;
    fs->longTermFrameIdx = 0;
    fs->widthMbs = h264_sps_width_mbs(sps);
    fs->heightMbs = h264_sps_frame_height_mbs(sps);
    std::memcpy(&fs->sps, sps, sizeof *sps);
    for (int s = 0; s < 3; ++s) {
      H264PictureRecord* p = &fs->pictures[s];
      p->flags = -1;
      p->sliceCount = 0;
      p->poc = poc;
      p->adaptive_ref_pic_marking_mode_flag = 0;
      p->field_pic_flag = s != kStructFrame;
      p->bottom_field_flag = s == kStructBottom;
    }
    fs->pictures[kStructFrame].flags = kPicReference;
    fs->pictures[kStructFrame].mbsExpected = 0;
    // The frame_num chain goes on through the inferred frames (clause 8.2.1).
    if (unused < store->prevFrameNum)
      store->frameNumOffset = store->prevFrameNumOffset + maxFrameNum;
    store->prevFrameNumOffset = store->frameNumOffset;
    h264_dpb_store_picture(store, &fs->pictures[kStructFrame]);
    store->prevFrameNum = unused;
    store->prevRefFrameNum = unused;
  }
}

void h264_check_picture_damage(H264PictureRecord* picture) {
  FrameStore* fs = picture->frameStore;
  if (fs->flags & (kFsNotDecoded | kFsNonExisting)) return;
  int64_t sum = 0;
  int32_t count = std::min(picture->sliceCount, kH264MaxSlicesPerPicture);
  bool damaged = false;
  for (int i = 0; i < count; ++i) {
    const H264SliceRecord* slice = picture->slices[i];
    if (!slice) break;
    if (slice->discard) return;
    if (slice->mbFlagsOr & kMbSliceFailed) break;
    bool usesL0 = (slice->mbFlagsOr & kMbUsesList0) != 0;
    bool usesL1 = (slice->mbFlagsOr & kMbUsesList1) != 0;
    if (slice->header.slice_type == kH264SliceB && (usesL0 || usesL1) &&
        slice->shortTermRefs + slice->longTermRefs == 0) {
      break;
    }
    bool badReference = false;
    for (int list = 0; list < 2 && !badReference; ++list) {
      if (!(list == 0 ? usesL0 : usesL1)) continue;
      for (int j = 0; j < std::min(slice->refCount[list], 32); ++j) {
        const H264PictureRecord* ref = slice->refList[list][j];
        if (!ref) continue;
        const FrameStore* rfs = ref->frameStore;
        bool refDamaged;
        if (ref->flags != -1) {
          refDamaged = (ref->flags & kPicDamaged) != 0;
        } else if (ref->field_pic_flag) {
          int32_t f = rfs->pictures[kStructFrame].flags;
          refDamaged = f != -1 && (f & kPicDamaged);
        } else {
          int32_t t = rfs->pictures[kStructTop].flags;
          int32_t b = rfs->pictures[kStructBottom].flags;
          refDamaged = (t != -1 && (t & kPicDamaged)) || (b != -1 && (b & kPicDamaged));
        }
        if ((rfs->flags & kFsNotDecoded) || refDamaged) {
          badReference = true;
          break;
        }
      }
    }
    if (badReference) break;
    sum += slice->mbCount;
  }
  if (sum != picture->mbsExpected) damaged = true;
  if (damaged) picture->flags |= kPicDamaged;
}
