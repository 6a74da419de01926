// Decodes an MPEG-2 video elementary stream through the flat mpvdec_* interface as the decoder
// host drives it (the stream cut into one block per picture, a time stamp per block, display
// order, each handed-out picture described and, with -o, written out as raw planar YUV) and,
// in the same process, with libavcodec's mpeg2video on the same picture packets. First both
// decodes are compared picture for picture (by PSNR, since the inverse transforms differ by
// design; at least 40 dB on every picture); then for each thread count both sides are timed in
// alternating runs (ours: picture jobs on the worker pool with that many workers, libavcodec:
// that thread_count) and the medians and the ratio (ours / libavcodec) are printed.
//   mpvdec_decode [--runs N] [--threads 1,2,4] [-o out.yuv] stream.m2v
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AlternatingRuns.h"
#include "mpeg2/mpvdec.h"
#if SENTRAVA_BENCH_LIBAVCODEC
#include "LibavcodecSession.h"
extern "C" {
#include <libavutil/frame.h>
}
#endif

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One block per picture, the sequence and group headers with the picture they precede.
std::vector<Bytes> pictureBlocks(const Bytes& s) {
  std::vector<size_t> cuts;
  long headersAt = -1;
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] || s[i + 1] || s[i + 2] != 1) continue;
    const int code = s[i + 3];
    if (code == 0xB3 || code == 0xB8) {
      if (headersAt < 0) headersAt = long(i);
    } else if (code == 0x00) {
      cuts.push_back(headersAt >= 0 ? size_t(headersAt) : i);
      headersAt = -1;
    } else if (code >= 0x01 && code <= 0xAF) {
      headersAt = -1;
    }
  }
  if (cuts.empty()) return {s};
  cuts[0] = 0;
  cuts.push_back(s.size());
  std::vector<Bytes> blocks;
  for (size_t k = 0; k + 1 < cuts.size(); ++k)
    blocks.emplace_back(s.begin() + long(cuts[k]), s.begin() + long(cuts[k + 1]));
  return blocks;
}

// Our side: the host's calling sequence on a fresh handle per run.
class Ours {
 public:
  Ours(const std::vector<Bytes>& blocks, int threads) : blocks_(blocks), threads_(threads) {}
  ~Ours() { mpvdec_destroy(h_); }
  int open() {
    mpvdec_destroy(h_);
    h_ = mpvdec_create();
    if (!h_) return -1;
    mpvdec_control_v1(h_, 0, kMpvReset, nullptr, 0);
    mpvdec_control_v1(h_, kMpvOutputDisplayOrder, kMpvSetOutputFlags, nullptr, 0);
    mpvdec_control_v1(h_, threads_ > 1 ? 1 : 0, kMpvSetThreadingMode, nullptr, 0);
    if (threads_ > 1) mpvdec_control_v1(h_, threads_, kMpvSetThreadCount, nullptr, 0);
    mpvdec_control_v1(h_, 0, kMpvClearStatus, nullptr, 0);
    mpvdec_control_v1(h_, 0, kMpvStart, nullptr, 0);
    return 0;
  }
  long run() {
    long pictures = 0;
    int64_t stamp = 0;
    for (const Bytes& b : blocks_) {
      mpvdec_control_v1(h_, 0, kMpvAttachData, &stamp, 8);
      ++stamp;
      size_t at = 0;
      while (at < b.size()) {
        at += size_t(mpvdec_decode_v1(h_, b.data() + at, int32_t(b.size() - at)));
        pictures += collect();
      }
    }
    for (int guard = 0; guard < 1000; ++guard) {
      const int32_t r = mpvdec_decode_v1(h_, nullptr, 0);
      pictures += collect();
      if (r == 0) break;
    }
    return pictures;
  }
  std::vector<Bytes>* keep = nullptr;

 private:
  long collect() {
    const uint32_t status = uint32_t(mpvdec_control_v1(h_, 0, kMpvTakeStatus, nullptr, 0));
    if (!(status & kMpvStatusPictureOut)) return 0;
    VideoPictureDesc d{};
    if (mpvdec_control_v1(h_, 0, kMpvConvert, &d, sizeof d) != 0) return 1;
    if (keep) {
      Bytes out;
      const bool is420 = d.fourcc == colconv_fourcc('Y', 'V', '1', '2');
      const int w = int(d.width), h = d.height;
      for (int y = 0; y < h; ++y)
        out.insert(out.end(), d.plane[0] + long(y) * d.stride[0],
                   d.plane[0] + long(y) * d.stride[0] + w);
      for (int k : {2, 1})  // Cb, Cr
        for (int y = 0; y < (is420 ? h / 2 : h); ++y)
          out.insert(out.end(), d.plane[k] + long(y) * d.stride[k],
                     d.plane[k] + long(y) * d.stride[k] + w / 2);
      keep->push_back(std::move(out));
    }
    return 1;
  }

