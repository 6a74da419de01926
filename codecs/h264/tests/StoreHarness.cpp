#include "StoreHarness.h"

#include <cstring>
#include <stdexcept>

H264MmcoOp mmco(int32_t op, int32_t diff, int32_t value) { return H264MmcoOp{op, diff, value}; }

StoreHarness::StoreHarness(int32_t numRefFrames, int32_t log2MaxFrameNum, int32_t dpbSize)
    : store_(h264_dpb_create()), slice_(std::make_unique<H264SliceRecord>()) {
  if (!store_) throw std::runtime_error("no store");
  sps_.slot_index = 0;
  sps_.max_num_ref_frames = numRefFrames;
  sps_.log2_max_frame_num_minus4 = log2MaxFrameNum - 4;
  sps_.frame_mbs_only_flag = 0;
  store_->spsSlot = 0;
  store_->dpbSize = dpbSize;
  store_->preparedStores = kH264MainPoolStores;
  for (int i = 0; i < kH264MainPoolStores; ++i) {
    FrameStore* fs = &store_->mainPool[i];
    fs->identifier = 4 * i;
    for (int s = 0; s < 3; ++s) {
      fs->pictures[s].field_pic_flag = s != kStructFrame;
      fs->pictures[s].bottom_field_flag = s == kStructBottom;
      fs->pictures[s].frameStore = fs;
      fs->pictures[s].identifier = fs->identifier + s;
      fs->pictures[s].flags = -1;
    }
  }
}

StoreHarness::~StoreHarness() {
  h264_dpb_drop_queues(store_);
  h264_dpb_release_stored(store_);
  h264_fs_release(open_);
  h264_dpb_destroy(nullptr, store_);
}

FrameStore* StoreHarness::storeOf(int32_t decodeNumber) const {
  for (FrameStore& fs : store_->mainPool)
    if (fs.serial == decodeNumber && fs.holdCount > 0) return &fs;
  return nullptr;
}

void StoreHarness::collect() {
  while (FrameStore* fs = h264_queue_pop(&store_->display)) {
    outputs_.push_back(fs->serial);
    outputPocs_.push_back(fs->outputPoc);
    h264_fs_release(fs);
  }
}

void StoreHarness::decode(const SynthPicture& p) {
  bool field = p.structure != kStructFrame;
  FrameStore* fs = nullptr;
  if (open_ && field && !p.idr && open_->frameNum == p.frameNum &&
      open_->pictures[p.structure].flags == -1) {
    fs = open_;  // the second field
  } else {
    h264_fs_release(open_);
    open_ = nullptr;
    fs = h264_dpb_take_free_store(store_, kH264MainPoolStores);
    if (!fs) throw std::runtime_error("no free frame store");
    fs->fieldPair = field;
    fs->mbaff = 0;
    fs->flags = 0;
    fs->longTermFrameIdx = 0;
    fs->frameNum = p.frameNum;
    fs->widthMbs = fs->heightMbs = 1;
    fs->serial = serial_++;
    std::memcpy(&fs->sps, &sps_, sizeof sps_);
    for (H264PictureRecord& r : fs->pictures) {
      r.flags = -1;
      r.sliceCount = 0;
      r.mbsExpected = 0;
      r.adaptive_ref_pic_marking_mode_flag = 0;
    }
  }
  H264PictureRecord* pic = &fs->pictures[p.structure];
  pic->field_pic_flag = field;
  pic->bottom_field_flag = p.structure == kStructBottom;
  pic->flags = (p.idr ? kPicIdr : 0) | (p.reference ? kPicReference : 0) |
               (p.idr && p.longTermReference ? kPicLongTerm : 0);
  if (field) {
    pic->poc = p.structure == kStructTop ? p.pocTop : p.pocBottom;
    H264PictureRecord* other =
        &fs->pictures[p.structure == kStructTop ? kStructBottom : kStructTop];
    if (other->flags == -1) other->poc = pic->poc;
  } else {
    fs->pictures[kStructTop].poc = p.pocTop;
    fs->pictures[kStructBottom].poc = p.pocBottom;
    pic->poc = std::min(p.pocTop, p.pocBottom);
  }
  pic->adaptive_ref_pic_marking_mode_flag = !p.mmco.empty();
  std::memset(pic->mmco, 0, sizeof pic->mmco);
  for (std::size_t i = 0; i < p.mmco.size() && i < kH264MaxMmcoOps; ++i) pic->mmco[i] = p.mmco[i];

  H264SliceRecord* slice = slice_.get();
  std::memset(static_cast<void*>(slice), 0, sizeof *slice);
  H264SliceHeader& h = slice->header;
  h.slice_type = p.sliceType;
  h.frame_num = p.frameNum;
  h.field_pic_flag = field;
  h.bottom_field_flag = p.structure == kStructBottom;
  h.header.nal_unit_type = p.idr ? 5 : 1;
  h.header.nal_ref_idc = p.reference ? 1 : 0;
  h.num_ref_idx_l0_active_minus1 = p.numRefIdx[0] - 1;
  h.num_ref_idx_l1_active_minus1 = p.numRefIdx[1] - 1;
  for (int l = 0; l < 2; ++l) {
    auto& mod = h.refPicListModification;
    mod.ref_pic_list_modification_flag[l] = !p.modification[l].empty();
    std::size_t n = std::min<std::size_t>(p.modification[l].size(), kH264MaxRefIdx - 1);
    for (std::size_t i = 0; i < n; ++i) {
      mod.modification_of_pic_nums_idc[l][i] = p.modification[l][i].first;
      mod.modificationValue[l][i] = p.modification[l][i].second;
    }
    mod.modification_of_pic_nums_idc[l][n] = 3;
  }
  slice->picture = pic;
  if (p.sliceType != kH264SliceI) {
    h264_init_ref_lists(store_, pic, &h, slice->refList, slice->refCount);
    h264_modify_ref_lists(store_, pic, &h, slice);
  }
  // The picture keeps a copy of its slice (co-located reads of temporal direct).
  kept_.push_back(std::make_unique<H264SliceRecord>(*slice));
  pic->slices[0] = kept_.back().get();
  pic->sliceCount = 1;
  h264_dpb_store_picture(store_, pic);
  last_ = pic;
  if (field && fs != open_ &&
      (fs->pictures[kStructTop].flags == -1 || fs->pictures[kStructBottom].flags == -1)) {
    open_ = fs;  // the harness's hold waits for the second field
  } else {
    if (fs == open_) open_ = nullptr;
    h264_fs_release(fs);
  }
  collect();
}

std::vector<EntryId> StoreHarness::list(int l) const {
  std::vector<EntryId> out;
  for (int i = 0; i < slice_->refCount[l]; ++i) {
    const H264PictureRecord* r = slice_->refList[l][i];
    if (!r) {
      out.emplace_back(-1, -1);
      continue;
    }
    out.emplace_back(r->frameStore->serial, int32_t(r - r->frameStore->pictures));
  }
  return out;
}

void StoreHarness::flush() {
  h264_fs_release(open_);
  open_ = nullptr;
  h264_dpb_flush(store_, 0);
  collect();
}
