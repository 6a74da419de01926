#include "h264test/H264StandInSlices.h"

#include <cstddef>
#include <cstring>

#include "H264CoreContext.h"
#include "H264PictureStore.h"
#include "H264SliceSetup.h"

namespace h264test {

void standInCabacInit(uint8_t* states, int32_t sliceType, int32_t cabacInitIdc, int32_t qp) {
  for (int i = 0; i < kH264CabacContexts; ++i)
    states[i] = uint8_t((i + 7 * sliceType + 13 * cabacInitIdc + 31 * qp) & 0x7F);
}

int32_t standInDecodeSliceData(H264SliceContext* c) {
  H264SliceRecord* slice = c->slice;
  H264PictureRecord* picture = c->picture;
  const H264SliceHeader* h = &slice->header;
  int32_t size = picture->mbsExpected;
  int32_t mbaff = c->mbaffFrameFlag;
  int32_t first = h->first_mb_in_slice * (1 + mbaff);
  if (first >= size) return 0;
  bool groups = c->pps->num_slice_groups_minus1 > 0;
  uint32_t index = uint32_t(c->decodeIndex);
  uint8_t value[3] = {uint8_t(index), uint8_t(index >> 8), uint8_t(index >> 16)};
  int32_t w = picture->widthMbs;
  for (int32_t addr = first; addr < size;
       addr = groups ? h264_next_mb_address(c->sliceGroupMap, size, addr) : addr + 1) {
    H264MbInfo* info = picture->mbInfo ? &picture->mbInfo[addr] : nullptr;
    if (info) {
      int16_t owner = info->sliceNum;
      if (owner >= 0 && owner < picture->sliceCount && picture->slices[owner]) {
        --picture->slices[owner]->mbCount;  // a later slice takes the macroblock over
      } else {
        int32_t mbx;
        int32_t mby;
        if (mbaff) {
          mbx = (addr / 2) % w;
          mby = 2 * ((addr / 2) / w) + (addr & 1);
        } else {
          mbx = addr % w;
          mby = addr / w;
        }
        for (int p = 0; p < 3; ++p) {
          int32_t mbw = p == 0 ? 16 : c->chromaMbWidth;
          int32_t mbh = p == 0 ? 16 : c->chromaMbHeight;
          if (p > 0 && c->chromaFormat == 0) break;
          uint8_t* origin = picture->planes[p];
          if (!origin) break;
          int32_t stride = picture->strides[p];
          for (int y = 0; y < mbh; ++y)
            std::memset(origin + std::ptrdiff_t(mby * mbh + y) * stride + mbx * mbw, value[p],
                        std::size_t(mbw));
        }
      }
      info->sliceNum = int16_t(c->sliceIndex);
    }
    ++slice->mbCount;
  }
  if (h->slice_type == kH264SliceP) slice->mbFlagsOr |= kMbUsesList0;
  if (h->slice_type == kH264SliceB) slice->mbFlagsOr |= kMbUsesList0 | kMbUsesList1;
  return 1;
}

void bindStandInSlices(H264CoreContext* core) {
  core->decodeSliceData = standInDecodeSliceData;
  core->cabacInitContexts = standInCabacInit;
  core->decodesRows = 0;
}

}  // namespace h264test