  const std::vector<Bytes>& blocks_;
  int threads_;
  MpvHandle* h_ = nullptr;
};

double psnr(const Bytes& a, const Bytes& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

#if SENTRAVA_BENCH_LIBAVCODEC
class Theirs {
 public:
  Theirs(sentrava::bench::LibavcodecSession& s) : s_(s) {}
  int open() { return s_.open(); }
  long run() {
    long frames = 0;
    const int r = s_.decodeAll([&](const AVFrame& f) {
      ++frames;
      if (!keep) return 0;
      Bytes out;
      for (int p = 0; p < 3; ++p) {
        const int w = p ? f.width / 2 : f.width;
        const int h = p && f.format == 0 /* AV_PIX_FMT_YUV420P */ ? f.height / 2 : f.height;
        for (int y = 0; y < h; ++y)
          out.insert(out.end(), f.data[p] + long(y) * f.linesize[p],
                     f.data[p] + long(y) * f.linesize[p] + w);
      }
      keep->push_back(std::move(out));
      return 0;
    });
    return r < 0 ? -1 : frames;
  }
  std::vector<Bytes>* keep = nullptr;

 private:
  sentrava::bench::LibavcodecSession& s_;
};
#endif

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  std::vector<int> threadCounts = {1};
  const char* path = nullptr;
  const char* output = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) {
      threadCounts.clear();
      for (const char* p = argv[++i]; *p;) {
        threadCounts.push_back(std::max(1, std::atoi(p)));
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
      }
    } else if (!std::strcmp(argv[i], "-o") && i + 1 < argc) {
      output = argv[++i];
    } else {
      path = argv[i];
    }
  }
  if (!path || threadCounts.empty()) {
    std::fprintf(stderr, "usage: mpvdec_decode [--runs N] [--threads 1,2,4] [-o out.yuv] stream.m2v\n");
    return 2;
  }
  const Bytes stream = readFile(path);
  if (stream.empty()) {
    std::fprintf(stderr, "mpvdec_decode: cannot read %s\n", path);
    return 1;
  }
  const std::vector<Bytes> blocks = pictureBlocks(stream);
  std::vector<Bytes> ours;
  Ours check(blocks, 1);
  check.keep = &ours;
  if (check.open() < 0) return 1;
  const long frames = check.run();
  std::printf("%s: %ld pictures through mpvdec_*\n", path, frames);
  if (output) {
    std::ofstream out(output, std::ios::binary);
    for (const Bytes& p : ours) out.write(reinterpret_cast<const char*>(p.data()), long(p.size()));
  }
#if SENTRAVA_BENCH_LIBAVCODEC
  sentrava::bench::LibavcodecSession session("mpeg2video");
  for (const Bytes& b : blocks)
    if (!session.ok() || !session.addPacket(b.data(), b.size())) break;
  Theirs reference(session);
  std::vector<Bytes> theirs;
  reference.keep = &theirs;
  if (!session.ok() || reference.open() < 0) {
    std::fprintf(stderr, "mpvdec_decode: libavcodec: %s\n", session.error().c_str());
    return 1;
  }
  const long theirFrames = reference.run();
  reference.keep = nullptr;
  double worst = 99;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
    worst = std::min(worst, ours[i].size() == theirs[i].size() ? psnr(ours[i], theirs[i]) : 0.0);
  if (theirFrames != frames || worst < 40) {
    std::printf("outputs differ (libavcodec %ld pictures, worst PSNR %.1f dB): no timing\n",
                theirFrames, worst);
    return 1;
  }
  std::printf("outputs agree: %ld pictures, every picture at least %.1f dB\n", frames, worst);
#endif
  for (int threads : threadCounts) {
    Ours side(blocks, threads);
#if SENTRAVA_BENCH_LIBAVCODEC
    session.setThreads(threads);
    const sentrava::bench::PairTimes t =
        sentrava::bench::timeAlternating(side, frames, reference, frames, runs);
    if (!t.same) {
      std::printf("threads %d: a run delivered another picture count: no figures\n", threads);
      return 1;
    }
    std::printf("threads %d: ours median %.4f s (%.1f pictures/s), libavcodec median %.4f s "
                "(%.1f pictures/s), ratio ours / libavcodec %.2f\n",
                threads, t.ours, double(frames) / t.ours, t.reference,
                double(frames) / t.reference, t.ours / t.reference);
#else
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
      bool same = true;
      times.push_back(sentrava::bench::timeOneRun(side, frames, &same));
    }
    const double m = sentrava::bench::median(times);
    std::printf("threads %d: ours median %.4f s (%.1f pictures/s); no libavcodec, no ratio\n",
                threads, m, double(frames) / m);
#endif
  }
  return 0;
}
