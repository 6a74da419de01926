// Decodes an MPEG-2 video elementary stream with our core (on the caller's thread, the
// processor's best kernel level) and, in the same process, with libavcodec's mpeg2video (one
// thread), on the same bytes: first both decodes are compared picture for picture (by PSNR,
// since the inverse DCTs differ by design; at least 40 dB on every picture), then the two
// decoders are timed in alternating runs and the medians, frames per second and the ratio
// (ours / libavcodec) are printed.
// With --digest it also prints a 64-bit FNV-1a hash of our pictures, so that two builds can be
// compared bit for bit.
//   mpeg2_decode [--runs N] [--digest] stream.m2v
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Median.h"
#include "Mpeg2VideoCore.h"
#if SENTRAVA_BENCH_LIBAVCODEC
#include "LibavcodecSession.h"
extern "C" {
#include <libavutil/frame.h>
}
#endif

namespace {

using sentrava::bench::median;
using Bytes = std::vector<uint8_t>;

Bytes readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps each handed-out picture's display-size planes when asked to.
class Keeper : public mpv::Mpeg2CoreOwner {
 public:
  explicit Keeper(std::vector<Bytes>* pictures) : pictures_(pictures) {}
  void setOutputPicture(mpv::Mpeg2Picture* p) override {
    ++frames;
    if (!pictures_) return;
    Bytes out;
    const int cw = p->chromaFormat == 3 ? p->displayWidth : p->displayWidth / 2;
    const int ch = p->chromaFormat == 1 ? p->displayHeight / 2 : p->displayHeight;
    for (int y = 0; y < p->displayHeight; ++y) {
      const uint8_t* row = p->planes.y + static_cast<std::ptrdiff_t>(y) * p->lumaStride;
      out.insert(out.end(), row, row + p->displayWidth);
    }
    for (const uint8_t* plane : {p->planes.cb, p->planes.cr})
      for (int y = 0; y < ch; ++y) {
        const uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * p->chromaStride;
        out.insert(out.end(), row, row + cw);
      }
    pictures_->push_back(std::move(out));
  }
  void attachPendingData(mpv::Mpeg2Picture*) override {}
  long frames = 0;

 private:
  std::vector<Bytes>* pictures_;
};

long decodeOurs(const Bytes& stream, std::vector<Bytes>* pictures) {
  Keeper keeper(pictures);
  mpv::Mpeg2VideoCore core(&keeper);
  core.setOption(mpv::Mpeg2Option::kDecodePictures, 1);
  core.setOption(mpv::Mpeg2Option::kThreaded, 0);
  size_t at = 0;
  while (at < stream.size()) {
    int32_t used = 0;
    const int32_t n = static_cast<int32_t>(std::min<size_t>(stream.size() - at, 1 << 16));
    if (core.scan(stream.data() + at, n, &used)) core.process();
    at += static_cast<size_t>(used);
    while (core.handOutNext()) {}
  }
  core.finish();
  while (core.handOutNext()) {}
  return keeper.frames;
}

double psnr(const Bytes& a, const Bytes& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

#if SENTRAVA_BENCH_LIBAVCODEC
// One packet per picture, with the sequence and group headers before it (outside any timing).
bool addPictures(sentrava::bench::LibavcodecSession& session, const Bytes& s) {
  size_t packetStart = 0;
  bool seenPicture = false;
  long headersAt = -1;
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] || s[i + 1] || s[i + 2] != 1) continue;
    const int code = s[i + 3];
    if (code == 0xB3 || code == 0xB8) {
      if (headersAt < 0) headersAt = long(i);
    } else if (code == 0x00) {
      const size_t cut = headersAt >= 0 ? size_t(headersAt) : i;
      if (seenPicture && !session.addPacket(s.data() + packetStart, cut - packetStart))
        return false;
      if (seenPicture) packetStart = cut;
      seenPicture = true;
      headersAt = -1;
    } else if (code >= 0x01 && code <= 0xAF) {
      headersAt = -1;
    }
  }
  return session.addPacket(s.data() + packetStart, s.size() - packetStart);
}

