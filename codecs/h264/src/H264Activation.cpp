#include "H264Activation.h"

#include <algorithm>

#include "H264SliceSetup.h"
#include "H264Limits.h"
#include "H264PictureStore.h"

namespace {

// MaxDpbMbs by level_idc (Table A-1). Level 1b, coded as 9 (or as 11 with
// constraint_set3_flag), and unknown levels take the value of level 5.1.
int64_t maxDpbMbs(int32_t levelIdc) {
  switch (levelIdc) {
    case 10: return 396;
    case 11: return 900;
    case 12:
    case 13:
    case 20: return 2376;
    case 21: return 4752;
    case 22:
    case 30: return 8100;
    case 31: return 18000;
    case 32: return 20480;
    case 40:
    case 41:
    case 42: return 32768;
    case 50: return 110400;
    default: return 184320;  // 51 and everything else
  }
}

}  // namespace

H264Status h264_check_support(const H264Sps* sps, int32_t sliceType) {
  if (sps->chroma_format_idc == 2) return kH264StatusChroma422;
  if (sps->chroma_format_idc == 3) return kH264StatusChroma444;
  if (sps->bit_depth_luma_minus8 > 0) return kH264StatusHighBitDepth;
  // A monochrome sequence has no chroma samples, whatever depth it states for them.
  if (sps->chroma_format_idc != 0 && sps->bit_depth_chroma_minus8 > 0)
    return kH264StatusHighBitDepth;
  int64_t width = h264_sps_width_mbs(sps);
  int64_t height = h264_sps_frame_height_mbs(sps);
  if (width > kH264MaxWidthMbs || height > kH264MaxHeightMbs || width * height > kH264MaxFrameMbs) {
    return kH264StatusPictureTooLarge;
  }
  if (sliceType == kH264SliceSP || sliceType == kH264SliceSI) return kH264StatusSwitchingSlice;
  return kH264StatusOk;
}

int32_t h264_activate_parameter_sets(H264CoreContext* core) {
  const H264SliceHeader* h = &core->sliceHeader;
  H264Pps* pps = &core->pps[h->pic_parameter_set_id];
  if (pps->pic_parameter_set_id < 0) {
    core->activationStatus = kH264StatusNoPps;
    return 0;
  }
  int slot =
      pps->seq_parameter_set_id + (h->header.nal_unit_type == kH264NalSliceExtension ? 32 : 0);
  H264Sps* sps = &core->sps[slot];
  if (sps->slot_index < 0) {
    core->activationStatus = kH264StatusNoSps;
    return 0;
  }
  H264Status status = h264_check_support(sps, h->slice_type);
  core->activationStatus = status;
  if (status != kH264StatusOk) return 0;
  core->activePps = pps;
  core->activeSps = sps;
  core->widthMbs = h264_sps_width_mbs(sps);
  core->frameHeightMbs = h264_sps_frame_height_mbs(sps);
  core->frameMbs = core->widthMbs * core->frameHeightMbs;
  core->bufferSizeHint = 384 * core->frameMbs;
  // The picture layer of the sequence: the decoded picture store, the slice context and the
  // frame stores.
  if (!core->dpb) {
    core->dpb = h264_dpb_create();
    if (!core->dpb) return 0;
    core->dpb->spsSlot = sps->slot_index;
  }
  if (!core->sliceContext) {
    core->sliceContext = h264_slice_context_create(core);
    if (!core->sliceContext) return 0;
  }
  DecodedPictureStore* store = core->dpb;
  store->outputImmediately = core->settings.outputImmediately;
  store->delayedMode = core->settings.multithreaded ? 1 : 0;
  store->jobSlots = std::max(core->settings.jobSlots, 1);
  return h264_dpb_prepare_stores(core);
}

int32_t h264_dpb_size(const H264Sps* sps) {
  int64_t frameBytes = int64_t(h264_sps_width_mbs(sps)) * h264_sps_frame_height_mbs(sps) * 384;
  int64_t frames = 384 * maxDpbMbs(sps->level_idc) / frameBytes;
  int32_t size = int32_t(std::clamp<int64_t>(frames, 1, 16));
  if (sps->vui_parameters_present_flag && sps->vui.bitstream_restriction_flag) {
    size = std::clamp(sps->vui.max_dec_frame_buffering, 0, 16);
  } else if ((sps->profile_idc == 100 || sps->profile_idc == 110 || sps->profile_idc == 122) &&
             sps->constraint_set3_flag) {
    size = 0;
  }
  return std::max(size, sps->max_num_ref_frames);
}
