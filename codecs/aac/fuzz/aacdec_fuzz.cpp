// Feeds arbitrary bytes to the decoder in every transport, split into runs by the input itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "aac/aacdec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const int kTransports[] = {0, 2, 4, 5};
  AacDecoderContext* ctx = aacdec_create();
  if (!ctx) return 0;
  AacConfigBlock block;
  for (int32_t& w : reinterpret_cast<int32_t(&)[32]>(block)) w = -1;
  block.transport = kTransports[data[0] & 3];
  block.sampleRate = 44100;
  block.channels = 2;
  block.objectType = (data[0] & 4) ? 1 : 2;
  block.sampleFormat = (data[0] >> 3) % 6;
  block.maxChannels = (data[0] & 0x40) ? 2 : 8;
  block.concealErrors = (data[0] & 0x80) ? 1 : 0;
  aacdec_reset(ctx, &block);
  const std::size_t run = 1 + data[1] * 4;
  std::vector<std::uint8_t> out(data[1] & 1 ? 1000 : 49152);
  PcmBuffer pcm{out.data(), static_cast<int32_t>(out.size())};
  std::size_t pos = 2;
  int guard = 0;
  while (pos < size && guard++ < 100000) {
    const std::size_t n = std::min(run, size - pos);
    pcm.size = static_cast<int32_t>(out.size());
    int32_t used = aacdec_decode(ctx, data + pos, static_cast<int32_t>(n), &pcm);
    if (used < 0 || static_cast<std::size_t>(used) > n) __builtin_trap();
    if (pcm.size < 0 || pcm.size > static_cast<int32_t>(out.size())) __builtin_trap();
    if (used == 0 && pcm.size == 0 && !(aacdec_get_status(ctx) & AACDEC_STATUS_FRAME)) break;
    pos += static_cast<std::size_t>(used);
  }
  aacdec_destroy(ctx);
  return 0;
}
