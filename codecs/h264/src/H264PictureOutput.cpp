// Picture output (control code 0x10007): the current picture described in place (its own
// planes, cropped; no copy) or converted into the caller's memory and pixel format by the
// sub-decoder's colour converter.
#include <algorithm>

#include "H264DecoderHandle.h"
#include "convert/ColourConverter.h"
#include "H264CoreSettings.h"
#include "H264PictureStore.h"
#include "host/TspFrameLending.h"

namespace {

constexpr uint32_t kYV12 = colconv_fourcc('Y', 'V', '1', '2');
constexpr uint32_t kY800 = colconv_fourcc('Y', '8', '0', '0');
constexpr uint32_t kBGR4 = colconv_fourcc('B', 'G', 'R', '4');
constexpr uint32_t kBGR3 = colconv_fourcc('B', 'G', 'R', '3');
constexpr uint32_t kR32C = colconv_fourcc('R', '3', '2', 'C');
constexpr uint32_t kR24C = colconv_fourcc('R', '2', '4', 'C');

// The picture's cropped planes in YV12 order (luma, Cr, Cb).
struct CroppedPicture {
  int32_t width, height;
  uint8_t* plane[3];
  int32_t stride[3];
};

CroppedPicture crop(FrameStore* fs, const H264Sps* sps) {
  // ITU-T H.264 7.4.2.1.1: the crop offsets count in CropUnitX and CropUnitY.
  int32_t chroma = sps->chroma_format_idc;
  int32_t fieldFactor = 2 - sps->frame_mbs_only_flag;
  int32_t unitX = chroma == 1 || chroma == 2 ? 2 : 1;
  int32_t unitY = (chroma == 1 ? 2 : 1) * fieldFactor;
  int32_t left = 0, top = 0, cropX = 0, cropY = 0;
  if (sps->frame_cropping_flag) {
    left = unitX * sps->frame_crop_left_offset;
    top = unitY * sps->frame_crop_top_offset;
    cropX = unitX * (sps->frame_crop_left_offset + sps->frame_crop_right_offset);
    cropY = unitY * (sps->frame_crop_top_offset + sps->frame_crop_bottom_offset);
  }
  CroppedPicture p;
  p.width = 16 * (sps->pic_width_in_mbs_minus1 + 1) - cropX;
  p.height = 16 * (sps->pic_height_in_map_units_minus1 + 1) * fieldFactor - cropY;
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int32_t strides[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    h264_query_frame_store(fs, i, &planes[i]);
    h264_query_frame_store(fs, 3 + i, &strides[i]);
  }
  p.plane[0] = planes[0] + std::ptrdiff_t(top) * strides[0] + left;
  p.plane[1] = planes[2] + std::ptrdiff_t(top / 2) * strides[2] + left / 2;
  p.plane[2] = planes[1] + std::ptrdiff_t(top / 2) * strides[1] + left / 2;
  p.stride[0] = strides[0];
  p.stride[1] = strides[2];
  p.stride[2] = strides[1];
  return p;
}

int32_t convert(H264SubDecoder* sub, VideoPictureDesc* destination, FrameStore* fs,
                const H264Sps* sps, uint32_t mode) {
  VideoPictureDesc to = *destination;
  CroppedPicture p = crop(fs, sps);
  VideoPictureDesc from;
  from.width = uint32_t(std::max(0, std::min<int32_t>(p.width, int32_t(to.width))));
  from.height = std::max(0, std::min(p.height, to.height));
  from.fourcc = kYV12;  // monochrome pictures too (their chroma planes hold 128)
  for (int i = 0; i < 3; ++i) {
    from.plane[i] = p.plane[i];
    from.stride[i] = p.stride[i];
  }
  uint32_t flags = sub->threadingMode == 0 ? uint32_t(kColconvFlagCallerThread) : 0u;
  if (mode & 0x100) {
    flags |= kColconvFlagInterpolateField;
    if (mode & 0x200) flags |= kColconvFlagSecondField;
  } else if (mode & 0x200) {
    flags |= kColconvFlagBlendLines;
  } else if (mode & 0x400) {
    flags |= kColconvFlagFilterChroma;
  } else if (mode & 0x800) {
    flags |= kColconvFlagSwapFields;
  }
  int32_t structure = 0;
  h264_query_frame_store(fs, 7, &structure);
  if (structure != 0) flags |= kColconvFlagInterlaced;
  // Full-range streams convert to the full-range RGB formats.
  if (sps->vui_parameters_present_flag && sps->vui.video_signal_type_present_flag &&
      sps->vui.video_full_range_flag) {
    if (to.fourcc == kBGR4) to.fourcc = kR32C;
    if (to.fourcc == kBGR3) to.fourcc = kR24C;
  }
  return colconv_convert(sub->converter, &to, &from, flags);
}

}  // namespace

