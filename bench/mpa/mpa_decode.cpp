// Decodes an MPEG audio (Layer I or II) file to raw PCM with our decoder and times it against
// libavcodec's float decoder (`mp2float` / `mp1float`) on the same frames, in one process, one
// thread each; prints the medians and the ratio ours / libavcodec (lower is better).
//
//   mpa_decode [--level plain|sse2|avx2|avx512] [--runs N] [--pcm OUT.s16] STREAM.mp2...
//
// --level caps our synthesis kernels at that level (default: the best the machine has).
//
// The stream is split into its frames once, up front. Before any timing both sides decode it
// once and the outputs are compared: our signed 16-bit PCM against libavcodec's float output
// converted as ffmpeg converts it (lrintf(x * 32768), clipped), every sample within 1 LSB and
// the same count; a stream that does not match prints why and no ratio. Our side's time
// includes its conversion to 16-bit PCM, libavcodec's stops at its float output.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AudioBench.h"
#include "MpaHeader.h"
#include "MpaKernels.h"
#include "cpu/CpuFeatures.h"
#include "mpa/mpadec.h"
#if SENTRAVA_BENCH_LIBAVCODEC
#include "LibavcodecSession.h"
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}
#endif

namespace {

using sentrava::mpa::MpaHeader;

struct Frames {
  std::vector<std::uint8_t> bytes;
  std::vector<std::pair<std::size_t, std::size_t>> frames;  // offset, length
  MpaHeader first{};
};

bool readFrames(const char* path, Frames* f) {
  if (!sentrava::bench::readWholeFile(path, &f->bytes)) return false;
  std::size_t pos = 0;
  const auto& b = f->bytes;
  while (pos + 4 <= b.size()) {
    const uint32_t word = uint32_t(b[pos]) << 24 | uint32_t(b[pos + 1]) << 16 |
                          uint32_t(b[pos + 2]) << 8 | b[pos + 3];
    MpaHeader h;
    if (!sentrava::mpa::parseMpaHeader(word, &h) || h.layer == 3 ||
        pos + std::size_t(h.frameLength) > b.size()) {
      ++pos;
      continue;
    }
    if (f->frames.empty()) f->first = h;
    f->frames.emplace_back(pos, std::size_t(h.frameLength));
    pos += std::size_t(h.frameLength);
  }
  return !f->frames.empty();
}

class OurMpa {
 public:
  explicit OurMpa(const Frames& f) : frames_(f), out_(65536) {}
  ~OurMpa() { mpadec_destroy(ctx_); }
  int open() {
    mpadec_destroy(ctx_);
    ctx_ = mpadec_create();
    if (!ctx_) return -1;
    mpadec_reset(ctx_, 0);
    return 0;
  }
  long run() { return decode(nullptr); }
  long decode(std::vector<std::int16_t>* pcm) {
    return sentrava::bench::feedFrames(frames_.bytes, frames_.frames, 0, out_, pcm,
                                       [this](const std::uint8_t* d, std::int32_t n, PcmBuffer* b) {
                                         return mpadec_decode(ctx_, d, n, b);
                                       });
  }

 private:
  const Frames& frames_;
  MpaDecoderContext* ctx_ = nullptr;
  std::vector<std::uint8_t> out_;
};

#if SENTRAVA_BENCH_LIBAVCODEC
class LibavMpa {
 public:
  explicit LibavMpa(const Frames& f) : session_(f.first.layer == 1 ? "mp1float" : "mp2float") {
    if (!session_.ok()) return;
    for (const auto& [offset, length] : f.frames)
      if (!session_.addPacket(f.bytes.data() + offset, length)) return;
  }
  bool ok() const { return session_.ok(); }
  const std::string& error() const { return session_.error(); }
  int open() { return session_.open(); }
  long run() { return decode(nullptr); }
  long decode(std::vector<std::int16_t>* pcm) {
    long samples = 0;
    const int r = session_.decodeAll([&](const AVFrame& frame) {
      const int c = frame.ch_layout.nb_channels, n = frame.nb_samples;
      samples += long(c) * n;
      if (pcm) {
        if (frame.format != AV_SAMPLE_FMT_FLTP) return -1;
        for (int i = 0; i < n; ++i)
          for (int ch = 0; ch < c; ++ch) {
            const long v =
                std::lrintf(reinterpret_cast<const float*>(frame.extended_data[ch])[i] * 32768.0f);
            pcm->push_back(std::int16_t(std::clamp(v, -32768L, 32767L)));
          }
      }
      return 0;
    });
    return r < 0 ? -1 : samples;
  }

