#include "BenchPicture.h"

#include <cstring>
#include <new>
#include <random>

namespace convert_bench {

constexpr std::align_val_t kAlignment{64};

AlignedBytes::AlignedBytes(size_t size)
    : data_(static_cast<uint8_t*>(::operator new(size, kAlignment))), size_(size) {
  std::memset(data_.get(), 0, size);
}

void AlignedBytes::Free::operator()(uint8_t* p) const { ::operator delete(p, kAlignment); }

namespace {

// Rows padded to whole 64-byte lines, so every row starts aligned, then by `padding` bytes.
ptrdiff_t paddedStride(int bytes, int padding) { return (bytes + 63) / 64 * 64 + padding; }

template <class Fill>
SourcePicture makePicture(int width, int height, Chroma chroma, int sampleBytes, int padding,
                          Fill fill) {
  SourcePicture p;
  p.width = width;
  p.height = height;
  p.chroma = chroma;
  p.sampleBytes = sampleBytes;
  p.lumaStride = paddedStride(width * sampleBytes, padding);
  p.chromaStride = paddedStride((width + 1) / 2 * sampleBytes, padding);
  p.y = AlignedBytes(size_t(p.lumaStride) * height);
  p.u = AlignedBytes(size_t(p.chromaStride) * p.chromaRows());
  p.v = AlignedBytes(size_t(p.chromaStride) * p.chromaRows());
  fill(p.y), fill(p.u), fill(p.v);
  return p;
}

}  // namespace

SourcePicture makePicture8(int width, int height, Chroma chroma, int padding, uint32_t seed) {
  std::mt19937 rng(seed);
  return makePicture(width, height, chroma, 1, padding, [&](AlignedBytes& plane) {
    for (size_t i = 0; i < plane.size(); ++i) plane.data()[i] = uint8_t(rng());
  });
}

SourcePicture makePicture16(int width, int height, Chroma chroma, int padding, uint32_t seed) {
  std::mt19937 rng(seed);
  return makePicture(width, height, chroma, 2, padding, [&](AlignedBytes& plane) {
    auto* w = reinterpret_cast<uint16_t*>(plane.data());
    for (size_t i = 0; i < plane.size() / 2; ++i) w[i] = uint16_t((64 + rng() % 877) << 6);
  });
}

SourcePicture makePicture10(int width, int height, Chroma chroma, int padding, uint32_t seed) {
  std::mt19937 rng(seed);
  return makePicture(width, height, chroma, 2, padding, [&](AlignedBytes& plane) {
    auto* w = reinterpret_cast<uint16_t*>(plane.data());
    for (size_t i = 0; i < plane.size() / 2; ++i) w[i] = uint16_t(rng() & 1023);
  });
}

}  // namespace convert_bench
