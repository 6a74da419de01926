// Feeds outside bytes to the PNG reader of browsers' frames and files (`readPng`, memory
// form): a picture read must be width x height words. Headers claiming more than 16 million
// pixels are left out, so that a run measures the reader, not the allocator.

#include "platform/Png.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {
uint32_t bigEndian(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Signature (8), IHDR length and type (8), then width and height.
  if (size >= 24 && static_cast<uint64_t>(bigEndian(data + 16)) * bigEndian(data + 20) > (1u << 24))
    return 0;
  std::vector<uint32_t> pixels;
  int width = 0, height = 0;
  if (sentrava::platform::readPng(data, size, pixels, width, height) &&
      pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
    std::abort();
  return 0;
}