long decodeTheirs(sentrava::bench::LibavcodecSession& session, std::vector<Bytes>* pictures) {
  long frames = 0;
  const int r = session.decodeAll([&](const AVFrame& f) {
    ++frames;
    if (!pictures) return 0;
    Bytes out;
    for (int p = 0; p < 3; ++p) {
      const int w = p ? f.width / 2 : f.width;
      const int h = p && f.format == 0 /* AV_PIX_FMT_YUV420P */ ? f.height / 2 : f.height;
      for (int y = 0; y < h; ++y) {
        const uint8_t* row = f.data[p] + std::ptrdiff_t(y) * f.linesize[p];
        out.insert(out.end(), row, row + w);
      }
    }
    pictures->push_back(std::move(out));
    return 0;
  });
  return r < 0 ? -1 : frames;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  const char* path = nullptr;
  bool digest = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--digest")) {
      digest = true;
    } else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      path = argv[i];
    }
  }
  if (!path) {
    std::fprintf(stderr, "usage: mpeg2_decode [--runs N] [--digest] stream.m2v\n");
    return 2;
  }
  const Bytes stream = readFile(path);
  if (stream.empty()) {
    std::fprintf(stderr, "mpeg2_decode: cannot read %s\n", path);
    return 1;
  }
  std::vector<Bytes> ours;
  const long frames = decodeOurs(stream, &ours);
  std::printf("%s: %ld frames\n", path, frames);
  if (digest) {
    uint64_t h = 0xcbf29ce484222325u;
    for (const Bytes& picture : ours)
      for (uint8_t v : picture) h = (h ^ v) * 0x100000001b3u;
    std::printf("digest of our pictures: %016llx\n", static_cast<unsigned long long>(h));
  }
#if SENTRAVA_BENCH_LIBAVCODEC
  sentrava::bench::LibavcodecSession reference("mpeg2video");
  if (!reference.ok() || !addPictures(reference, stream) || reference.open() < 0) {
    std::fprintf(stderr, "mpeg2_decode: libavcodec: %s\n", reference.error().c_str());
    return 1;
  }
  std::vector<Bytes> theirs;
  const long theirFrames = decodeTheirs(reference, &theirs);
  double worst = 99;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
    worst = std::min(worst, ours[i].size() == theirs[i].size() ? psnr(ours[i], theirs[i]) : 0.0);
  if (theirFrames != frames || worst < 40) {
    std::printf("outputs differ (libavcodec %ld frames, worst PSNR %.1f dB): no timing\n",
                theirFrames, worst);
    return 1;
  }
  std::printf("outputs agree: %ld frames, every picture at least %.1f dB\n", frames, worst);
#endif
  std::vector<double> oursTimes, theirTimes;
  for (int r = 0; r < runs; ++r) {
    auto a = std::chrono::steady_clock::now();
    decodeOurs(stream, nullptr);
    auto b = std::chrono::steady_clock::now();
    oursTimes.push_back(seconds(a, b));
#if SENTRAVA_BENCH_LIBAVCODEC
    // Timed with its decoder's close and open, as ours is with its create and destroy.
    auto c = std::chrono::steady_clock::now();
    reference.open();
    decodeTheirs(reference, nullptr);
    auto e = std::chrono::steady_clock::now();
    theirTimes.push_back(seconds(c, e));
#endif
  }
  const double mo = median(oursTimes);
  std::printf("ours:       median %.4f s, %.1f frames/s (%d runs)\n", mo, double(frames) / mo,
              runs);
#if SENTRAVA_BENCH_LIBAVCODEC
  const double mt = median(theirTimes);
  std::printf("libavcodec: median %.4f s, %.1f frames/s (one thread)\n", mt, double(frames) / mt);
  std::printf("ratio ours / libavcodec: %.2f\n", mo / mt);
#endif
  return 0;
}
