// Decodes an AC-3 file to raw PCM with our decoder and times it against libavcodec's float
// `ac3` decoder on the same syncframes, in one process, one thread each; prints the medians
// and the ratio ours / libavcodec (lower is better).
//
//   ac3_decode [--runs N] [--pcm OUT.f32] STREAM.ac3...
//
// The stream is split into its syncframes once, up front. Before any timing both sides decode
// it once and the outputs are compared: our 32-bit float PCM (follow-stream layout, which is
// libavcodec's channel order) against libavcodec's, the same sample count and at least 60 dB
// SNR per channel (not bit for bit: the two dither generators differ); a stream that does not
// match prints why and no ratio.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Ac3Tables.h"
#include "AudioBench.h"
#include "ac3/Ac3Blocks.h"
#include "ac3/ac3dec.h"
#if SENTRAVA_BENCH_LIBAVCODEC
#include "LibavcodecSession.h"
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}
#endif

namespace {

using sentrava::ac3::Ac3Params;

struct Frames {
  std::vector<std::uint8_t> bytes;
  std::vector<std::pair<std::size_t, std::size_t>> frames;  // offset, length
  int sampleRate = 0;
};

bool readFrames(const char* path, Frames* f) {
  if (!sentrava::bench::readWholeFile(path, &f->bytes)) return false;
  const auto& b = f->bytes;
  std::size_t pos = 0;
  while (pos + 6 <= b.size()) {
    const int fscod = b[pos + 4] >> 6, frmsizecod = b[pos + 4] & 63;
    if (b[pos] != 0x0B || b[pos + 1] != 0x77 || fscod == 3 || frmsizecod > 37) {
      ++pos;
      continue;
    }
    const std::size_t size =
        2 * std::size_t(sentrava::ac3::kAc3FrameWords[std::size_t(frmsizecod)][std::size_t(fscod)]);
    if (pos + size > b.size()) break;
    static constexpr int kRates[3] = {48000, 44100, 32000};
    f->sampleRate = kRates[fscod];
    f->frames.emplace_back(pos, size);
    pos += size;
  }
  return !f->frames.empty();
}

class OurAc3 {
 public:
  explicit OurAc3(const Frames& f) : frames_(f), out_(1536 * 6 * 8) {}
  ~OurAc3() { ac3dec_destroy(ctx_); }
  int open() {
    ac3dec_destroy(ctx_);
    ctx_ = ac3dec_create();
    if (!ctx_) return -1;
    const auto& [offset, length] = frames_.frames.front();
    skip_ = ac3dec_sync(ctx_, frames_.bytes.data() + offset, std::int32_t(length));
    Ac3Params p;
    ac3dec_get_params(ctx_, p.bytes.data());
    p.setU8(sentrava::ac3::kSampleFormat, 2);
    channels = p.u8(sentrava::ac3::kOutputChannels);
    return ac3dec_set_params(ctx_, p.bytes.data());
  }
  long run() { return decode(nullptr); }
  long decode(std::vector<float>* pcm) {
    return sentrava::bench::feedFrames(frames_.bytes, frames_.frames, std::size_t(skip_), out_, pcm,
                                       [this](const std::uint8_t* d, std::int32_t n, PcmBuffer* b) {
                                         return ac3dec_decode(ctx_, d, n, b);
                                       });
  }
  int channels = 0;

 private:
  const Frames& frames_;
  Ac3DecoderContext* ctx_ = nullptr;
  std::int32_t skip_ = 0;
  std::vector<std::uint8_t> out_;
};

#if SENTRAVA_BENCH_LIBAVCODEC
class LibavAc3 {
 public:
  explicit LibavAc3(const Frames& f) : session_("ac3") {
    if (!session_.ok()) return;
    for (const auto& [offset, length] : f.frames)
      if (!session_.addPacket(f.bytes.data() + offset, length)) return;
  }
  bool ok() const { return session_.ok(); }
  const std::string& error() const { return session_.error(); }
  int open() { return session_.open(); }
  long run() { return decode(nullptr); }
  long decode(std::vector<float>* pcm) {
    long samples = 0;
    const int r = session_.decodeAll([&](const AVFrame& frame) {
      const int c = frame.ch_layout.nb_channels, n = frame.nb_samples;
      samples += long(c) * n;
      channels = c;
      if (pcm) {
        if (frame.format != AV_SAMPLE_FMT_FLTP) return -1;
        for (int i = 0; i < n; ++i)
          for (int ch = 0; ch < c; ++ch)
            pcm->push_back(reinterpret_cast<const float*>(frame.extended_data[ch])[i]);
      }
      return 0;
    });
    return r < 0 ? -1 : samples;
  }
  int channels = 0;

 private:
  sentrava::bench::LibavcodecSession session_;
};
#endif

int benchStream(const char* path, int runs, const char* pcmPath) {
  Frames f;
  if (!readFrames(path, &f)) {
    std::printf("%s: no AC-3 syncframes: no ratio\n", path);
    return 1;
  }
  const double seconds = double(f.frames.size()) * 1536 / f.sampleRate;
  OurAc3 ours(f);
  std::vector<float> ourPcm;
  if (ours.open() < 0) return 1;
  const long ourSamples = ours.decode(&ourPcm);
  std::printf("%s: %zu syncframes, %d Hz, %d channels, %.1f s\n", path, f.frames.size(),
              f.sampleRate, ours.channels, seconds);
  sentrava::bench::writeWholeFile(pcmPath, ourPcm);
#if !SENTRAVA_BENCH_LIBAVCODEC
  return sentrava::bench::timeOursAlone(ours, ourSamples, runs, seconds);
#else
  LibavAc3 ref(f);
  if (!ref.ok() || ref.open() < 0) {
    std::printf("  libavcodec: %s: no ratio\n",
                ref.ok() ? "cannot open the decoder" : ref.error().c_str());
    return 1;
  }
  std::vector<float> refPcm;
  const long refSamples = ref.decode(&refPcm);
  const int c = ours.channels;
  bool match = ourSamples == refSamples && c == ref.channels && c > 0;
  double worstSnr = 1e9;
  if (match) {
    for (int ch = 0; ch < c; ++ch) {
      double signal = 0, noise = 0;
      for (long i = ch; i < ourSamples; i += c) {
        signal += double(refPcm[std::size_t(i)]) * refPcm[std::size_t(i)];
        const double e = double(ourPcm[std::size_t(i)]) - refPcm[std::size_t(i)];
        noise += e * e;
      }
      worstSnr = std::min(worstSnr, noise > 0 ? 10 * std::log10(signal / noise) : 300.0);
    }
  }
  std::printf(
      "  check: ours %ld samples of %d channels, libavcodec %ld of %d; lowest channel SNR "
      "%.1f dB\n",
      ourSamples, c, refSamples, ref.channels, match ? worstSnr : 0.0);
  if (!match || worstSnr < 60) {
    std::printf("  the two decoders did not do the same work: no ratio\n");
    return 1;
  }
  return sentrava::bench::timeAndReport(ours, ourSamples, ref, refSamples, runs, seconds);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  sentrava::bench::AudioBenchArgs args;
  if (!args.parse(argc, argv, "ac3_decode [--runs N] [--pcm OUT.f32] STREAM.ac3...")) return 2;
  int failures = 0;
  for (const char* s : args.streams) failures += benchStream(s, args.runs, args.pcmPath);
  return failures ? 1 : 0;
}
