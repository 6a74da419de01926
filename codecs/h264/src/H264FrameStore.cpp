// Frame stores: hold counts, the memory block of a decoded frame (planes, per-macroblock
// information, slice records, side data) and the motion stores, and the pools of the decoded
// picture store.
#include <algorithm>
#include <cstring>

#include "H264Activation.h"
#include "H264Memory.h"
#include "H264Motion.h"
#include "H264PictureJobs.h"
#include "H264CoreContext.h"
#include "H264PictureStore.h"
#include "host/TspFrameLending.h"

namespace {

constexpr int32_t kSideAreaBytes = 256;

int32_t align16(int64_t n) { return int32_t((n + 15) & ~int64_t(15)); }

void initPools(DecodedPictureStore* store) {
  for (int i = 0; i < kH264GapPoolStores; ++i) {
    FrameStore* fs = &store->gapPool[i];
    fs->identifier = -1;
    for (int s = 0; s < 3; ++s) {
      fs->pictures[s].identifier = -1;
      fs->pictures[s].frameStore = fs;
      fs->pictures[s].flags = -1;
      fs->pictures[s].field_pic_flag = s != kStructFrame;
      fs->pictures[s].bottom_field_flag = s == kStructBottom;
    }
  }
}

}  // namespace

void h264_fs_hold(FrameStore* fs) {
  if (fs) ++fs->holdCount;
}

void h264_fs_release(FrameStore* fs) {
  if (!fs || fs->holdCount <= 0) return;
  --fs->holdCount;
  // Nothing reads a free store's planes before the next picture rewrites them; they are left
  // as they are.
}

FrameStore* h264_dpb_take_free_store(DecodedPictureStore* store, int32_t count) {
  count = std::min(count, kH264MainPoolStores);
  // A store whose picture is still lent out would need a fresh block: one that is not lent
  // comes first.
  FrameStore* lent = nullptr;
  for (int i = 0; i < count; ++i) {
    FrameStore* fs = &store->mainPool[i];
    if (fs->holdCount != 0) continue;
    if (tspBlockLent(fs->block)) {
      if (!lent) lent = fs;
      continue;
    }
    h264_fs_hold(fs);
    return fs;
  }
  if (lent) h264_fs_hold(lent);
  return lent;
}

int32_t h264_dpb_has_free_store(const DecodedPictureStore* store) {
  for (int i = 0; i < store->preparedStores; ++i) {
    if (store->mainPool[i].holdCount == 0) return 1;
  }
  return 0;
}

DecodedPictureStore* h264_dpb_create() {
  auto* store = static_cast<DecodedPictureStore*>(TspOs::alloc(sizeof(DecodedPictureStore)));
  if (!store) return nullptr;
  TspOs::fillFast(store, 0, sizeof *store);
  store->maxLongTermFrameIdx = -1;
  store->spsSlot = -1;
  initPools(store);
  return store;
}

void h264_dpb_destroy(H264CoreContext* core, DecodedPictureStore* store) {
  if (!store) return;
  for (FrameStore& fs : store->mainPool) h264_fs_free_buffers(core, &fs);
  TspOs::free(store);
}

int32_t h264_dpb_prepare_stores(H264CoreContext* core) {
  DecodedPictureStore* store = core->dpb;
  int32_t dpbSize = h264_dpb_size(core->activeSps);
  int32_t needed =
      dpbSize + (core->settings.multithreaded ? std::max(core->settings.jobSlots, 1) : 1);
  if (needed > kH264MainPoolStores) return 0;
  needed = std::min(std::max(needed, core->settings.minFrameStores), kH264MainPoolStores);
  for (int i = store->preparedStores; i < needed; ++i) {
    FrameStore* fs = &store->mainPool[i];
    fs->identifier = 4 * i;
    fs->holdCount = 0;
    for (int s = 0; s < 3; ++s) {
      fs->pictures[s].frameStore = fs;
      fs->pictures[s].identifier = fs->identifier + s;
      fs->pictures[s].flags = -1;
      // A record's structure is fixed by its place in the frame store.
      fs->pictures[s].field_pic_flag = s != kStructFrame;
      fs->pictures[s].bottom_field_flag = s == kStructBottom;
    }
  }
  store->preparedStores = std::max(store->preparedStores, needed);
  store->dpbSize = dpbSize;
  return 1;
}

