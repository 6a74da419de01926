// Reference picture lists (ITU-T H.264 clause 8.2.4): the initial lists for P and B slices,
// frames and fields (8.2.4.2), the list modification (8.2.4.3), padding by the last entry and
// the field lists of MBAFF frames.
#include <algorithm>
#include <cstring>

#include "H264PictureStore.h"

namespace {

bool eligible(const FrameStore* fs, const FrameStore* current) {
  return fs->identifier >= 0 && fs->widthMbs == current->widthMbs &&
         fs->heightMbs == current->heightMbs;
}

// PicOrderCnt of a stored frame or field pair as the B-slice ordering sees it: both fields
// present, the smaller; one field (the first field of the current pair), that field's.
int32_t storePoc(const FrameStore* fs) {
  bool top = fs->flags & kFsTopPresent;
  bool bottom = fs->flags & kFsBottomPresent;
  if (top && bottom) return std::min(fs->topPoc, fs->bottomPoc);
  return top ? fs->topPoc : fs->bottomPoc;
}

struct StoreList {
  FrameStore* entries[kH264MaxDpbFrames * 2];
  int count = 0;
};

// Frame-store lists become field lists (8.2.4.2.5): fields alternate starting with the
// current parity; when one parity runs out the other follows.
int alternateFields(const StoreList& stores, int32_t parity, bool longTerm, H264PictureRecord** out,
                    int limit) {
  int32_t other = parity == kStructTop ? kStructBottom : kStructTop;
  int n = 0;
  int iSame = 0;
  int iOther = 0;
  auto has = [&](const FrameStore* fs, int32_t s) {
    return longTerm ? h264_fs_is_long_term(fs, s) : h264_fs_is_short_term(fs, s);
  };
  auto next = [&](int& i, int32_t s) -> H264PictureRecord* {
    while (i < stores.count) {
      FrameStore* fs = stores.entries[i++];
      if (has(fs, s)) return &fs->pictures[s];
    }
    return nullptr;
  };
  bool turnSame = true;
  while (n < limit) {
    H264PictureRecord* p = turnSame ? next(iSame, parity) : next(iOther, other);
    if (!p) {
      // This parity ran out: the rest of the other follows.
      p = turnSame ? next(iOther, other) : next(iSame, parity);
      if (!p) break;
      out[n++] = p;
      continue;
    }
    out[n++] = p;
    turnSame = !turnSame;
  }
  return n;
}

int toList(const StoreList& shortTerm, const StoreList& longTerm, bool field, int32_t parity,
           H264PictureRecord** out) {
  int n = 0;
  if (!field) {
    for (int i = 0; i < shortTerm.count && n < 32; ++i)
      out[n++] = &shortTerm.entries[i]->pictures[kStructFrame];
    for (int i = 0; i < longTerm.count && n < 32; ++i)
      out[n++] = &longTerm.entries[i]->pictures[kStructFrame];
    return n;
  }
  n = alternateFields(shortTerm, parity, false, out, 32);
  n += alternateFields(longTerm, parity, true, out + n, 32 - n);
  return n;
}

void sortByLongTermIdx(StoreList& list) {
  std::stable_sort(list.entries, list.entries + list.count,
                   [](const FrameStore* a, const FrameStore* b) {
                     return a->longTermFrameIdx < b->longTermFrameIdx;
                   });
}

}  // namespace

