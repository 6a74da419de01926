#include "LibavcodecSession.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace sentrava::bench {

struct LibavcodecSession::State {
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

LibavcodecSession::LibavcodecSession(const char* name) : state_(new State) {
  state_->codec = avcodec_find_decoder_by_name(name);
  state_->frame = av_frame_alloc();
  if (!state_->codec || !state_->frame)
    error_ = std::string("libavcodec has no ") + name + " decoder";
}

LibavcodecSession::~LibavcodecSession() = default;

bool LibavcodecSession::addPacket(const uint8_t* data, std::size_t length) {
  AVPacket* packet = av_packet_alloc();
  if (!packet || av_new_packet(packet, static_cast<int>(length)) < 0) {
    av_packet_free(&packet);
    error_ = "out of memory";
    return false;
  }
  std::memcpy(packet->data, data, length);
  state_->packets.push_back(packet);
  return true;
}

int LibavcodecSession::open(int frameThreads) {
  State& s = *state_;
  s.close();
  s.context = avcodec_alloc_context3(s.codec);
  if (!s.context) return -1;
  if (frameThreads > 0) {
    s.context->thread_count = frameThreads;
    if (frameThreads > 1) s.context->thread_type = FF_THREAD_FRAME;
  } else {
    s.context->thread_count = threads_;
  }
  if (avcodec_open2(s.context, s.codec, nullptr) < 0) {
    s.close();
    return -1;
  }
  return 0;
}

int LibavcodecSession::decodeAll(const std::function<int(const AVFrame&)>& onFrame) {
  State& s = *state_;
  if (!s.context) return -1;
  auto drain = [&]() -> int {
    for (;;) {
      const int r = avcodec_receive_frame(s.context, s.frame);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
      if (r < 0) return r;
      const int taken = onFrame(*s.frame);
      av_frame_unref(s.frame);
      if (taken < 0) return taken;
    }
  };
  for (AVPacket* packet : s.packets) {
    if (avcodec_send_packet(s.context, packet) < 0) return -1;
    if (drain() < 0) return -1;
  }
  if (avcodec_send_packet(s.context, nullptr) < 0 || drain() < 0) return -1;
  return 0;
}

}  // namespace sentrava::bench
