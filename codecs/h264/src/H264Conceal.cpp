// Concealment of lost macroblocks (see H264Conceal.h).
#include "H264Conceal.h"

#include <cstring>

#include "H264MbFlags.h"
#include "H264RowSignals.h"

namespace {

int32_t recordStructure(const H264PictureRecord* p) {
  if (!p->field_pic_flag) return kStructFrame;
  return p->bottom_field_flag ? kStructBottom : kStructTop;
}

// A source is usable when it has samples of the picture's own geometry.
bool usable(const H264PictureRecord* source, const H264PictureRecord* picture) {
  return source && source != picture && source->planes[0] && source->planes[1] &&
         source->planes[2] && source->lumaWidth == picture->lumaWidth &&
         source->lumaHeight == picture->lumaHeight &&
         source->chromaWidth == picture->chromaWidth &&
         source->chromaHeight == picture->chromaHeight;
}

bool lost(const H264MbInfo& m) { return m.sliceNum < 0 || (m.flags & kMbInterFailed); }

// Copies (or fills with `grey` when `from` is null) a block of `width` x `height` samples.
void putBlock(uint8_t* to, int32_t toStride, const uint8_t* from, int32_t fromStride,
              int32_t width, int32_t height) {
  for (int32_t r = 0; r < height; ++r) {
    uint8_t* line = to + std::ptrdiff_t(r) * toStride;
    if (from)
      std::memcpy(line, from + std::ptrdiff_t(r) * fromStride, std::size_t(width));
    else
      std::memset(line, 128, std::size_t(width));
  }
}

}  // namespace

H264PictureRecord* h264_conceal_source(const DecodedPictureStore* store,
                                       const H264PictureRecord* picture) {
  FrameStore* own = picture->frameStore;
  int32_t structure = recordStructure(picture);
  if (structure != kStructFrame) {
    H264PictureRecord* other = &own->pictures[structure == kStructTop ? kStructBottom : kStructTop];
    if (other->flags != -1 && usable(other, picture)) return other;
  }
  if (!store) return nullptr;
  FrameStore* best = nullptr;
  auto consider = [&](FrameStore* fs) {
    if (!fs || fs == own || (fs->flags & (kFsNonExisting | kFsNotDecoded))) return;
    H264PictureRecord* candidate = &fs->pictures[structure];
    if (structure == kStructFrame && fs->fieldPair &&
        (fs->pictures[kStructTop].flags == -1 || fs->pictures[kStructBottom].flags == -1))
      return;  // a frame of one field: half its lines were never written
    if (structure != kStructFrame && fs->fieldPair && candidate->flags == -1) return;
    if (!usable(candidate, picture)) return;
    if (!best || fs->serial - best->serial > 0) best = fs;
  };
  for (int32_t i = 0; i < store->shortTermCount; ++i) consider(store->shortTerm[i]);
  for (int32_t i = 0; i < store->longTermCount; ++i) consider(store->longTerm[i]);
  return best ? &best->pictures[structure] : nullptr;
}

void h264_conceal_rows(H264RowProgress* progress, H264PictureRecord* picture, int32_t fromRow,
                       int32_t toRow) {
  if (!picture || !picture->mbInfo || !picture->planes[0] || !picture->planes[1] ||
      !picture->planes[2])
    return;
  const FrameStore* fs = picture->frameStore;
  if (progress ? progress->keepLost : (fs->flags & (kFsNotDecoded | kFsNonExisting)) != 0) return;
  const int32_t width = picture->widthMbs;
  if (fromRow < 0) fromRow = 0;
  if (toRow > picture->mbRows) toRow = picture->mbRows;
  const bool mbaff = fs->mbaff && !picture->field_pic_flag;
  const H264PictureRecord* source = usable(picture->concealFrom, picture) ? picture->concealFrom
                                                                          : nullptr;
  const int32_t chromaW = picture->chromaWidth / width;
  const int32_t chromaH = picture->chromaHeight / picture->mbRows;
  for (int32_t row = fromRow; row < toRow; ++row) {
    bool waited = false;
    for (int32_t x = 0; x < width; ++x) {
      int32_t addr = mbaff ? 2 * ((row >> 1) * width + x) + (row & 1) : row * width + x;
      if (!lost(picture->mbInfo[addr])) continue;
      if (source && !waited) {
        h264_ref_lines_needed(progress, source, 16 * row + 15 + kH264RowWaitMargin);
        waited = true;
      }
      const int32_t ly = 16 * row, lx = 16 * x;
      const int32_t cy = chromaH * row, cx = chromaW * x;
      putBlock(picture->planes[0] + std::ptrdiff_t(ly) * picture->strides[0] + lx,
               picture->strides[0],
               source ? source->planes[0] + std::ptrdiff_t(ly) * source->strides[0] + lx : nullptr,
               source ? source->strides[0] : 0, 16, 16);
      for (int c = 1; c < 3; ++c)
        putBlock(picture->planes[c] + std::ptrdiff_t(cy) * picture->strides[c] + cx,
                 picture->strides[c],
                 source ? source->planes[c] + std::ptrdiff_t(cy) * source->strides[c] + cx
                        : nullptr,
                 source ? source->strides[c] : 0, chromaW, chromaH);
    }
  }
}