void h264_fs_free_buffers(H264CoreContext* core, FrameStore* fs) {
  (void)core;
  for (H264PictureRecord& p : fs->pictures) {
    h264_aligned_free(p.sliceGroupIds);
    p.sliceGroupIds = nullptr;
    p.sliceGroupIdBytes = 0;
    for (int i = kH264InlineSliceRecords; i < p.sliceRecordsMade; ++i) {
      h264_aligned_free(p.slices[i]);
      p.slices[i] = nullptr;
    }
    for (int i = 0; i < kH264InlineSliceRecords; ++i) p.slices[i] = nullptr;
    p.sliceRecordsMade = 0;
  }
  h264_fs_close_row_signals(fs);  // its slots live in the block
  tspSharedBlockRelease(fs->block);  // a block still lent out lives on with its readers
  fs->block = nullptr;
  h264_aligned_free(fs->motion[0]);
  h264_aligned_free(fs->motion[1]);
  fs->motion[0] = fs->motion[1] = nullptr;
  for (H264StoredSei& sei : fs->sei) {
    h264_aligned_free(sei.buffer);
    sei = H264StoredSei{};
  }
  fs->seiCount = 0;
}

int32_t h264_fs_alloc_buffers(H264CoreContext* core, FrameStore* fs) {
  const H264Sps* sps = core->activeSps;
  int32_t width = core->widthMbs;
  int32_t height = core->frameHeightMbs;
  int32_t chroma = sps->chroma_format_idc;
  int32_t depthLuma = sps->bit_depth_luma_minus8 + 8;
  int32_t depthChroma = sps->bit_depth_chroma_minus8 + 8;
  int32_t memory = core->settings.pictureMemory ? 1 : 0;
  int32_t eightBit = core->settings.eightBitPlanes ? 1 : 0;
  if (fs->block &&
      (fs->widthMbs != width || fs->heightMbs != height || fs->chromaFormat != chroma ||
       fs->bitDepthLuma != depthLuma || fs->bitDepthChroma != depthChroma ||
       fs->eightBitPlanes != eightBit || fs->pictureMemory != memory)) {
    h264_fs_free_buffers(core, fs);
  }
  // A block whose picture is still lent out is left to its readers and the store is laid out
  // in a fresh one, so a lent picture is never overwritten; the store's memory outside the
  // block (motion records, SEI buffers, slice-group maps) stays.
  if (fs->block && tspBlockLent(fs->block)) {
    h264_fs_close_row_signals(fs);
    for (H264PictureRecord& p : fs->pictures) {
      for (int i = kH264InlineSliceRecords; i < p.sliceRecordsMade; ++i) {
        h264_aligned_free(p.slices[i]);
        p.slices[i] = nullptr;
      }
    }
    tspSharedBlockRelease(fs->block);
    fs->block = nullptr;
  }
  if (fs->block) return 1;

  int32_t frameMbs = width * height;
  int32_t lumaBytes = depthLuma > 8 && !eightBit ? 2 : 1;
  int32_t chromaBytes = depthChroma > 8 && !eightBit ? 2 : 1;
  int32_t lumaStride = 16 * width * lumaBytes;
  int32_t chromaMbWidth = chroma == 3 ? 16 : 8;
  int32_t chromaMbRows = chroma == 1 || chroma == 0 ? 8 : 16;
  int32_t chromaRowBytes = align16(int64_t(chromaMbWidth) * width * chromaBytes);
  int64_t lumaSize = int64_t(lumaStride) * 16 * height;
  int64_t chromaSize = 2 * int64_t(chromaRowBytes) * chromaMbRows * height;
  int64_t infoSize = int64_t(kH264MbInfoBytes) * frameMbs;
  if (!memory) lumaSize = chromaSize = infoSize = 0;
  int64_t slicesSize = int64_t(3) * kH264InlineSliceRecords * align16(sizeof(H264SliceRecord));
  int32_t rowSlots = height + 2 * (height / 2);
  int64_t total = align16(lumaSize) + align16(chromaSize) + align16(infoSize) + slicesSize +
                  kSideAreaBytes + align16(int64_t(rowSlots) * 4);
  auto* block = static_cast<uint8_t*>(tspSharedBlockAlloc(std::size_t(total), 16));
  if (!block) return 0;
  fs->block = block;
  fs->widthMbs = width;
  fs->heightMbs = height;
  fs->frameMbs = frameMbs;
  fs->chromaFormat = chroma;
  fs->bitDepthLuma = depthLuma;
  fs->bitDepthChroma = depthChroma;
  fs->eightBitPlanes = eightBit;
  fs->pictureMemory = memory;

  uint8_t* p = block;
  fs->planes[0] = p;
  p += align16(lumaSize);
  uint8_t* chromaArea = p;
  p += align16(chromaSize);
  fs->mbInfo = memory ? reinterpret_cast<H264MbInfo*>(p) : nullptr;
  p += align16(infoSize);
  uint8_t* slices = p;
  p += slicesSize;
  fs->sideArea = p;
  p += kSideAreaBytes;
  fs->rowSignalSlots = reinterpret_cast<int32_t*>(p);
  for (int i = 0; i < rowSlots; ++i) fs->rowSignalSlots[i] = -1;

  fs->strides[0] = lumaStride;
  if (chroma == 3) {
    fs->planes[1] = chromaArea;
    fs->planes[2] = chromaArea + chromaSize / 2;
    fs->strides[1] = fs->strides[2] = chromaRowBytes;
  } else {
    // 4:2:0 and 4:2:2: the two chroma planes interleaved row by row.
    fs->planes[1] = chromaArea;
    fs->planes[2] = chromaArea + chromaRowBytes;
    fs->strides[1] = fs->strides[2] = 2 * chromaRowBytes;
  }
  fs->planeBytes = int32_t(lumaSize + chromaSize);
  if (memory && chroma == 0) {
    if (chromaBytes == 1) {
      std::memset(chromaArea, 0x80, std::size_t(chromaSize));
    } else {
      auto* samples = reinterpret_cast<uint16_t*>(chromaArea);
      std::fill_n(samples, chromaSize / 2, uint16_t(128 << (depthChroma - 8)));
    }
  }

  for (int s = 0; s < 3; ++s) {
    H264PictureRecord* pic = &fs->pictures[s];
    bool field = s != kStructFrame;
    int32_t rows = field ? std::max(height / 2, 1) : height;
    for (H264SliceRecord*& record : pic->slices) record = nullptr;
    pic->sliceRecordsMade = kH264InlineSliceRecords;
    for (int i = 0; i < kH264InlineSliceRecords; ++i) {
      pic->slices[i] = reinterpret_cast<H264SliceRecord*>(
          slices + (s * kH264InlineSliceRecords + i) * align16(sizeof(H264SliceRecord)));
    }
    pic->widthMbs = width;
    pic->mbRows = rows;
    pic->mbsExpected = width * rows;
    pic->identifier = fs->identifier + s;
    pic->frameStore = fs;
    for (int c = 0; c < 3; ++c) {
      int32_t stride = fs->strides[c];
      pic->strides[c] = field ? 2 * stride : stride;
      pic->planes[c] = memory ? fs->planes[c] + (s == kStructBottom ? stride : 0) : nullptr;
    }
    pic->lumaWidth = 16 * width;
    pic->lumaHeight = 16 * rows;
    pic->chromaWidth = chromaMbWidth * width;
    pic->chromaHeight = chromaMbRows * rows;
    pic->mbInfo = fs->mbInfo ? fs->mbInfo + (s == kStructBottom ? frameMbs / 2 : 0) : nullptr;
    pic->motion[0] = pic->motion[1] = nullptr;
    pic->rowSignals = fs->rowSignalSlots + (s == kStructFrame ? 0
                                            : s == kStructTop ? height
                                                              : height + height / 2);
  }
  return 1;
}

