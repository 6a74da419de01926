#include "LibavcodecAac.h"

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace sentrava::bench {

LibavcodecAac::LibavcodecAac(const AdtsPackets& in) {
  if (!session_.ok()) return;
  for (const AdtsPackets::Packet& p : in.packets)
    if (!session_.addPacket(in.data(p), p.length)) return;
}

namespace {

// ffmpeg's float to signed 16-bit conversion (what `ffmpeg -f s16le` writes).
std::int16_t toS16(float x) {
  const long v = std::lrintf(x * 32768.0f);
  return static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

}  // namespace

long LibavcodecAac::decodeAll(std::vector<std::int16_t>* pcm, int* channels) {
  long samples = 0;
  int r = session_.decodeAll([&](const AVFrame& frame) {
    const int c = frame.ch_layout.nb_channels;
    const int n = frame.nb_samples;
    samples += static_cast<long>(c) * n;
    if (channels) *channels = c;
    if (pcm) {
      if (frame.format != AV_SAMPLE_FMT_FLTP) return -1;
      for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < c; ++ch)
          pcm->push_back(toS16(reinterpret_cast<const float*>(frame.extended_data[ch])[i]));
    }
    return 0;
  });
  return r < 0 ? -1 : samples;
}

}  // namespace sentrava::bench
