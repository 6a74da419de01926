// Decodes an H.264 Annex B stream with our decoder (the test decode driver, macroblocks
// decoded) and, in the same process, with libavcodec's (one thread), on the same bytes:
// first both decodes are compared picture for picture, then the two decoders are timed in
// alternating runs and the medians, frames per second and the ratio (ours / libavcodec) are
// printed. With -o the decoded pictures are written as raw 4:2:0 planes.
//   h264_decode [--runs N] [-o out.yuv] stream.264
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "h264/H264TestDecoder.h"
#include "Median.h"
#if SENTRAVA_BENCH_LIBAVCODEC
#include "LibavcodecH264.h"
extern "C" {
#include <libavutil/cpu.h>
}
#endif

namespace {

using sentrava::bench::median;

std::vector<uint8_t> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The processor feature word of the kernel level (--level 0, 1 or 2; 2 by default).
uint32_t gCpuFlags = 0x2200;

H264TestDecoder::Options benchOptions(bool keepPlanes) {
  H264TestDecoder::Options o;
  o.decodeMacroblocks = true;
  o.keepPlanes = keepPlanes;
  o.cpuFlags = gCpuFlags;
  return o;
}

// Our decode of the whole stream: frames, and the planes when asked for.
long decodeOurs(const std::vector<uint8_t>& stream, std::vector<uint8_t>* yuv, int* damaged) {
  H264TestDecoder d(benchOptions(yuv != nullptr));
  d.decode(stream, stream.size());
  for (const H264DecodedPicture& p : d.pictures()) {
    if (damaged && p.damaged) ++*damaged;
    if (yuv) {
      yuv->insert(yuv->end(), p.y.begin(), p.y.end());
      yuv->insert(yuv->end(), p.u.begin(), p.u.end());
      yuv->insert(yuv->end(), p.v.begin(), p.v.end());
    }
  }
  return long(d.pictures().size());
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  const char* outPath = nullptr;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--level") && i + 1 < argc) {
      int level = std::atoi(argv[++i]);
      gCpuFlags = level >= 2 ? 0x2200u : level == 1 ? 0x200u : 0u;
#if SENTRAVA_BENCH_LIBAVCODEC
      // libavcodec with the same instruction sets: none at level 0; MMX to SSE2 above.
      av_force_cpu_flags(level == 0   ? 0
                         : level == 1 ? AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_SSE
                                      : AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_SSE |
                                            AV_CPU_FLAG_SSE2);
#endif
    } else if (!std::strcmp(argv[i], "-o") && i + 1 < argc) {
      outPath = argv[++i];
    } else {
      path = argv[i];
    }
  }
  if (!path) {
    std::fprintf(stderr, "usage: h264_decode [--runs N] [--level 0|1|2] [-o out.yuv] stream.264\n");
    return 2;
  }
  std::vector<uint8_t> stream = readFile(path);
  if (stream.empty()) {
    std::fprintf(stderr, "h264_decode: cannot read %s\n", path);
    return 1;
  }
  std::vector<uint8_t> ours;
  int damaged = 0;
  long frames = decodeOurs(stream, &ours, &damaged);
  if (outPath) {
    std::ofstream out(outPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(ours.data()), std::streamsize(ours.size()));
  }
  std::printf("%s: %ld frames, %d damaged, %zu bytes of pictures\n", path, frames, damaged,
              ours.size());
#if SENTRAVA_BENCH_LIBAVCODEC
  sentrava::bench::LibavcodecH264 reference(stream);
  if (!reference.ok() || reference.open() < 0) {
    std::fprintf(stderr, "h264_decode: libavcodec: %s\n", reference.error().c_str());
    return 1;
  }
  std::vector<uint8_t> theirs;
  long theirFrames = reference.decodeAll(&theirs);
  if (theirFrames != frames || theirs != ours) {
    std::printf("outputs differ (libavcodec %ld frames, %zu bytes): no timing\n", theirFrames,
                theirs.size());
    return 1;
  }
  std::printf("outputs equal: %ld frames, byte for byte\n", frames);
#endif
  std::vector<double> oursTimes;
  std::vector<double> theirTimes;
  for (int r = 0; r < runs; ++r) {
    auto a = std::chrono::steady_clock::now();
    decodeOurs(stream, nullptr, nullptr);
    auto b = std::chrono::steady_clock::now();
    oursTimes.push_back(seconds(a, b));
#if SENTRAVA_BENCH_LIBAVCODEC
    reference.open();
    auto c = std::chrono::steady_clock::now();
    reference.decodeAll(nullptr);
    auto e = std::chrono::steady_clock::now();
    theirTimes.push_back(seconds(c, e));
#endif
  }
  double mo = median(oursTimes);
  std::printf("ours:       median %.4f s, %.1f frames/s (%d runs)\n", mo, double(frames) / mo,
              runs);
#if SENTRAVA_BENCH_LIBAVCODEC
  double mt = median(theirTimes);
  std::printf("libavcodec: median %.4f s, %.1f frames/s (one thread)\n", mt, double(frames) / mt);
  std::printf("ratio ours / libavcodec: %.2f\n", mo / mt);
#endif
  return 0;
}
