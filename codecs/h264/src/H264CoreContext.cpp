#include "H264CoreContext.h"

#include <cstring>
#include <type_traits>

#include "H264Memory.h"
#include "H264PictureStore.h"

static_assert(std::is_trivially_copyable_v<H264CoreContext>, "the core context is one flat block");

H264CoreContext* h264_core_create() {
  auto* core = static_cast<H264CoreContext*>(TspOs::alloc(sizeof(H264CoreContext)));
  if (!core) return nullptr;
  TspOs::fillFast(core, 0, sizeof *core);
  for (H264Sps& sps : core->sps) sps.slot_index = -1;
  for (H264Pps& pps : core->pps) pps.pic_parameter_set_id = -1;
  return core;
}

void h264_core_destroy(H264CoreContext** pointer) {
  H264CoreContext* core = *pointer;
  if (!core) return;
  h264_release_picture_buffers(core);
  for (H264Pps& pps : core->pps) {
    h264_aligned_free(pps.slice_group_id);
    pps.slice_group_id = nullptr;
  }
  TspOs::free(core);
  *pointer = nullptr;
}

const char* h264_status_text(H264Status status) {
  switch (status) {
    case kH264StatusOk: return "parameter sets active";
    case kH264StatusNoPps:
      return "the slice refers to a picture parameter set that has not been received";
    case kH264StatusNoSps:
      return "the picture parameter set refers to a sequence parameter set that has not been "
             "received";
    case kH264StatusChroma422: return "4:2:2 chroma sampling is not supported";
    case kH264StatusChroma444: return "4:4:4 chroma sampling is not supported";
    case kH264StatusHighBitDepth: return "samples of more than 8 bits are not supported";
    case kH264StatusSwitchingSlice: return "SP and SI slices are not supported";
    case kH264StatusPictureTooLarge: return "the picture is larger than the decoder supports";
  }
  return "unknown status";
}
