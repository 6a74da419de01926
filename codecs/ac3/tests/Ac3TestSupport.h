// Helpers shared by the AC-3 decoder tests: files, decoding through the flat interface in the
// decoder host's calling order, and the parameter block.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ac3/Ac3Blocks.h"
#include "ac3/ac3dec.h"
#include "codectest/FixtureFiles.h"

namespace sentrava::ac3::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline Ac3Params paramsOf(const Ac3DecoderContext* ctx) {
  Ac3Params p;
  ac3dec_get_params(ctx, p.bytes.data());
  return p;
}

struct Decoded {
  Bytes pcm;
  int frames = 0;
  int channels = 0;  // output channels after the sync
  Ac3StreamInfo info;
};

// Decodes a whole stream as the decoder host does: sync, stream information, parameters read
// and written back (after `adjust` changed them), then decode calls on the rest in runs of
// `chunk` bytes through a buffer of `capacity` bytes.
template <class Adjust>
Decoded decodeStream(const Bytes& input, Adjust adjust, std::size_t chunk = 1 << 20,
                     std::size_t capacity = 18432 * 4) {
  Decoded r;
  Ac3DecoderContext* ctx = ac3dec_create();
  EXPECT_NE(ctx, nullptr);
  const int32_t start = ac3dec_sync(ctx, input.data(), int32_t(input.size()));
  EXPECT_EQ(ac3dec_get_status(ctx), 1);
  ac3dec_get_stream_info(ctx, r.info.bytes.data());
  Ac3Params p = paramsOf(ctx);
  adjust(p);
  EXPECT_EQ(ac3dec_set_params(ctx, p.bytes.data()), 0);
  r.channels = paramsOf(ctx).u8(kOutputChannels);
  Bytes out(capacity);
  std::size_t pos = std::size_t(start);
  std::size_t runEnd = pos;
  for (;;) {
    if (pos >= runEnd && pos < input.size()) runEnd = std::min(input.size(), pos + chunk);
    PcmBuffer pcm{out.data(), int32_t(out.size())};
    const int32_t n = int32_t(runEnd - pos);
    const int32_t used = ac3dec_decode(ctx, input.data() + pos, n, &pcm);
    EXPECT_GE(used, 0);
    EXPECT_LE(used, n);
    pos += std::size_t(used);
    if (pcm.size > 0) {
      ++r.frames;
      r.pcm.insert(r.pcm.end(), out.begin(), out.begin() + pcm.size);
    }
    if (used == 0 && pcm.size == 0) break;
  }
  ac3dec_destroy(ctx);
  return r;
}

inline Decoded decodeStream(const Bytes& input) {
  return decodeStream(input, [](Ac3Params&) {});
}

template <class T>
std::vector<T> valuesOf(const Bytes& b) {
  std::vector<T> v(b.size() / sizeof(T));
  if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * sizeof(T));
  return v;
}

// The signal-to-noise ratio in dB of channel `c` of `ours` against `reference` (both
// interleaved with `channels` channels) over their common length.
template <class A, class B>
double snrDb(const std::vector<A>& ours, const std::vector<B>& reference, int channels, int c) {
  const std::size_t frames = std::min(ours.size(), reference.size()) / std::size_t(channels);
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double r = double(reference[i * channels + c]);
    const double e = double(ours[i * channels + c]) - r;
    signal += r * r;
    noise += e * e;
  }
  if (noise == 0) return 300;
  return 10 * std::log10(signal / noise);
}

}  // namespace sentrava::ac3::test