void h264_init_ref_lists(DecodedPictureStore* store, H264PictureRecord* current,
                         const H264SliceHeader* h, H264PictureRecord* lists[2][kH264RefListEntries],
                         int32_t counts[2]) {
  FrameStore* cur = current->frameStore;
  bool field = h->field_pic_flag != 0;
  int32_t parity = h->bottom_field_flag ? kStructBottom : kStructTop;
  h264_compute_pic_nums(store, cur->sps.log2_max_frame_num_minus4, h->frame_num, h->field_pic_flag,
                        h->bottom_field_flag);
  counts[0] = counts[1] = 0;
  for (int l = 0; l < 2; ++l)
    for (int i = 0; i < kH264RefListEntries; ++i) lists[l][i] = nullptr;

  StoreList shortTerm;
  StoreList longTerm;
  for (int i = 0; i < store->shortTermCount; ++i) {
    FrameStore* fs = store->shortTerm[i];
    if (!eligible(fs, cur)) continue;
    if (!field && !h264_fs_is_short_term(fs, kStructFrame)) continue;
    shortTerm.entries[shortTerm.count++] = fs;
  }
  for (int i = 0; i < store->longTermCount; ++i) {
    FrameStore* fs = store->longTerm[i];
    if (!eligible(fs, cur)) continue;
    if (!field && !h264_fs_is_long_term(fs, kStructFrame)) continue;
    longTerm.entries[longTerm.count++] = fs;
  }
  sortByLongTermIdx(longTerm);
  shortTerm.count = std::min(shortTerm.count, kH264MaxDpbFrames);
  longTerm.count = std::min(longTerm.count, kH264MaxDpbFrames);

  if (h->slice_type == kH264SliceP || h->slice_type == kH264SliceSP) {
    // By descending FrameNumWrap (PicNum for frames), 8.2.4.2.1 and 8.2.4.2.2.
    std::stable_sort(
        shortTerm.entries, shortTerm.entries + shortTerm.count,
        [](const FrameStore* a, const FrameStore* b) { return a->frameNumWrap > b->frameNumWrap; });
    counts[0] = toList(shortTerm, longTerm, field, parity, lists[0]);
  } else if (h->slice_type == kH264SliceB) {
    // By POC, 8.2.4.2.3 and 8.2.4.2.4.
    int32_t poc = current->poc;
    StoreList before;
    StoreList after;
    for (int i = 0; i < shortTerm.count; ++i) {
      FrameStore* fs = shortTerm.entries[i];
      int32_t p = storePoc(fs);
      if (p < poc)
        before.entries[before.count++] = fs;
      else if (p > poc)
        after.entries[after.count++] = fs;
      else if (field)
        before.entries[before.count++] = fs;  // a field's own first field (equal POC): past
    }
    std::stable_sort(
        before.entries, before.entries + before.count,
        [](const FrameStore* a, const FrameStore* b) { return storePoc(a) > storePoc(b); });
    std::stable_sort(
        after.entries, after.entries + after.count,
        [](const FrameStore* a, const FrameStore* b) { return storePoc(a) < storePoc(b); });
    StoreList l0;
    StoreList l1;
    for (int i = 0; i < before.count; ++i) l0.entries[l0.count++] = before.entries[i];
    for (int i = 0; i < after.count; ++i) l0.entries[l0.count++] = after.entries[i];
    for (int i = 0; i < after.count; ++i) l1.entries[l1.count++] = after.entries[i];
    for (int i = 0; i < before.count; ++i) l1.entries[l1.count++] = before.entries[i];
    counts[0] = toList(l0, longTerm, field, parity, lists[0]);
    counts[1] = toList(l1, longTerm, field, parity, lists[1]);
    if (counts[1] > 1 && counts[0] == counts[1] &&
        std::equal(lists[0], lists[0] + counts[0], lists[1])) {
      std::swap(lists[1][0], lists[1][1]);
    }
  }
  counts[0] = std::min(counts[0], h->num_ref_idx_l0_active_minus1 + 1);
  counts[1] = std::min(counts[1], h->num_ref_idx_l1_active_minus1 + 1);
  for (int l = 0; l < 2; ++l)
    for (int i = counts[l]; i < kH264RefListEntries; ++i) lists[l][i] = nullptr;
}

