#pragma once
// Icon files (".ico"): a directory of images, each a PNG or a device-independent bitmap of
// 32 bits (with alpha) or 24 bits, followed by its one-bit transparency mask. The reader takes
// the image nearest the wanted size and gives it as premultiplied ARGB32, rows top-down.
// Everything in the file is checked against its size before it is read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace renderer {

struct IconImage {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // width x height
};

// The image of the icon in `data` whose size is nearest `size` (the larger one on a tie);
// none when the data is no icon or holds no image this reader knows.
std::optional<IconImage> readIcon(const uint8_t* data, size_t length, int size);
// The same from a file of at most 1 MiB.
std::optional<IconImage> readIconFile(const std::string& path, int size);

}  // namespace renderer