int32_t h264dec_picture_output(H264SubDecoder* sub, int32_t value, void* descriptor) {
  FrameStore* fs = sub->currentPicture;
  if (!fs || !descriptor) return -1;
  const H264Sps* sps = nullptr;
  h264_query_frame_store(fs, 13, &sps);
  if (!sps || sps->chroma_format_idc > 1 || sps->bit_depth_luma_minus8 > 0 ||
      sps->bit_depth_chroma_minus8 > 0)
    return -1;
  if (uint32_t(value) >> 16) {
    FrameStore* next = nullptr;
    if (!h264_core_get(sub->core, int32_t(H264GetType::kFrameStore), &next) || !next) return -1;
    h264dec_release_current(sub);
    sub->currentPicture = fs = next;
    h264_query_frame_store(fs, 13, &sps);
    if (sps->chroma_format_idc > 1 || sps->bit_depth_luma_minus8 > 0 ||
        sps->bit_depth_chroma_minus8 > 0)
      return -1;
  }
  int32_t pictureMemory = 0;
  h264_query_frame_store(fs, 22, &pictureMemory);
  if (!pictureMemory || !fs->planes[0]) return 0;  // decoded before start: no planes
  auto* desc = static_cast<VideoPictureDesc*>(descriptor);
  if (desc->fourcc != 0) {
    uint32_t mode = uint32_t(value) & 0xF00u;
    if (mode == 0) mode = sub->options & kH264OptOutputMode;
    // A conversion the converter refuses is a failure: the caller's buffer was not written.
    return convert(sub, desc, fs, sps, mode) ? 0 : -1;
  }
  CroppedPicture p = crop(fs, sps);
  desc->width = uint32_t(p.width);
  desc->height = p.height;
  for (int i = 0; i < 3; ++i) {
    desc->plane[i] = p.plane[i];
    desc->stride[i] = p.stride[i];
  }
  desc->fourcc = sps->chroma_format_idc == 0 ? kY800 : kYV12;
  return 0;
}

int32_t h264dec_lend_picture(H264SubDecoder* sub, void* loan) {
  FrameStore* fs = sub->currentPicture;
  auto* out = static_cast<TspLentPicture*>(loan);
  if (!fs || !out || !fs->block || !fs->planes[0]) return -1;
  const H264Sps* sps = nullptr;
  h264_query_frame_store(fs, 13, &sps);
  int32_t pictureMemory = 0;
  h264_query_frame_store(fs, 22, &pictureMemory);
  if (!sps || !pictureMemory || sps->chroma_format_idc > 1 || sps->bit_depth_luma_minus8 > 0 ||
      sps->bit_depth_chroma_minus8 > 0)
    return -1;
  CroppedPicture p = crop(fs, sps);
  if (p.width <= 0 || p.height <= 0) return -1;
  // I420 order: luma, Cb, Cr (the cropped description is luma, Cr, Cb).
  const uint8_t* planes[3] = {p.plane[0], p.plane[2], p.plane[1]};
  const int32_t strides[3] = {p.stride[0], p.stride[2], p.stride[1]};
  const int32_t widths[3] = {p.width, (p.width + 1) / 2, (p.width + 1) / 2};
  const int32_t rows[3] = {p.height, (p.height + 1) / 2, (p.height + 1) / 2};
  const uint8_t* start = planes[0];
  const uint8_t* end = planes[0];
  for (int i = 0; i < 3; ++i) {
    start = std::min(start, planes[i]);
    end = std::max(end, planes[i] + std::ptrdiff_t(rows[i] - 1) * strides[i] + widths[i]);
  }
  tspSharedBlockRetain(fs->block);
  out->block = fs->block;
  out->start = start;
  out->bytes = std::size_t(end - start);
  for (int i = 0; i < 3; ++i) {
    out->plane[i] = planes[i];
    out->stride[i] = strides[i];
  }
  out->width = p.width;
  out->height = p.height;
  return 0;
}