void h264_modify_ref_lists(DecodedPictureStore* store, H264PictureRecord* current,
                           const H264SliceHeader* h, H264SliceRecord* slice) {
  FrameStore* cur = current->frameStore;
  bool field = h->field_pic_flag != 0;
  int32_t parity = h->bottom_field_flag ? kStructBottom : kStructTop;
  int32_t maxFrameNum = h264_sps_max_frame_num(&cur->sps);
  int32_t currPicNum = field ? 2 * h->frame_num + 1 : h->frame_num;
  int32_t maxPicNum = field ? 2 * maxFrameNum : maxFrameNum;
  int lists = h->slice_type == kH264SliceB ? 2 : 1;
  const H264RefPicListModification& mod = h->refPicListModification;
  for (int l = 0; l < lists; ++l) {
    H264PictureRecord** list = slice->refList[l];
    int32_t num = (l == 0 ? h->num_ref_idx_l0_active_minus1 : h->num_ref_idx_l1_active_minus1) + 1;
    num = std::min(num, 32);
    int32_t length = slice->refCount[l];
    int32_t refIdx = 0;
    if (mod.ref_pic_list_modification_flag[l]) {
      int32_t picNumPred = currPicNum;
      for (int op = 0; op < kH264MaxRefIdx && refIdx < 32; ++op) {
        int32_t idc = mod.modification_of_pic_nums_idc[l][op];
        if (idc == 3 || idc < 0 || idc > 2) break;
        H264PictureRecord* target = nullptr;
        bool longTerm = idc == 2;
        int32_t number = 0;
        if (!longTerm) {
          int32_t absDiff = mod.modificationValue[l][op] + 1;
          int64_t noWrap = idc == 0 ? int64_t(picNumPred) - absDiff : int64_t(picNumPred) + absDiff;
          noWrap %= maxPicNum;
          if (noWrap < 0) noWrap += maxPicNum;
          picNumPred = int32_t(noWrap);
          number = picNumPred > currPicNum ? picNumPred - maxPicNum : picNumPred;
          for (int i = 0; i < store->shortTermCount && !target; ++i) {
            FrameStore* fs = store->shortTerm[i];
            if (!eligible(fs, cur)) continue;
            if (!field) {
              if (h264_fs_is_short_term(fs, kStructFrame) && fs->picNum[kStructFrame] == number)
                target = &fs->pictures[kStructFrame];
            } else {
              for (int s = kStructTop; s <= kStructBottom && !target; ++s)
                if (h264_fs_is_short_term(fs, s) && fs->picNum[s] == number)
                  target = &fs->pictures[s];
            }
          }
        } else {
          number = mod.modificationValue[l][op];
          for (int i = 0; i < store->longTermCount && !target; ++i) {
            FrameStore* fs = store->longTerm[i];
            if (!eligible(fs, cur)) continue;
            if (!field) {
              if (h264_fs_is_long_term(fs, kStructFrame) &&
                  fs->longTermPicNum[kStructFrame] == number)
                target = &fs->pictures[kStructFrame];
            } else {
              for (int s = kStructTop; s <= kStructBottom && !target; ++s)
                if (h264_fs_is_long_term(fs, s) && fs->longTermPicNum[s] == number)
                  target = &fs->pictures[s];
            }
          }
        }
        if (!target) continue;  // nothing stored under that number: the position stays
        // 8-37 .. 8-39 (and 8-40 .. 8-42): shift, insert, drop the later duplicate.
        for (int c = std::min(num, 32); c > refIdx; --c) list[c] = list[c - 1];
        list[refIdx++] = target;
        int n = refIdx;
        for (int c = refIdx; c <= std::min(num, 32); ++c) {
          if (list[c] != target) list[n++] = list[c];
        }
        for (int c = n; c <= std::min(num, 32); ++c) list[c] = nullptr;
        // The list stays contiguous: its length is its leading non-null entries.
        length = 0;
        while (length < num && list[length]) ++length;
      }
    }
    list[num] = nullptr;
    for (int c = num + 1; c < kH264RefListEntries; ++c) list[c] = nullptr;
    int32_t count = std::min(num, std::max(length, refIdx));
    // Padding: an index past the end refers to the last picture.
    for (int c = std::max({length, refIdx, 1}); c < num; ++c) list[c] = list[c - 1];
    slice->refCount[l] = count;
  }
  (void)parity;
  if (cur->mbaff) {
    for (int l = 0; l < 2; ++l) {
      int32_t frames = std::min(slice->refCount[l], 16);
      for (int k = 0; k < frames; ++k) {
        H264PictureRecord* frame = slice->refList[l][k];
        FrameStore* fs = frame ? frame->frameStore : nullptr;
        H264PictureRecord* top = fs ? &fs->pictures[kStructTop] : nullptr;
        H264PictureRecord* bottom = fs ? &fs->pictures[kStructBottom] : nullptr;
        slice->refList[2 + l][2 * k] = top;
        slice->refList[2 + l][2 * k + 1] = bottom;
        slice->refList[4 + l][2 * k] = bottom;
        slice->refList[4 + l][2 * k + 1] = top;
      }
      slice->refCount[2 + l] = slice->refCount[4 + l] = std::min(2 * slice->refCount[l], 32);
    }
  }
}
