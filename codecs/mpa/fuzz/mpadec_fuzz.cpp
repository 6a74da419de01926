// Feeds arbitrary bytes to the decoder in runs whose length and output capacity the input
// picks, ending with a flush.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mpa/mpadec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  MpaDecoderContext* ctx = mpadec_create();
  if (!ctx) return 0;
  mpadec_reset(ctx, 0);
  const std::size_t run = 1 + data[0] * 8;
  std::vector<std::uint8_t> out(data[1] & 1 ? 1000 : 8192);
  std::size_t pos = 2;
  for (int guard = 0; pos < size && guard < 100000; ++guard) {
    const std::size_t n = std::min(run, size - pos);
    PcmBuffer pcm{out.data(), static_cast<int32_t>(out.size())};
    const int32_t used = mpadec_decode(ctx, data + pos, static_cast<int32_t>(n), &pcm);
    if (used < 0 || static_cast<std::size_t>(used) > n) __builtin_trap();
    if (pcm.size < 0 || pcm.size > static_cast<int32_t>(out.size())) __builtin_trap();
    if (used == 0 && pcm.size == 0) __builtin_trap();  // a call with input always progresses
    pos += static_cast<std::size_t>(used);
  }
  for (int guard = 0; guard < 100; ++guard) {
    PcmBuffer pcm{out.data(), static_cast<int32_t>(out.size())};
    mpadec_decode(ctx, nullptr, 0, &pcm);
    if (pcm.size == 0) break;
  }
  mpadec_destroy(ctx);
  return 0;
}
