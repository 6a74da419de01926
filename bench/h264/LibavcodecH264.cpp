#include "LibavcodecH264.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace sentrava::bench {

// The stream is cut into packets once, by libavcodec's own parser.
LibavcodecH264::LibavcodecH264(const std::vector<uint8_t>& stream) {
  if (!session_.ok()) return;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  AVCodecContext* parseContext = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!parser || !parseContext) {
    session_.fail("no h264 parser");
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
    if (outSize > 0 && !session_.addPacket(out, std::size_t(outSize))) break;
    if (flushing && outSize == 0) break;
    if (!flushing && left <= 0) flushing = true;
  }
  av_parser_close(parser);
  avcodec_free_context(&parseContext);
}

long LibavcodecH264::decodeAll(std::vector<uint8_t>* yuv) {
  long frames = 0;
  int r = session_.decodeAll([&](const AVFrame& frame) {
    ++frames;
    if (yuv) {
      for (int p = 0; p < 3; ++p) {
        int w = p ? (frame.width + 1) / 2 : frame.width;
        int h = p ? (frame.height + 1) / 2 : frame.height;
        for (int y = 0; y < h; ++y) {
          const uint8_t* row = frame.data[p] + std::ptrdiff_t(y) * frame.linesize[p];
          yuv->insert(yuv->end(), row, row + w);
        }
      }
    }
    return 0;
  });
  return r < 0 ? -1 : frames;
}

}  // namespace sentrava::bench
