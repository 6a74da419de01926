#include "LibavcodecH264.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace sentrava::bench {

struct LibavcodecH264::State {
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

LibavcodecH264::LibavcodecH264(const std::vector<uint8_t>& stream) : state_(new State) {
  State& s = *state_;
  s.codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  s.frame = av_frame_alloc();
  if (!s.codec || !s.frame) {
    error_ = "libavcodec has no h264 decoder";
    return;
  }
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  AVCodecContext* parseContext = avcodec_alloc_context3(s.codec);
  if (!parser || !parseContext) {
    error_ = "no h264 parser";
    av_parser_close(parser);
    avcodec_free_context(&parseContext);
    return;
  }
  std::vector<uint8_t> padded(stream);
  padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  const uint8_t* data = padded.data();
  int left = int(stream.size());
  bool flushing = false;
  for (;;) {
    uint8_t* out = nullptr;
    int outSize = 0;
    int used = av_parser_parse2(parser, parseContext, &out, &outSize, flushing ? nullptr : data,
                                flushing ? 0 : left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (!flushing) {
      data += used;
      left -= used;
    }
    if (outSize > 0) {
      AVPacket* packet = av_packet_alloc();
      if (!packet || av_new_packet(packet, outSize) < 0) {
        av_packet_free(&packet);
        error_ = "out of memory";
        break;
      }
      std::memcpy(packet->data, out, std::size_t(outSize));
      s.packets.push_back(packet);
    }
    if (flushing && outSize == 0) break;
    if (!flushing && left <= 0) flushing = true;
  }
  av_parser_close(parser);
  avcodec_free_context(&parseContext);
}

LibavcodecH264::~LibavcodecH264() = default;

int LibavcodecH264::open() {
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

long LibavcodecH264::decodeAll(std::vector<uint8_t>* yuv) {
  State& s = *state_;
  if (!s.context) return -1;
  long frames = 0;
  auto drain = [&]() -> int {
    for (;;) {
      int r = avcodec_receive_frame(s.context, s.frame);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
      if (r < 0) return r;
      ++frames;
      if (yuv) {
        for (int p = 0; p < 3; ++p) {
          int w = p ? (s.frame->width + 1) / 2 : s.frame->width;
          int h = p ? (s.frame->height + 1) / 2 : s.frame->height;
          for (int y = 0; y < h; ++y) {
            const uint8_t* row = s.frame->data[p] + std::ptrdiff_t(y) * s.frame->linesize[p];
            yuv->insert(yuv->end(), row, row + w);
          }
        }
      }
      av_frame_unref(s.frame);
    }
  };
  for (AVPacket* packet : s.packets) {
    if (avcodec_send_packet(s.context, packet) < 0) return -1;
    if (drain() < 0) return -1;
  }
  if (avcodec_send_packet(s.context, nullptr) < 0 || drain() < 0) return -1;
  return frames;
}

}  // namespace sentrava::bench