 private:
  sentrava::bench::LibavcodecSession session_;
};
#endif

int benchStream(const char* path, int runs, const char* pcmPath) {
  Frames f;
  if (!readFrames(path, &f)) {
    std::printf("%s: no Layer I or II frames: no ratio\n", path);
    return 1;
  }
  const MpaHeader& h = f.first;
  const double seconds = double(f.frames.size()) * h.samplesPerFrame / h.sampleRate;
  std::printf("%s: %zu frames of Layer %d, %d Hz, %d channels, %.1f s\n", path, f.frames.size(),
              h.layer, h.sampleRate, h.channels, seconds);
  OurMpa ours(f);
  std::vector<std::int16_t> ourPcm;
  if (ours.open() < 0) return 1;
  const long ourSamples = ours.decode(&ourPcm);
  sentrava::bench::writeWholeFile(pcmPath, ourPcm);
#if !SENTRAVA_BENCH_LIBAVCODEC
  return sentrava::bench::timeOursAlone(ours, ourSamples, runs, seconds);
#else
  LibavMpa ref(f);
  if (!ref.ok() || ref.open() < 0) {
    std::printf("  libavcodec: %s: no ratio\n",
                ref.ok() ? "cannot open the decoder" : ref.error().c_str());
    return 1;
  }
  std::vector<std::int16_t> refPcm;
  const long refSamples = ref.decode(&refPcm);
  int worst = 0;
  const bool sameCount = ourSamples == refSamples;
  if (sameCount)
    for (long i = 0; i < ourSamples; ++i) worst = std::max(worst, std::abs(ourPcm[i] - refPcm[i]));
  std::printf("  check: ours %ld samples, libavcodec %ld; largest difference %d LSB\n", ourSamples,
              refSamples, worst);
  if (!sameCount || worst > 1) {
    std::printf("  the two decoders did not do the same work: no ratio\n");
    return 1;
  }
  return sentrava::bench::timeAndReport(ours, ourSamples, ref, refSamples, runs, seconds);
#endif
}

// Takes --level LEVEL out of the arguments and caps the processor word for it.
bool takeLevel(int* argc, char** argv) {
  for (int i = 1; i + 1 < *argc; ++i) {
    if (std::strcmp(argv[i], "--level") != 0) continue;
    const std::string level = argv[i + 1];
    if (level == "plain") {
      colconv_set_cpu_feature_mask(kColconvCpuDetected);
    } else if (level == "sse2") {
      colconv_set_cpu_feature_mask(~uint32_t(kColconvCpuAvx2 | kColconvCpuAvx512f));
    } else if (level == "avx2") {
      colconv_set_cpu_feature_mask(~uint32_t(kColconvCpuAvx512f));
    } else if (level != "avx512") {
      return false;
    }
    for (int j = i; j + 2 <= *argc; ++j) argv[j] = argv[j + 2];
    *argc -= 2;
    break;
  }
  std::printf("synthesis kernels: level %d\n", int(sentrava::mpa::mpaBestKernelLevel()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "mpa_decode [--level plain|sse2|avx2|avx512] [--runs N] [--pcm OUT.s16] STREAM.mp2...";
  sentrava::bench::AudioBenchArgs args;
  if (!takeLevel(&argc, argv) || !args.parse(argc, argv, usage)) return 2;
  int failures = 0;
  for (const char* s : args.streams) failures += benchStream(s, args.runs, args.pcmPath);
  return failures ? 1 : 0;
}
