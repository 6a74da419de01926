#include "DeepPictures.h"

#if CONVERT_BENCH_FFMPEG
#include <emmintrin.h>
#include <libyuv.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "AlternatingRuns.h"
#include "EntryPictures.h"
#include "MemoryState.h"
#include "convert/ColourConverter.h"
#include "cpu/CpuFeatures.h"

namespace convert_bench {
namespace {

constexpr const char* kDeepLevelNames[kSides] = {"plain", "MMX", "MMX-ext", "SSE2", "SSE2+AVX2"};

// The sides of a conversion whose SSE2 row has an AVX2 form (v210): all five where the processor
// has AVX2, else the four levels.
int sidesWithAvx2Form() { return colconv_detect_cpu() & kColconvCpuAvx2 ? kSides : 4; }

// The processor mask of `side` around one call (see sideCallMask).
template <class F>
void underCallMask(int side, F&& f) {
  const uint32_t mask = sideCallMask(side);
  if (mask != 0xFFFFFFFFu) colconv_set_cpu_feature_mask(mask);
  f();
  if (mask != 0xFFFFFFFFu) colconv_set_cpu_feature_mask(0xFFFFFFFFu);
}

// A destination of up to two planes, every row 64-byte aligned.
struct DeepDestination {
  DeepDestination(ptrdiff_t stride0, int rows0, ptrdiff_t stride1, int rows1)
      : stride{stride0, stride1, stride1},
        rows{rows0, rows1, rows1},
        planes{AlignedBytes(size_t(stride0 * rows0)), AlignedBytes(size_t(stride1 * rows1)),
               AlignedBytes(size_t(stride1 * rows1))} {}
  ptrdiff_t stride[3];
  int rows[3];
  AlignedBytes planes[3];
};

uint32_t fourccOf(const char* s) { return colconv_fourcc(s[0], s[1], s[2], s[3]); }

// One whole picture through the entry: `planes` destination planes in use.
void convertEntry(ColourConverter* c, const char* srcFourcc, const SourcePicture& p,
                  const char* dstFourcc, DeepDestination& d, int planes) {
  VideoPictureDesc src;
  src.width = uint32_t(p.width);
  src.height = p.height;
  src.fourcc = fourccOf(srcFourcc);
  // The 16-bit formats W210 and W010 hold Cr in plane 1 and Cb in plane 2; I422 holds Cb first.
  const bool crFirst = srcFourcc[0] == 'W';
  src.plane[0] = p.y.data();
  src.plane[1] = crFirst ? p.v.data() : p.u.data();
  src.plane[2] = crFirst ? p.u.data() : p.v.data();
  src.stride[0] = int32_t(p.lumaStride), src.stride[1] = src.stride[2] = int32_t(p.chromaStride);
  VideoPictureDesc dst;
  dst.width = uint32_t(p.width);
  dst.height = p.height;
  dst.fourcc = fourccOf(dstFourcc);
  for (int k = 0; k < planes; ++k) {
    dst.plane[k] = d.planes[k].data();
    dst.stride[k] = int32_t(d.stride[k]);
  }
  if (colconv_convert(c, &dst, &src, 0) != 1) std::abort();
  _mm_sfence();
}

// The source planes as a reference-counted frame of libavutil that owns nothing, so that the
// encoder takes a reference rather than a copy.
void noFree(void*, uint8_t*) {}
AVFrame* frameOf(const SourcePicture& p, AVPixelFormat format) {
  AVFrame* f = av_frame_alloc();
  f->format = format;
  f->width = p.width;
  f->height = p.height;
  const AlignedBytes* planes[3] = {&p.y, &p.u, &p.v};
  for (int k = 0; k < 3; ++k) {
    f->buf[k] = av_buffer_create(planes[k]->data(), planes[k]->size(), noFree, nullptr, 0);
    f->data[k] = planes[k]->data();
    f->linesize[k] = int(k ? p.chromaStride : p.lumaStride);
  }
  return f;
}

// libavcodec's v210 encoder on one thread, writing into one preallocated packet buffer (its
// get_encode_buffer callback), as ours writes into a preallocated destination.
class FfmpegV210 {
 public:
  FfmpegV210(const SourcePicture& p, AlignedBytes& out) : out_(out) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_V210);
    if (!codec) return;
    ctx_ = avcodec_alloc_context3(codec);
    ctx_->width = p.width;
    ctx_->height = p.height;
    ctx_->pix_fmt = AV_PIX_FMT_YUV422P10LE;
    ctx_->time_base = {1, 25};
    ctx_->thread_count = 1;
    ctx_->opaque = this;
    directBuffer_ = (codec->capabilities & AV_CODEC_CAP_DR1) != 0;
    if (directBuffer_) ctx_->get_encode_buffer = getBuffer;
    if (avcodec_open2(ctx_, codec, nullptr) < 0) {
      avcodec_free_context(&ctx_);
      return;
    }
    frame_ = frameOf(p, AV_PIX_FMT_YUV422P10LE);
    packet_ = av_packet_alloc();
  }
  ~FfmpegV210() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
  }
  bool ok() const { return ctx_ != nullptr; }
  bool directBuffer() const { return directBuffer_; }
  // Encodes one frame; the bytes are in `out` (or copied there when the encoder has its own
  // packet buffers; `copy` false leaves them in the packet, for the timed runs).
  void encode(bool copy) {
    frame_->pts = pts_++;
    if (avcodec_send_frame(ctx_, frame_) < 0 || avcodec_receive_packet(ctx_, packet_) < 0)
      std::abort();
    if (copy && !directBuffer_)
      std::memcpy(out_.data(), packet_->data, std::min(out_.size(), size_t(packet_->size)));
    av_packet_unref(packet_);
  }

 private:
  static int getBuffer(AVCodecContext* c, AVPacket* pkt, int) {
    auto* self = static_cast<FfmpegV210*>(c->opaque);
    if (size_t(pkt->size) + AV_INPUT_BUFFER_PADDING_SIZE > self->out_.size()) return -1;
    pkt->buf = av_buffer_create(self->out_.data(), self->out_.size(), noFree, nullptr, 0);
    pkt->data = self->out_.data();
    return pkt->buf ? 0 : -1;
  }
  AlignedBytes& out_;
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int64_t pts_ = 0;
  bool directBuffer_ = false;
};

