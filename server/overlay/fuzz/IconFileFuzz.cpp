// The icon reader over any bytes: it reads only inside them and never takes an image larger
// than an icon holds.
#include "server/overlay/IconFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto icon = renderer::readIcon(data, size, 32)) {
    if (icon->width <= 0 || icon->height <= 0 || icon->width > 256 || icon->height > 256 ||
        icon->pixels.size() != static_cast<size_t>(icon->width) * icon->height)
      std::abort();
  }
  return 0;
}
