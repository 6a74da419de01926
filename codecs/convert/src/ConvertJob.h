// The record every conversion kernel receives, and the kernel table of the entry.
#pragma once

#include <array>
#include <cstdint>

// One kernel call: a whole picture, or one band of rows of it. Sizes in pixels, strides in
// bytes. The two source chroma planes come in the destination's plane order: Cr then Cb for
// YV12 and YV16 destinations, Cb then Cr for all others; each stride belongs to the plane
// pointer beside it, and source chroma plane k feeds destination plane k.
struct ConvertJob {
  const uint8_t* srcPlane[3];  // row 0 of the luma plane, then of the two chroma planes
  uint8_t* dstPlane[3];        // row 0 of the destination's planes, as in its descriptor
  int32_t width;               // pixels per row (the source's width)
  int32_t height;              // rows to convert (the picture's, or the band's)
  int32_t srcStride[3];
  int32_t dstStride[3];
  uint32_t fieldParity;      // mode 2 only: 1 keeps the second field, 0 the first
  uint8_t* mixRow[3];        // scratch rows of |srcStride[0]| bytes each
  uint8_t* tempRow[13];      // scratch rows of 4 * |srcStride[0]| bytes each
  uint32_t reserved;         // always 0
  uint32_t dstBitsPerPixel;  // informational
  uint8_t srcDepth;          // bits per source sample: 8, or 9 to 12
  uint8_t dstDepth;          // bits per destination sample
};

using ConvertKernel = void (*)(ConvertJob* job);

inline constexpr int kColconvLevels = 4;         // 0 plain, 1 MMX, 2 MMX-ext, 3 SSE2
inline constexpr int kColconvSourceClasses = 2;  // 0 planar 4:2:0, 1 planar 4:2:2
inline constexpr int kColconvModes = 7;
inline constexpr int kColconvKernelCount = 1288;

enum ColconvLevel : int32_t { kLevelPlain = 0, kLevelMmx = 1, kLevelMmxExt = 2, kLevelSse2 = 3 };

enum ColconvMode : int32_t {
  kModeProgressive = 0,
  kModeInterlaced = 1,
  kModeInterpolateField = 2,
  kModeBlendLines = 3,
  kModeFilteredChroma = 4,
  kModeFilteredInterlacedChroma = 5,
  kModeSwapFields = 6,
};

constexpr int colconv_kernel_index(int level, int srcClass, int dstIndex, int mode) {
  return level * 322 + srcClass * 161 + dstIndex * 7 + mode;
}

// The kernel for (level, source class, destination index, mode) at colconv_kernel_index. A
// slot whose kernel is not part of the build holds null, and the entry refuses that pair.
extern const std::array<ConvertKernel, kColconvKernelCount> colconv_kernel_table;

// Kernel files add their members through one of these lists (KernelTable.cpp): every mode
// whose bit is set in modeMask gets the kernel.
struct ColconvKernelInstance {
  int8_t level;
  int8_t srcClass;
  int8_t dstIndex;
  uint8_t modeMask;
  ConvertKernel kernel;
};
