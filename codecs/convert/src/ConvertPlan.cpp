#include "ConvertPlan.h"

#include "convert/ColourConverter.h"
#include "convert/PixelFormats.h"

namespace {

constexpr uint32_t kYV12 = colconv_fourcc('Y', 'V', '1', '2');
constexpr uint32_t kYV16 = colconv_fourcc('Y', 'V', '1', '6');
constexpr uint32_t kI420 = colconv_fourcc('I', '4', '2', '0');
constexpr uint32_t kI422 = colconv_fourcc('I', '4', '2', '2');

bool isSource(int32_t index) { return index == 0 || index == 1 || (index >= 23 && index <= 30); }

// Formats whose planes 1 and 2 count in the alignment tests.
bool hasSeveralPlanes(int32_t index) {
  switch (index) {
    case kColconvI420:
    case kColconvI422:
    case kColconvP210:
    case kColconvP216:
    case kColconvP010:
    case kColconvP016: return true;
    default: return index >= kColconvW009 && index <= kColconvW212;
  }
}

bool isBandDestination(int32_t index) {
  return (index >= kColconvBGR4 && index <= kColconvR555) || index == kColconvV210 ||
         index == kColconvR24C;
}

// The alignment facts of one picture: the planes' addresses and the strides' low bits.
struct Alignment {
  bool p8, p16, s8, s16, s32;
};

Alignment alignmentOf(const VideoPictureDesc& d) {
  const int planes = hasSeveralPlanes(colconv_fourcc_index(d.fourcc)) ? 3 : 1;
  uintptr_t addressBits = 0;
  uint32_t strideBits = 0;
  for (int k = 0; k < planes; ++k) {
    addressBits |= reinterpret_cast<uintptr_t>(d.plane[k]);
    strideBits |= static_cast<uint32_t>(d.stride[k]);
  }
  return Alignment{(addressBits & 7) == 0, (addressBits & 15) == 0, (strideBits & 7) == 0,
                   (strideBits & 15) == 0, (strideBits & 31) == 0};
}

}  // namespace

int32_t colconv_choose_level(uint32_t cpu, const VideoPictureDesc& dst,
                             const VideoPictureDesc& src) {
  const Alignment a = alignmentOf(src);
  const Alignment b = alignmentOf(dst);
  const uint32_t width = src.width;
  const int32_t dstIndex = colconv_fourcc_index(dst.fourcc);
  if ((cpu & kColconvCpuSse2) && a.p16 && b.p16 && a.s32 && b.s32 && width % 32 == 0)
    return kLevelSse2;
  // Rows of the second coefficient set exist only at the plain and SSE2 levels.
  if (dstIndex == kColconvR24C || dstIndex == kColconvR32C) return kLevelPlain;
  if ((cpu & kColconvCpuMmxExt) && a.p8 && b.p8 && a.s16 && b.s16 && width % 16 == 0)
    return kLevelMmxExt;
  if ((cpu & kColconvCpuMmx) && a.p8 && b.p8 && a.s8 && b.s8 && width % 8 == 0) return kLevelMmx;
  return kLevelPlain;
}

int32_t colconv_mode_from_flags(uint32_t flags, uint32_t* fieldParity) {
  *fieldParity = 0;
  const uint32_t low = flags & 0xFF;
  if (low == kColconvFlagInterpolateField) {
    *fieldParity = (flags & kColconvFlagSecondField) ? 1 : 0;
    return kModeInterpolateField;
  }
  if (low == kColconvFlagBlendLines) return kModeBlendLines;
  if (flags & kColconvFlagFilterChroma)
    return (flags & kColconvFlagInterlaced) ? kModeFilteredInterlacedChroma : kModeFilteredChroma;
  if (flags & kColconvFlagSwapFields) return kModeSwapFields;
  return (flags & kColconvFlagInterlaced) ? kModeInterlaced : kModeProgressive;
}

ColconvBandLayout colconv_band_layout(int32_t workerCount, int32_t height) {
  const int32_t count = workerCount < height / 4 ? workerCount : height / 4;
  const int32_t bandHeight = (height / count) & ~3;
  return ColconvBandLayout{count, bandHeight, height - count * bandHeight};
}

bool colconv_plan_conversion(const VideoPictureDesc& dst, const VideoPictureDesc& src,
                             uint32_t flags, uint32_t cpu, int32_t workerCount, ConvertPlan* plan) {
  const int32_t srcIndex = colconv_fourcc_index(src.fourcc);
  const int32_t dstIndex = colconv_fourcc_index(dst.fourcc);
  if (srcIndex < 0 || dstIndex < 0 || dstIndex >= kColconvDestinationCount) return false;
  if (!isSource(srcIndex)) return false;
  if (src.width < 16 || src.width > INT32_MAX) return false;
  // Picture sizes come from the stream: the destination must hold the whole source.
  if (dst.width < src.width || dst.height < src.height) return false;
  const uint8_t srcDepth = colconv_format_depth[srcIndex];
  // The scratch rows are laid out by the luma stride; a stride shorter than one row of
  // samples would let a kernel write past them.
  const uint64_t rowBytes = uint64_t{src.width} * (srcDepth > 8 ? 2 : 1);
  if (colconv_stride_span(src.stride[0]) < rowBytes) return false;

  ConvertPlan& p = *plan;
  p.srcIndex = srcIndex;
  p.dstIndex = dstIndex;
  p.srcClass =
      (srcIndex == kColconvI420 || (srcIndex >= kColconvW009 && srcIndex <= kColconvW012)) ? 0 : 1;
  p.level = colconv_choose_level(cpu, dst, src);

  ConvertJob& job = p.job;
  job = ConvertJob{};
  p.mode = colconv_mode_from_flags(flags, &job.fieldParity);

  // Read each source in its own plane order (I420 and I422 carry Cb in plane 1, the others Cr),
  // then hand the chroma planes over in the destination's order.
  const bool cbFirstInSource = src.fourcc == kI420 || src.fourcc == kI422;
  const int crPlane = cbFirstInSource ? 2 : 1;
  const int cbPlane = cbFirstInSource ? 1 : 2;
  const bool crFirstInDestination = dst.fourcc == kYV12 || dst.fourcc == kYV16;
  const int first = crFirstInDestination ? crPlane : cbPlane;
  const int second = crFirstInDestination ? cbPlane : crPlane;
  job.srcPlane[0] = src.plane[0];
  job.srcPlane[1] = src.plane[first];
  job.srcPlane[2] = src.plane[second];
  job.srcStride[0] = src.stride[0];
  job.srcStride[1] = src.stride[first];
  job.srcStride[2] = src.stride[second];
  for (int k = 0; k < 3; ++k) {
    job.dstPlane[k] = dst.plane[k];
    job.dstStride[k] = dst.stride[k];
  }
  job.width = static_cast<int32_t>(src.width);
  job.height = src.height;
  job.reserved = 0;
  job.dstBitsPerPixel = colconv_format_bits[dstIndex];
  job.srcDepth = srcDepth;
  job.dstDepth = colconv_format_depth[dstIndex];

  p.banded = !(flags & kColconvFlagCallerThread) && workerCount > 1 && src.height > 512 &&
             src.height % 4 == 0 && job.width > 512 && p.mode == kModeProgressive &&
             isBandDestination(dstIndex);
  return true;
}
