// Decodes an H.264 Annex B stream with our decoder (through its flat interface,
// h264dec_decode_v1, as the transport-stream processor drives it: pictures taken in place)
// and, in the same process, with libavcodec's (one thread), on the same bytes:
// first both decodes are compared picture for picture, then the two decoders are timed in
// alternating runs and the medians, frames per second and the ratio (ours / libavcodec) are
// printed, with the CPU seconds the process spent in each side's runs (all its threads: the
// measure a loaded machine disturbs less). Every thread runs at the caller's priority while
// timed. Each timed run of either side makes its decoder and ends it (ours h264dec_create and
// h264dec_destroy, libavcodec's context closed and opened again with its frame threads);
// libavcodec's parser cuts the stream into packets once, outside the timing, where ours finds
// its pictures' bounds within its timed decode. With -o the decoded pictures are written as raw 4:2:0 planes. Beside the times it
// prints the page faults each side's runs took (a fresh frame store costs one per 4 KiB page it
// touches first). With --side ours or --side libavcodec only that side's decode runs, N times
// with no comparison: the form a sampling profiler or valgrind watches, so that everything it
// sees is one decoder's (profile.sh).
//   h264_decode [--runs N] [--level 0..4] [--threads N] [--side ours|libavcodec] [-o out.yuv]
//               stream.264
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <time.h>
#include <vector>

#include "Median.h"
#include "convert/VideoPictureDesc.h"
#include "cpu/CpuFeatures.h"
#include "h264/H264Decoder.h"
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

// The processor feature mask of the kernel level (--level 0 plain, 1 MMX-ext, 2 SSE2, 3 SSSE3,
// 4 AVX2; by default every level the processor has): the decoder takes its processor word from
// the converter's detection.
uint32_t gCpuMask = 0xFFFFFFFFu;
// Job slots of our decoder and frame threads of libavcodec's (--threads N; 1: one thread).
int gThreads = 1;

void appendPlane(std::vector<uint8_t>* to, const uint8_t* from, int32_t stride, int32_t width,
                 int32_t height) {
  for (int32_t r = 0; r < height; ++r)
    to->insert(to->end(), from + std::ptrdiff_t(r) * stride,
               from + std::ptrdiff_t(r) * stride + width);
}

// Our decode of the whole stream through the flat interface: frames, and the planes when
// asked for.
long decodeOurs(const std::vector<uint8_t>& stream, std::vector<uint8_t>* yuv, int* damaged) {
  colconv_set_cpu_feature_mask(gCpuMask);
  H264Decoder* d = h264dec_create();
  if (!d) return -1;
  auto control = [d](uint32_t code, int32_t value, void* pointer = nullptr) {
    return h264dec_control_v1(d, value, code, pointer, 0);
  };
  // The configuration of the processor's create slot, one thread.
  control(kH264CtlReset, 0);
  control(kH264CtlOptions, 0xF10);
  if (gThreads > 1) {
    control(kH264CtlThreadingOnOff, 1);
    control(kH264CtlThreadCountAlt, gThreads);
  } else {
    control(kH264CtlThreadingOnOff, 0);
  }
  control(kH264CtlDeblocking, 1);
  for (uint32_t code : {kH264CtlEightBitPlanes, kH264CtlDecodeMode, kH264CtlMinFrameStores,
                        kH264CtlStopOutput, kH264CtlStart})
    control(code, 0);
  long frames = 0;
  auto take = [&](uint32_t events) {
    if (!(events & kH264EvDecoded)) return;
    ++frames;
    if (damaged && (events & kH264EvDamaged)) ++*damaged;
    VideoPictureDesc p;
    if (!yuv || control(kH264CtlPictureOutput, 0, &p) != 0 || !p.plane[0]) return;
    int32_t w = int32_t(p.width), h = p.height;
    appendPlane(yuv, p.plane[0], p.stride[0], w, h);
    appendPlane(yuv, p.plane[2], p.stride[2], (w + 1) / 2, (h + 1) / 2);  // Cb
    appendPlane(yuv, p.plane[1], p.stride[1], (w + 1) / 2, (h + 1) / 2);  // Cr
  };
  std::size_t at = 0;
  while (at < stream.size()) {
    int32_t used = h264dec_decode_v1(d, stream.data() + at, uint32_t(stream.size() - at));
    at += std::size_t(used);
    uint32_t events = uint32_t(control(kH264CtlTakeEvents, 0));
    take(events);
    if (used == 0 && !(events & kH264EvStopMask)) break;
  }
  while (h264dec_decode_v1(d, nullptr, 0) != 0) take(uint32_t(control(kH264CtlTakeEvents, 0)));
  h264dec_destroy(d);
  return frames;
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// CPU seconds of every thread of the process so far (the other side's threads sleep while
// one side runs).
double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Every thread of the process at the caller's nice value. The decoder host starts its workers
// at a raised priority, which a privileged process gets (-5 and -10) and libavcodec's frame
// threads do not: on a loaded machine ours would take the larger share of the cores. Raising a
// nice value back needs no privilege; libavcodec's threads, made anew for each run, take the
// caller's value when they start.
void evenThreadPriorities() {
  const int nice = getpriority(PRIO_PROCESS, 0);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error))
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(std::stoi(entry.path().filename())), nice);
}