// swscale on one thread (its default) between two formats of one size, without scaling.
class Swscale {
 public:
  Swscale(int width, int height, AVPixelFormat from, AVPixelFormat to, int flags)
      : height_(height),
        ctx_(sws_getContext(width, height, from, width, height, to, flags, nullptr, nullptr,
                            nullptr)) {}
  ~Swscale() { sws_freeContext(ctx_); }
  bool ok() const { return ctx_ != nullptr; }
  void run(const SourcePicture& p, DeepDestination& d, int planes) const {
    const uint8_t* src[3] = {p.y.data(), p.u.data(), p.v.data()};
    const int srcStride[3] = {int(p.lumaStride), int(p.chromaStride), int(p.chromaStride)};
    uint8_t* dst[3] = {};
    int dstStride[3] = {};
    for (int k = 0; k < planes; ++k) dst[k] = d.planes[k].data(), dstStride[k] = int(d.stride[k]);
    sws_scale(ctx_, src, srcStride, 0, height_, dst, dstStride);
  }

 private:
  int height_;
  SwsContext* ctx_;
};

struct Side {
  std::string name;
  std::function<void()> run;
  bool ours;
};

// Alternating rounds of every side; prints the medians and ours / each reference.
void timeSides(const std::vector<Side>& sides, const SourcePicture& picture,
               const AlignedBytes& touched, int rounds) {
  std::vector<TimedSide> timed;
  for (const Side& s : sides)
    timed.push_back({[&picture, &touched] {
                       settle(picture);
                       settle(touched);
                     },
                     s.run});
  const std::vector<std::vector<double>> seconds = runAlternating(timed, rounds);
  std::vector<double> medians;
  for (const auto& s : seconds) medians.push_back(median(s));
  std::vector<size_t> references;
  for (size_t i = 0; i < sides.size(); ++i)
    if (!sides[i].ours) references.push_back(i);
  std::printf("  %-26s %9s", "side", "median ms");
  for (size_t r : references) std::printf("  ours/%-14s", sides[r].name.c_str());
  std::printf("\n");
  for (size_t i = 0; i < sides.size(); ++i) {
    std::printf("  %-26s %9.3f", sides[i].name.c_str(), medians[i] * 1e3);
    if (sides[i].ours)
      for (size_t r : references) std::printf("  %19.2f", medians[i] / medians[r]);
    std::printf("\n");
  }
}

