#include "TestPicture.h"

#include <cstdlib>

#include "codectest/KernelInputs.h"
#include "convert/PixelFormats.h"

namespace colconv_test {

uint32_t fcc(const char* s) { return colconv_fourcc(s[0], s[1], s[2], s[3]); }

void Picture::addPlane(int k, size_t rows, int32_t stride, size_t offset, bool bottomUp) {
  const size_t span = size_t(std::abs(stride));
  storage.push_back(std::make_unique<kernelcheck::GuardedBuffer>(rows * span + offset + 16));
  uint8_t* first = storage.back()->data() + offset;
  desc.plane[k] = bottomUp && rows > 0 ? first + (rows - 1) * span : first;
  desc.stride[k] = bottomUp ? -stride : stride;
}

Picture planar(const char* fourcc, uint32_t width, int32_t height, bool is420, int sampleBytes,
               int32_t lumaStride, int32_t chromaStride, std::array<size_t, 3> offset,
               bool bottomUp) {
  Picture p;
  p.desc.fourcc = fcc(fourcc);
  p.desc.width = width;
  p.desc.height = height;
  if (!lumaStride) lumaStride = int32_t((width * sampleBytes + 31) / 32 * 32);
  if (!chromaStride) chromaStride = lumaStride / 2;
  const size_t chromaRows = is420 ? size_t(height + 1) / 2 : size_t(height);
  p.addPlane(0, size_t(height), lumaStride, offset[0], bottomUp);
  p.addPlane(1, chromaRows, chromaStride, offset[1], bottomUp);
  p.addPlane(2, chromaRows, chromaStride, offset[2], bottomUp);
  return p;
}

Picture packed(const char* fourcc, uint32_t width, int32_t height, int bytesPerPixel,
               int32_t stride, size_t offset, bool bottomUp) {
  Picture p;
  p.desc.fourcc = fcc(fourcc);
  p.desc.width = width;
  p.desc.height = height;
  if (!stride) stride = int32_t((width * bytesPerPixel + 31) / 32 * 32);
  p.addPlane(0, size_t(height), stride, offset, bottomUp);
  return p;
}

void randomise(Picture& p, uint32_t seed) {
  kernelcheck::Rng rng(seed);
  for (auto& b : p.storage)
    kernelcheck::fillBytes(b->data(), b->size(), kernelcheck::Fill::Random, rng);
}

std::vector<uint8_t> rowsOf(const Picture& p, int bytesPerPixel) {
  std::vector<uint8_t> out;
  for (int32_t r = 0; r < p.desc.height; ++r) {
    const uint8_t* row = p.desc.plane[0] + std::ptrdiff_t(r) * p.desc.stride[0];
    out.insert(out.end(), row, row + p.desc.width * bytesPerPixel);
  }
  return out;
}

int32_t convert(ColourConverter* context, const Picture& dst, const Picture& src, uint32_t flags) {
  return colconv_convert(context, &dst.desc, &src.desc, flags);
}

}  // namespace colconv_test