void h264_fs_fill_missing_field(FrameStore* fs) {
  if (!fs || !fs->fieldPair || !fs->pictureMemory || !fs->planes[0]) return;
  bool topMissing = fs->pictures[kStructTop].flags == -1;
  bool bottomMissing = fs->pictures[kStructBottom].flags == -1;
  if (topMissing == bottomMissing) return;
  const H264PictureRecord& present = fs->pictures[topMissing ? kStructBottom : kStructTop];
  int32_t lumaBytes = fs->bitDepthLuma > 8 && !fs->eightBitPlanes ? 2 : 1;
  int32_t chromaBytes = fs->bitDepthChroma > 8 && !fs->eightBitPlanes ? 2 : 1;
  for (int c = 0; c < 3; ++c) {
    int32_t rows = c ? present.chromaHeight : present.lumaHeight;
    std::size_t bytes = std::size_t(c ? present.chromaWidth * chromaBytes : present.lumaWidth * lumaBytes);
    std::ptrdiff_t stride = fs->strides[c];
    for (int32_t r = 0; r < rows; ++r) {
      uint8_t* from = fs->planes[c] + (2 * r + (topMissing ? 1 : 0)) * stride;
      std::memcpy(topMissing ? from - stride : from + stride, from, bytes);
    }
  }
}