uint32_t wordAt(const uint8_t* p) {
  return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24;
}

// v210: 1080p yuv422p10le; ours at each level against libavcodec's encoder. The encoder clamps
// the codes to 4..1019, so ours is compared clamped; every level must write the plain bytes.
bool runV210(int rounds) {
  const SourcePicture picture = makePicture10(1920, 1080, Chroma::k422, 64, 7);
  const ptrdiff_t stride = (picture.width + 47) / 48 * 128;  // ffmpeg's padded v210 rows
  DeepDestination ours(stride, picture.height, 0, 0);
  AlignedBytes theirs(size_t(stride * picture.height + AV_INPUT_BUFFER_PADDING_SIZE));
  FfmpegV210 ffmpeg(picture, theirs);
  std::printf(
      "\nv210 from 1080p yuv422p10le (W210) through the entry, one thread, against "
      "libavcodec's v210 encoder (%s)\n",
      ffmpeg.ok() ? (ffmpeg.directBuffer() ? "into a preallocated packet" : "into its own packets")
                  : "not available");
  if (!ffmpeg.ok()) return false;
  ffmpeg.encode(true);
  bool ok = true;
  std::vector<uint8_t> plain;
  const int sideCount = sidesWithAvx2Form();
  for (int level = 0; level < sideCount; ++level) {
    const auto c = levelContext(level, 1);
    underCallMask(level, [&] { convertEntry(c.get(), "W210", picture, "v210", ours, 1); });
    if (level == 0) {
      plain.assign(ours.planes[0].data(), ours.planes[0].data() + ours.planes[0].size());
      size_t differ = 0, clamped = 0;
      const int groupBytes = picture.width / 6 * 16;
      for (int r = 0; r < picture.height; ++r)
        for (int b = 0; b < groupBytes; b += 4) {
          const uint32_t w = wordAt(&plain[size_t(r * stride + b)]);
          uint32_t c3 = 0;
          for (int k = 0; k < 3; ++k) {
            const uint32_t v = w >> (10 * k) & 1023, cv = std::clamp(v, 4u, 1019u);
            clamped += cv != v;
            c3 |= cv << (10 * k);
          }
          differ += c3 != wordAt(theirs.data() + r * stride + b);
        }
      std::printf(
          "  check: ours clamped to 4..1019 %s libavcodec's words (%zu differ; %zu codes "
          "clamped)\n",
          differ ? "DIFFERS from" : "equals", differ, clamped);
      ok = ok && differ == 0;
    } else {
      const bool same = std::memcmp(plain.data(), ours.planes[0].data(), plain.size()) == 0;
      std::printf("  check: %s %s\n", kDeepLevelNames[level],
                  same ? "writes the plain level's bytes" : "MISMATCH with the plain level");
      ok = ok && same;
    }
  }
  std::vector<Side> sides;
  std::vector<std::shared_ptr<ColourConverter>> contexts;
  for (int level = 0; level < sideCount; ++level) {
    contexts.push_back(levelContext(level, 1));
    ColourConverter* c = contexts.back().get();
    sides.push_back({std::string("ours ") + kDeepLevelNames[level],
                     [c, level, &picture, &ours] {
                       underCallMask(level,
                                     [&] { convertEntry(c, "W210", picture, "v210", ours, 1); });
                     },
                     true});
  }
  sides.push_back({"ffmpeg v210", [&ffmpeg] { ffmpeg.encode(false); }, false});
  timeSides(sides, picture, ours.planes[0], rounds);
  return ok;
}