// One side's decode, N times, nothing compared: what a profiler attached to the process
// sees is that decoder's work (and the kernel's on its behalf).
int runOneSide(const char* side, const std::vector<uint8_t>& stream, int runs) {
  long frames = 0;
  if (!std::strcmp(side, "ours")) {
    for (int r = 0; r < runs; ++r) frames = decodeOurs(stream, nullptr, nullptr);
  } else {
#if SENTRAVA_BENCH_LIBAVCODEC
    sentrava::bench::LibavcodecH264 reference(stream);
    if (!reference.ok()) {
      std::fprintf(stderr, "h264_decode: libavcodec: %s\n", reference.error().c_str());
      return 1;
    }
    for (int r = 0; r < runs; ++r) {
      if (reference.open(gThreads) < 0) {
        std::fprintf(stderr, "h264_decode: libavcodec: %s\n", reference.error().c_str());
        return 1;
      }
      frames = reference.decodeAll(nullptr);
    }
#else
    std::fprintf(stderr, "h264_decode: built without libavcodec\n");
    return 1;
#endif
  }
  std::printf("%s: %ld frames, %d runs\n", side, frames, runs);
  return frames > 0 ? 0 : 1;
}

// Minor and major page faults of the process so far.
long pageFaults() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt + u.ru_majflt;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  const char* outPath = nullptr;
  const char* path = nullptr;
  const char* side = nullptr;
  bool badArgs = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--level") && i + 1 < argc) {
      int level = std::atoi(argv[++i]);
      constexpr uint32_t kWide =
          kColconvCpuAvx | kColconvCpuAvx2 | kColconvCpuFma | kColconvCpuAvx512f;
      gCpuMask = level >= 4   ? 0xFFFFFFFFu
                 : level == 3 ? ~kWide
                 : level == 2 ? ~(kWide | kColconvCpuSsse3)
                 : level == 1 ? 0x0221u
                              : 0x0001u;
#if SENTRAVA_BENCH_LIBAVCODEC
      // libavcodec with the same instruction sets: none at level 0; MMX to SSE2, then SSE3 and
      // SSSE3 above; everything it has at level 4.
      constexpr int kToSse2 =
          AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_SSE | AV_CPU_FLAG_SSE2;
      if (level < 4)
        av_force_cpu_flags(level == 0   ? 0
                           : level == 1 ? AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_SSE
                           : level == 2 ? kToSse2
                                        : kToSse2 | AV_CPU_FLAG_SSE3 | AV_CPU_FLAG_SSSE3);
#endif
    } else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) {
      gThreads = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--side") && i + 1 < argc) {
      side = argv[++i];
      if (std::strcmp(side, "ours") != 0 && std::strcmp(side, "libavcodec") != 0) badArgs = true;
    } else if (!std::strcmp(argv[i], "-o") && i + 1 < argc) {
      outPath = argv[++i];
    } else {
      path = argv[i];
    }
  }
  if (!path || badArgs) {
    std::fprintf(stderr,
                 "usage: h264_decode [--runs N] [--level 0..4] [--threads N] "
                 "[--side ours|libavcodec] [-o out.yuv] stream.264\n");
    return 2;
  }
  std::vector<uint8_t> stream = readFile(path);
  if (stream.empty()) {
    std::fprintf(stderr, "h264_decode: cannot read %s\n", path);
    return 1;
  }
  if (side) return runOneSide(side, stream, runs);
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
  if (!reference.ok() || reference.open(gThreads) < 0) {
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
  // Our pool exists from the checked decode on: both sides' threads run at one priority.
  evenThreadPriorities();
  std::vector<double> oursTimes;
  std::vector<double> theirTimes;
  std::vector<double> oursCpu;
  std::vector<double> theirCpu;
  long oursFaults = 0;
  long theirFaults = 0;
  for (int r = 0; r < runs; ++r) {
    long faults = pageFaults();
    double cpu = cpuSeconds();
    auto a = std::chrono::steady_clock::now();
    decodeOurs(stream, nullptr, nullptr);
    auto b = std::chrono::steady_clock::now();
    oursTimes.push_back(seconds(a, b));
    oursCpu.push_back(cpuSeconds() - cpu);
    oursFaults += pageFaults() - faults;
#if SENTRAVA_BENCH_LIBAVCODEC
    // Timed with its decoder's close and open, as ours is with its create and destroy.
    faults = pageFaults();
    cpu = cpuSeconds();
    auto c = std::chrono::steady_clock::now();
    reference.open(gThreads);
    reference.decodeAll(nullptr);
    auto e = std::chrono::steady_clock::now();
    theirTimes.push_back(seconds(c, e));
    theirCpu.push_back(cpuSeconds() - cpu);
    theirFaults += pageFaults() - faults;
#endif
  }
  double mo = median(oursTimes);
  std::printf(
      "ours:       median %.4f s, %.1f frames/s, CPU %.4f s, %ld page faults a run"
      " (%d runs, %d job slot%s)\n",
      mo, double(frames) / mo, median(oursCpu), oursFaults / runs, runs, gThreads,
      gThreads > 1 ? "s" : "");
#if SENTRAVA_BENCH_LIBAVCODEC
  double mt = median(theirTimes);
  std::printf(
      "libavcodec: median %.4f s, %.1f frames/s, CPU %.4f s, %ld page faults a run"
      " (%d thread%s)\n",
      mt, double(frames) / mt, median(theirCpu), theirFaults / runs, gThreads,
      gThreads > 1 ? "s" : "");
  std::printf("ratio ours / libavcodec: %.2f (CPU %.2f)\n", mo / mt,
              median(oursCpu) / median(theirCpu));
#endif
  return 0;
}