int32_t h264_alloc_motion_stores(H264CoreContext* core, H264PictureRecord* picture,
                                 H264SliceRecord* slice) {
  (void)core;
  FrameStore* fs = picture->frameStore;
  int32_t type = slice->header.slice_type;
  if (type == kH264SliceI || type == kH264SliceSI) return 1;
  int32_t lists = type == kH264SliceB ? 2 : 1;
  for (int l = 0; l < lists; ++l) {
    if (!fs->motion[l]) {
      fs->motion[l] = static_cast<uint8_t*>(
          h264_aligned_alloc(std::size_t(fs->frameMbs) * kH264MotionBytesPerMb, 16));
      if (!fs->motion[l]) return 0;
    }
    // A field keeps to its own records: the first field's job may still be reading its record
    // while the second field is queued, and a field decoded without this list (an intra first
    // field) wrote nothing there. The frame view has the records once both fields do.
    uint8_t* top = fs->motion[l];
    uint8_t* bottom = top + std::size_t(fs->frameMbs / 2) * kH264MotionBytesPerMb;
    H264PictureRecord* views = fs->pictures;
    // List 1 first attached by a B slice after other slices of the picture: P macroblocks
    // decoded before wrote no list-1 records, and their places hold what an earlier picture of
    // the frame store left, which the loop filter would read as their motion. The picture's
    // records say no motion before the B slice decodes. (Macroblocks decoded afterwards write
    // their own; a P slice after a B slice writes none. List 0 needs no such step: slices
    // before a P slice are intra, and nothing reads an intra macroblock's records.)
    if (l == 1 && picture->sliceCount > 0 && !picture->motion[1]) {
      bool frame = picture == &views[kStructFrame];
      h264_motion_records_unused(frame || picture == &views[kStructTop] ? top : bottom,
                                 frame ? fs->frameMbs : fs->frameMbs / 2);
    }
    if (picture == &views[kStructFrame]) {
      // Left alone when set: a job may be decoding an earlier slice of the picture.
      if (views[kStructFrame].motion[l] != top) views[kStructFrame].motion[l] = top;
      if (views[kStructTop].motion[l] != top) views[kStructTop].motion[l] = top;
      if (views[kStructBottom].motion[l] != bottom) views[kStructBottom].motion[l] = bottom;
      continue;
    }
    bool isTop = picture == &views[kStructTop];
    if (picture->motion[l] != (isTop ? top : bottom)) picture->motion[l] = isTop ? top : bottom;
    const H264PictureRecord* other = &views[isTop ? kStructBottom : kStructTop];
    if (other->motion[l] && views[kStructFrame].motion[l] != top) views[kStructFrame].motion[l] = top;
  }
  return 1;
}
