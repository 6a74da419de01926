// Feeds arbitrary bytes to the decoder after a sync, in runs whose length, output capacity,
// sample format and output layout the input picks, ending with a flush.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ac3/Ac3Blocks.h"
#include "ac3/ac3dec.h"

using sentrava::ac3::Ac3Params;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  Ac3DecoderContext* ctx = ac3dec_create();
  if (!ctx) return 0;
  Ac3Params p = Ac3Params::defaults();
  p.setU8(sentrava::ac3::kSampleFormat, data[1] & 3);
  if (data[1] & 4) {
    p.setU8(sentrava::ac3::kFollowStream, 0);
    p.setU8(sentrava::ac3::kChannelMapMode, 1);
    p.setU8(sentrava::ac3::kOutputMode, (data[1] >> 3) & 7);
    p.setU8(sentrava::ac3::kOutputLfe, 1);
    p.setU8(sentrava::ac3::kOutputChannels, 6);
  }
  p.setI32(sentrava::ac3::kMaxRepeatBlocks, data[2] & 7);
  p.setU8(sentrava::ac3::kCompressionMode, (data[2] >> 3) & 3);
  p.setU8(sentrava::ac3::kStereoMode, ((data[2] >> 5) & 3) % 3);
  ac3dec_set_params(ctx, p.bytes.data());
  std::size_t pos = 3;
  const int32_t skip = ac3dec_sync(ctx, data + pos, static_cast<int32_t>(size - pos));
  if (skip < 0 || static_cast<std::size_t>(skip) > size - pos) __builtin_trap();
  pos += static_cast<std::size_t>(skip);
  uint8_t block[AC3DEC_PARAMS_SIZE];
  ac3dec_get_params(ctx, block);
  ac3dec_set_params(ctx, block);
  const std::size_t run = 1 + data[0] * 16;
  std::vector<std::uint8_t> out(data[1] & 0x40 ? 4000 : 18432 * 4);
  for (int guard = 0; pos < size && guard < 100000; ++guard) {
    const std::size_t n = std::min(run, size - pos);
    PcmBuffer pcm{out.data(), static_cast<int32_t>(out.size())};
    const int32_t used = ac3dec_decode(ctx, data + pos, static_cast<int32_t>(n), &pcm);
    if (used < 0 || static_cast<std::size_t>(used) > n) __builtin_trap();
    if (pcm.size < 0 || pcm.size > static_cast<int32_t>(out.size())) __builtin_trap();
    if (used == 0 && pcm.size == 0) __builtin_trap();  // a call with input always progresses
    pos += static_cast<std::size_t>(used);
  }
  for (int guard = 0; guard < 100; ++guard) {
    PcmBuffer pcm{out.data(), static_cast<int32_t>(out.size())};
    ac3dec_decode(ctx, nullptr, 0, &pcm);
    if (pcm.size == 0) break;
  }
  ac3dec_destroy(ctx);
  return 0;
}
