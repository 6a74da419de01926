#include "server/overlay/IconFile.h"

#include "platform/Png.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace renderer {
namespace {

constexpr size_t kDirectoryBytes = 6;
constexpr size_t kEntryBytes = 16;
constexpr size_t kBitmapHeaderBytes = 40;
constexpr size_t kMaxFileBytes = 1 << 20;
constexpr int kMaxSide = 256;

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t premultiply(uint32_t b, uint32_t g, uint32_t r, uint32_t a) {
  auto scale = [a](uint32_t c) { return (c * a + 127) / 255; };
  return a << 24 | scale(r) << 16 | scale(g) << 8 | scale(b);
}

// A bitmap image: its header, the colour rows bottom-up, then the mask rows bottom-up.
std::optional<IconImage> readBitmap(const uint8_t* data, size_t length) {
  if (length < kBitmapHeaderBytes || u32(data) < kBitmapHeaderBytes) return std::nullopt;
  const int32_t width = static_cast<int32_t>(u32(data + 4));
  const int32_t doubledHeight = static_cast<int32_t>(u32(data + 8));
  const uint16_t bits = u16(data + 14);
  const uint32_t compression = u32(data + 16);
  if (width <= 0 || width > kMaxSide || doubledHeight <= 0 || doubledHeight % 2 != 0 ||
      doubledHeight / 2 > kMaxSide || compression != 0 || (bits != 32 && bits != 24))
    return std::nullopt;
  const int height = doubledHeight / 2;
  const size_t colourRow = (static_cast<size_t>(width) * bits / 8 + 3) & ~size_t{3};
  const size_t maskRow = ((static_cast<size_t>(width) + 31) / 32) * 4;
  const size_t start = u32(data);
  if (start > length) return std::nullopt;
  const size_t colourBytes = colourRow * height;
  // The mask may be missing from a 32-bit image (its alpha is the transparency then).
  const bool hasMask = length - start >= colourBytes + maskRow * height;
  if (length - start < colourBytes || (bits == 24 && !hasMask)) return std::nullopt;
  const uint8_t* colours = data + start;
  const uint8_t* mask = colours + colourBytes;
  IconImage image{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height)};
  bool anyAlpha = false;
  if (bits == 32)
    for (size_t i = 0; i < colourBytes && !anyAlpha; i += 4) anyAlpha = colours[i + 3] != 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = colours + colourRow * (height - 1 - y);
    const uint8_t* maskBits = hasMask ? mask + maskRow * (height - 1 - y) : nullptr;
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = row + static_cast<size_t>(x) * (bits / 8);
      uint32_t a = 255;
      if (bits == 32 && anyAlpha)
        a = p[3];
      else if (maskBits && (maskBits[x / 8] >> (7 - x % 8) & 1))
        a = 0;
      image.pixels[static_cast<size_t>(y) * width + x] = premultiply(p[0], p[1], p[2], a);
    }
  }
  return image;
}

std::optional<IconImage> readPngImage(const uint8_t* data, size_t length) {
  IconImage image;
  if (!sentrava::platform::readPng(data, length, image.pixels, image.width, image.height))
    return std::nullopt;
  if (image.width <= 0 || image.height <= 0 || image.width > kMaxSide || image.height > kMaxSide)
    return std::nullopt;
  return image;
}

}  // namespace

std::optional<IconImage> readIcon(const uint8_t* data, size_t length, int size) {
  if (!data || length < kDirectoryBytes || u16(data) != 0 || u16(data + 2) != 1)
    return std::nullopt;
  const size_t count = u16(data + 4);
  if (count == 0 || (length - kDirectoryBytes) / kEntryBytes < count) return std::nullopt;
  // The entries from the nearest size on; the first that reads is taken.
  std::vector<std::pair<int, size_t>> order;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = data + kDirectoryBytes + i * kEntryBytes;
    const int side = entry[0] == 0 ? 256 : entry[0];
    order.emplace_back(std::abs(side - size) * 2 - (side >= size ? 1 : 0), i);
  }
  std::sort(order.begin(), order.end());
  for (const auto& [rank, i] : order) {
    const uint8_t* entry = data + kDirectoryBytes + i * kEntryBytes;
    const size_t bytes = u32(entry + 8), offset = u32(entry + 12);
    if (offset > length || bytes > length - offset || bytes < 8) continue;
    const uint8_t* image = data + offset;
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::optional<IconImage> read = std::memcmp(image, kPngSignature, 8) == 0
                                        ? readPngImage(image, bytes)
                                        : readBitmap(image, bytes);
    if (read) return read;
  }
  return std::nullopt;
}

std::optional<IconImage> readIconFile(const std::string& path, int size) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::nullopt;
  std::vector<uint8_t> bytes(kMaxFileBytes + 1);
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
  if (got == 0 || got > kMaxFileBytes) return std::nullopt;
  return readIcon(bytes.data(), got, size);
}

}  // namespace renderer
