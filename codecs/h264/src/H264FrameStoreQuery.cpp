// Queries on one decoded frame store (types 0 to 23).
#include <cstring>

#include "H264PictureStore.h"

namespace {

template <typename T>
void put(void* out, T value) {
  std::memcpy(out, &value, sizeof value);
}

bool present(const H264PictureRecord& p) { return p.flags != -1; }

// The record queries 6 and 18 read: the frame, or for a field pair the top field when its
// selection word is set, else the bottom field.
const H264PictureRecord& selected(const FrameStore* fs) {
  if (!fs->fieldPair) return fs->pictures[kStructFrame];
  return fs->pictures[kStructTop].selection ? fs->pictures[kStructTop]
                                            : fs->pictures[kStructBottom];
}

}  // namespace

int32_t h264_query_frame_store(FrameStore* fs, int32_t type, void* out) {
  if (!fs) return 0;
  const H264PictureRecord& frame = fs->pictures[kStructFrame];
  const H264PictureRecord& top = fs->pictures[kStructTop];
  const H264PictureRecord& bottom = fs->pictures[kStructBottom];
  switch (type) {
    case 0:
    case 1:
    case 2: put<uint8_t*>(out, fs->planes[type]); return 1;
    case 3:
    case 4:
    case 5: put<int32_t>(out, fs->strides[type - 3]); return 1;
    case 6: {
      const H264PictureRecord& p = selected(fs);
      int32_t sliceType = p.sliceCount > 0 && p.slices[0] ? p.slices[0]->header.slice_type : 2;
      put<int32_t>(out, sliceType);
      return 1;
    }
    case 7: put<int32_t>(out, fs->fieldPair ? 1 : fs->mbaff ? 2 : 0); return 1;
    case 8: {
      int32_t value;
      if (fs->fieldPair) {
        if (!present(top))
          value = 2;
        else if (!present(bottom))
          value = 1;
        else
          value = fs->topPoc < fs->bottomPoc ? 3 : 4;
        fs->displayStructure = value;
      } else {
        value = fs->picStruct;
      }
      put<int32_t>(out, value);
      return 1;
    }
    case 9: put<int32_t>(out, fs->outputPoc); return 1;
    case 10: {
      struct {
        const uint8_t* data;
        int32_t length;
        int32_t count;
      } record{fs->callerData, fs->callerDataLength, 1};
      put(out, record);
      return 1;
    }
    case 11: put<int32_t>(out, (fs->flags & kFsNotDecoded) ? 1 : 0); return 1;
    case 12: {
      bool damaged = present(frame) && (frame.flags & kPicDamaged);
      if (fs->fieldPair)
        damaged = damaged || (present(top) && (top.flags & kPicDamaged)) ||
                  (present(bottom) && (bottom.flags & kPicDamaged));
      put<int32_t>(out, damaged ? 1 : 0);
      return 1;
    }
    case 13: put<const H264Sps*>(out, &fs->sps); return 1;
    case 14: {
      const H264PictureRecord* p = &frame;
      if (fs->fieldPair) p = present(top) ? &top : &bottom;
      if (!present(*p)) return 1;
      put<const H264Pps*>(out, &p->pps);
      return 1;
    }
    case 15: return 1;
    case 16: {
      bool idr = (present(frame) && (frame.flags & kPicIdr)) ||
                 (present(top) && (top.flags & kPicIdr)) ||
                 (present(bottom) && (bottom.flags & kPicIdr));
      put<int32_t>(out, idr ? 1 : 0);
      return 1;
    }
    case 17: {
      struct {
        const H264StoredSei* entries;
        int32_t count;
      } view{fs->sei, fs->seiCount};
      put(out, view);
      return fs->seiCount > 0;
    }
    case 18: put<const H264PictureRecord::SideData*>(out, selected(fs).sideData); return 1;
    case 21: put<int32_t>(out, fs->eightBitPlanes); return 1;
    case 22: put<int32_t>(out, fs->pictureMemory); return 1;
    case 23: put<int32_t>(out, fs->iSliceCount); return 1;
    default: return 0;
  }
}
