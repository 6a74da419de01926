// A bitmap laid over every outgoing video frame: the PNG of a draw request is decoded to
// BGRA, stretched to the frame size by nearest neighbour, converted once per layout to the
// frame's YUV layout, and blended into each frame in place with one weight per frame (the
// top-left pixel's alpha times the request's level); per-pixel alpha only selects samples.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class BitmapOverlay {
 public:
  enum class Layout : int32_t { Bgra = 0, Yuy2 = 1, I420 = 2 };

  struct Image {  // BGRA, rows packed
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
  };

  void setLevel(uint8_t level);
  // Drops the cached images; with bytes decodes them as the new source, without bytes
  // switches the overlay off. false when the PNG could not be decoded or is refused (grey
  // with alpha or with a transparency chunk, more than 8192 pixels a side or 32 Mi pixels):
  // the overlay is then off.
  bool setPng(const uint8_t* bytes, size_t count);
  // Blends into a full frame of the layout; unchanged without a source. Widths are even.
  void blend(uint8_t* frame, int32_t width, int32_t height, Layout layout);

  bool hasSource() const;
  uint8_t level() const;
  // The source as decoded, for tests; empty without one.
  Image source() const;

  // BT.601 integer conversion of one BGRA pixel.
  static uint8_t lumaOf(int32_t r, int32_t g, int32_t b);
  static uint8_t blueDifferenceOf(int32_t r, int32_t g, int32_t b);
  static uint8_t redDifferenceOf(int32_t r, int32_t g, int32_t b);
  // The source coordinate of a destination coordinate under nearest-neighbour stretching.
  static int32_t nearestSource(int32_t destination, int32_t destinationSize, int32_t sourceSize);

 private:
  void rebuildScaled(int32_t width, int32_t height);
  void rebuildConverted(Layout layout);

  mutable std::recursive_mutex lock_;
  uint8_t level_ = 0;
  std::shared_ptr<Image> source_;
  std::shared_ptr<Image> scaled_;
  std::shared_ptr<std::vector<uint8_t>> converted_;
  std::shared_ptr<std::vector<uint8_t>> alpha_;
  // Per sample of `converted_`: 0xFF where the sample is blended (its mask pixel's alpha is
  // not 0), else 0; built with it so that the blend is one branch-free pass.
  std::shared_ptr<std::vector<uint8_t>> sampleMask_;
  Layout convertedLayout_ = Layout::Bgra;
};
