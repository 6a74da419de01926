#include "LibavcodecAac.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace sentrava::bench {

struct LibavcodecAac::State {
  const AVCodec* codec = nullptr;
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  std::vector<AVPacket*> packets;

  void close() { avcodec_free_context(&context); }
  ~State() {
    close();
    av_frame_free(&frame);
    for (AVPacket*& p : packets) av_packet_free(&p);
  }
};

LibavcodecAac::LibavcodecAac(const AdtsPackets& in) : state_(new State) {
  state_->codec = avcodec_find_decoder_by_name("aac");
  state_->frame = av_frame_alloc();
  if (!state_->codec || !state_->frame) {
    error_ = "libavcodec has no aac decoder";
    return;
  }
  for (const AdtsPackets::Packet& p : in.packets) {
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, static_cast<int>(p.length)) < 0) {
      av_packet_free(&packet);
      error_ = "out of memory";
      return;
    }
    std::memcpy(packet->data, in.data(p), p.length);
    state_->packets.push_back(packet);
  }
}

LibavcodecAac::~LibavcodecAac() = default;

int LibavcodecAac::open() {
  State& s = *state_;
  s.close();
  s.context = avcodec_alloc_context3(s.codec);
  if (!s.context) return -1;
  s.context->thread_count = 1;
  if (avcodec_open2(s.context, s.codec, nullptr) < 0) {
    s.close();
    return -1;
  }
  return 0;
}

namespace {

// ffmpeg's float to signed 16-bit conversion (what `ffmpeg -f s16le` writes).
std::int16_t toS16(float x) {
  const long v = std::lrintf(x * 32768.0f);
  return static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

}  // namespace

long LibavcodecAac::decodeAll(std::vector<std::int16_t>* pcm, int* channels) {
  State& s = *state_;
  if (!s.context) return -1;
  long samples = 0;
  auto drain = [&]() -> int {
    for (;;) {
      const int r = avcodec_receive_frame(s.context, s.frame);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
      if (r < 0) return r;
      const int c = s.frame->ch_layout.nb_channels;
      const int n = s.frame->nb_samples;
      samples += static_cast<long>(c) * n;
      if (channels) *channels = c;
      if (pcm) {
        if (s.frame->format != AV_SAMPLE_FMT_FLTP) return -1;
        for (int i = 0; i < n; ++i)
          for (int ch = 0; ch < c; ++ch)
            pcm->push_back(toS16(reinterpret_cast<const float*>(s.frame->extended_data[ch])[i]));
      }
      av_frame_unref(s.frame);
    }
  };
  for (AVPacket* packet : s.packets) {
    if (avcodec_send_packet(s.context, packet) < 0) return -1;
    if (drain() < 0) return -1;
  }
  if (avcodec_send_packet(s.context, nullptr) < 0 || drain() < 0) return -1;
  return samples;
}

}  // namespace sentrava::bench