// P010: 1080p yuv420p10le; ours at each level against swscale's p010le conversion. Luma must be
// equal (the sample at the top of 16 bits); the chroma's agreement is printed.
bool runP010(int rounds) {
  const SourcePicture picture = makePicture10(1920, 1080, Chroma::k420, 64, 9);
  const ptrdiff_t stride = (ptrdiff_t(picture.width) * 2 + 63) / 64 * 64;
  DeepDestination ours(stride, picture.height, stride, picture.height / 2);
  DeepDestination theirs(stride, picture.height, stride, picture.height / 2);
  const Swscale sws(picture.width, picture.height, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_P010LE,
                    SWS_POINT);
  std::printf(
      "\nP010 from 1080p yuv420p10le (W010) through the entry, one thread, against "
      "swscale's p010le conversion (SWS_POINT, one thread)\n");
  if (!sws.ok()) return false;
  sws.run(picture, theirs, 2);
  bool ok = true;
  std::vector<uint8_t> plain0, plain1;
  for (int level = 0; level < 4; ++level) {
    const auto c = levelContext(level, 1);
    convertEntry(c.get(), "W010", picture, "P010", ours, 2);
    if (level == 0) {
      plain0.assign(ours.planes[0].data(), ours.planes[0].data() + ours.planes[0].size());
      plain1.assign(ours.planes[1].data(), ours.planes[1].data() + ours.planes[1].size());
      size_t lumaDiffer = 0, chromaDiffer = 0, chromaMax = 0;
      for (int r = 0; r < picture.height; ++r)
        lumaDiffer += std::memcmp(&plain0[size_t(r * stride)], theirs.planes[0].data() + r * stride,
                                  size_t(picture.width * 2)) != 0;
      for (int r = 0; r < picture.height / 2; ++r)
        for (int x = 0; x < picture.width; ++x) {
          const uint8_t* a = &plain1[size_t(r * stride + 2 * x)];
          const uint8_t* b = theirs.planes[1].data() + r * stride + 2 * x;
          const int va = (a[0] | a[1] << 8) >> 6, vb = (b[0] | b[1] << 8) >> 6;
          chromaDiffer += va != vb;
          chromaMax = std::max(chromaMax, size_t(std::abs(va - vb)));
        }
      std::printf(
          "  check: luma %s swscale's (%zu rows differ); chroma differs in %.1f%% of "
          "the samples, by at most %zu in 10 bits\n",
          lumaDiffer ? "DIFFERS from" : "equals", lumaDiffer,
          100.0 * double(chromaDiffer) / (double(picture.width) * picture.height / 2), chromaMax);
      ok = ok && lumaDiffer == 0;
    } else {
      const bool same = std::memcmp(plain0.data(), ours.planes[0].data(), plain0.size()) == 0 &&
                        std::memcmp(plain1.data(), ours.planes[1].data(), plain1.size()) == 0;
      std::printf("  check: %s %s\n", kDeepLevelNames[level],
                  same ? "writes the plain level's bytes" : "MISMATCH with the plain level");
      ok = ok && same;
    }
  }
  std::vector<Side> sides;
  std::vector<std::shared_ptr<ColourConverter>> contexts;
  for (int level = 0; level < 4; ++level) {
    contexts.push_back(levelContext(level, 1));
    ColourConverter* c = contexts.back().get();
    sides.push_back({std::string("ours ") + kDeepLevelNames[level],
                     [c, &picture, &ours] { convertEntry(c, "W010", picture, "P010", ours, 2); },
                     true});
  }
  sides.push_back(
      {"swscale p010le", [&sws, &picture, &theirs] { sws.run(picture, theirs, 2); }, false});
  timeSides(sides, picture, ours.planes[0], rounds);
  return ok;
}

