// The pictures of the converter benchmark: a planar 8-bit (or top-aligned 16-bit) YUV source
// with planes of its own, and packed destinations, every row 64-byte aligned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace convert_bench {

// An owned, 64-byte aligned block.
class AlignedBytes {
 public:
  AlignedBytes() = default;
  explicit AlignedBytes(size_t size);
  uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  struct Free {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, Free> data_;
  size_t size_ = 0;
};

enum class Chroma { k420, k422 };

// Planar YUV: luma, then Cb and Cr at half width and half (4:2:0) or full (4:2:2) height.
// Samples are 1 or 2 bytes (top-aligned 16-bit values).
struct SourcePicture {
  int width = 0, height = 0;
  Chroma chroma = Chroma::k422;
  int sampleBytes = 1;
  ptrdiff_t lumaStride = 0, chromaStride = 0;
  AlignedBytes y, u, v;

  int chromaRows() const { return chroma == Chroma::k420 ? (height + 1) / 2 : height; }
  int chromaRowOf(int row) const { return chroma == Chroma::k420 ? row / 2 : row; }
  const uint8_t* lumaRow(int row) const { return y.data() + row * lumaStride; }
  const uint8_t* uRow(int row) const { return u.data() + chromaRowOf(row) * chromaStride; }
  const uint8_t* vRow(int row) const { return v.data() + chromaRowOf(row) * chromaStride; }
};

// Rows are 64-byte aligned; `padding` bytes follow each row (a decoder's picture with borders;
// 0: the planes are contiguous whenever a row is a whole number of 64-byte lines).
// 8-bit samples from a fixed seed over the whole 0..255 range, so the clamps are reached.
SourcePicture makePicture8(int width, int height, Chroma chroma, int padding, uint32_t seed);
// Top-aligned 10-bit samples (the low 6 bits clear) of video range.
SourcePicture makePicture16(int width, int height, Chroma chroma, int padding, uint32_t seed);
// Low-aligned 10-bit samples over the whole 0..1023 range (yuv422p10le, yuv420p10le).
SourcePicture makePicture10(int width, int height, Chroma chroma, int padding, uint32_t seed);

// A packed destination: `rows` rows of `stride` bytes.
struct Destination {
  Destination(ptrdiff_t stride, int rows) : stride(stride), rows(rows), bytes(stride * rows) {}
  uint8_t* row(int r) const { return bytes.data() + r * stride; }
  ptrdiff_t stride;
  int rows;
  AlignedBytes bytes;
};

}  // namespace convert_bench
