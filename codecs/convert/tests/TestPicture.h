// Pictures with planes of their own for the conversion entry's tests: planar and packed
// layouts, any stride, plane offsets from 16-byte alignment, bottom-up rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codectest/GuardedBuffer.h"
#include "convert/ColourConverter.h"
#include "convert/VideoPictureDesc.h"

namespace colconv_test {

uint32_t fcc(const char* s);

// A picture with its own planes. Planes start 16-byte aligned plus `offset` bytes.
struct Picture {
  VideoPictureDesc desc;
  std::vector<std::unique_ptr<kernelcheck::GuardedBuffer>> storage;

  void addPlane(int k, size_t rows, int32_t stride, size_t offset, bool bottomUp);
};

// A three-plane source or destination: 4:2:0 or 4:2:2 by `is420`, `sampleBytes` 1 or 2.
Picture planar(const char* fourcc, uint32_t width, int32_t height, bool is420, int sampleBytes,
               int32_t lumaStride = 0, int32_t chromaStride = 0, std::array<size_t, 3> offset = {},
               bool bottomUp = false);

Picture packed(const char* fourcc, uint32_t width, int32_t height, int bytesPerPixel,
               int32_t stride = 0, size_t offset = 0, bool bottomUp = false);

// Fills every plane (padding included) with random bytes.
void randomise(Picture& p, uint32_t seed);

// The bytes of plane 0's rows, top row first, without their padding.
std::vector<uint8_t> rowsOf(const Picture& p, int bytesPerPixel);

int32_t convert(ColourConverter* context, const Picture& dst, const Picture& src,
                uint32_t flags = 0);

}  // namespace colconv_test