// I422 to I420: ours at each level against libyuv's I422ToI420 and swscale's yuv420p (bilinear,
// the 2:1 vertical chroma filter); luma equal, chroma compared with libyuv.
bool runI420(int rounds) {
  const SourcePicture picture = makePicture8(1920, 1080, Chroma::k422, 64, 11);
  const ptrdiff_t stride = (ptrdiff_t(picture.width) + 63) / 64 * 64;
  const ptrdiff_t cstride = (ptrdiff_t(picture.width / 2) + 63) / 64 * 64;
  DeepDestination ours(stride, picture.height, cstride, picture.height / 2);
  DeepDestination theirs(stride, picture.height, cstride, picture.height / 2);
  const Swscale sws(picture.width, picture.height, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P,
                    SWS_BILINEAR);
  auto libyuvRun = [&picture, &theirs] {
    libyuv::I422ToI420(picture.y.data(), int(picture.lumaStride), picture.u.data(),
                       int(picture.chromaStride), picture.v.data(), int(picture.chromaStride),
                       theirs.planes[0].data(), int(theirs.stride[0]), theirs.planes[1].data(),
                       int(theirs.stride[1]), theirs.planes[2].data(), int(theirs.stride[2]),
                       picture.width, picture.height);
  };
  std::printf(
      "\nI420 from 1080p I422 through the entry, one thread, against libyuv's I422ToI420 "
      "and swscale's yuv422p to yuv420p (SWS_BILINEAR, one thread)\n");
  libyuvRun();
  bool ok = true;
  std::vector<uint8_t> plain[3];
  for (int level = 0; level < 4; ++level) {
    const auto c = levelContext(level, 1);
    convertEntry(c.get(), "I422", picture, "I420", ours, 3);
    if (level == 0) {
      size_t differ[3] = {};
      for (int k = 0; k < 3; ++k) {
        plain[k].assign(ours.planes[k].data(), ours.planes[k].data() + ours.planes[k].size());
        const int w = k ? picture.width / 2 : picture.width;
        for (int r = 0; r < ours.rows[k]; ++r)
          for (int x = 0; x < w; ++x)
            differ[k] += plain[k][size_t(r * ours.stride[k] + x)] !=
                         theirs.planes[k].data()[r * theirs.stride[k] + x];
      }
      std::printf("  check: against libyuv %zu luma, %zu Cb and %zu Cr samples differ\n", differ[0],
                  differ[1], differ[2]);
      ok = ok && differ[0] == 0;
    } else {
      bool same = true;
      for (int k = 0; k < 3; ++k)
        same = same && std::memcmp(plain[k].data(), ours.planes[k].data(), plain[k].size()) == 0;
      std::printf("  check: %s %s\n", kDeepLevelNames[level],
                  same ? "writes the plain level's bytes" : "MISMATCH with the plain level");
      ok = ok && same;
    }
  }
  std::vector<Side> sides;
  std::vector<std::shared_ptr<ColourConverter>> contexts;
  for (int level = 0; level < 4; ++level) {
    contexts.push_back(levelContext(level, 1));
    ColourConverter* c = contexts.back().get();
    sides.push_back({std::string("ours ") + kDeepLevelNames[level],
                     [c, &picture, &ours] { convertEntry(c, "I422", picture, "I420", ours, 3); },
                     true});
  }
  sides.push_back({"libyuv I422ToI420", libyuvRun, false});
  if (sws.ok())
    sides.push_back(
        {"swscale yuv420p", [&sws, &picture, &theirs] { sws.run(picture, theirs, 3); }, false});
  timeSides(sides, picture, ours.planes[0], rounds);
  return ok;
}

}  // namespace

bool runDeepDestinations(int rounds) {
  bool ok = runV210(rounds);
  ok = runP010(rounds) && ok;
  ok = runI420(rounds) && ok;
  return ok;
}

}  // namespace convert_bench

#else  // without ffmpeg's libraries

#include <cstdio>

namespace convert_bench {
bool runDeepDestinations(int) {
  std::printf("\ndeep: built without libavcodec, libavutil and libswscale; nothing to compare\n");
  return true;
}
}  // namespace convert_bench

#endif
