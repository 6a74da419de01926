// Times our AAC decoder against libavcodec's `aac` decoder on the same ADTS packets, in one
// process, one thread each, and prints the medians, the run count and the ratio ours /
// libavcodec (lower is better).
//
//   aac_decode [--runs N] [--sbr] [--pcm OUT.s16] STREAM.aac...
//
// --pcm writes our output (interleaved 16-bit samples of the last stream) to compare builds.
//
// With --sbr our decoder runs with SBR enabled on HE-AAC streams; its output then starts later
// than libavcodec's (it drops the filter banks' delay), so the check finds the lag by
// correlation and asks for at least 30 dB SNR in place of the 1 LSB rule.
//
// Each stream is read and split into its ADTS frames once, up front. Before any timing both
// sides decode it once and the outputs are compared: our signed 16-bit output against
// libavcodec's float output converted as ffmpeg converts it, as the decoder's tests compare
// (docs/design/aac.md). Our decoder delivers every frame but the first (its first filter-bank
// output is dropped), so the same work is our sample count plus one frame equal to
// libavcodec's, and every sample within 1 LSB. A stream that does not match prints why and no
// ratio. Then the runs alternate the two sides (the order swapped every run), each run a fresh
// decoder opened outside the timing that decodes every packet; a warm-up run of each comes
// first. Our side's time includes its conversion to 16-bit PCM, libavcodec's stops at its
// float output.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AacDecoder.h"
#include "AdtsPackets.h"
#include "aac/aacdec.h"
#include "Median.h"
#if SENTRAVA_BENCH_LIBAVCODEC
#include "LibavcodecAac.h"
#endif

namespace {

using sentrava::bench::median;

using sentrava::bench::AdtsPackets;

bool readFile(const char* path, std::vector<std::uint8_t>* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

// Our decoder through its flat interface, signed 16-bit output, up to eight channels.
class OurAac {
 public:
  OurAac(const AdtsPackets& packets, bool sbr) : packets_(packets), sbr_(sbr), out_(65536) {}
  ~OurAac() { aacdec_destroy(ctx_); }

  int open() {
    aacdec_destroy(ctx_);
    ctx_ = aacdec_create();
    if (!ctx_) return -1;
    AacConfigBlock block;
    std::memset(&block, 0xFF, sizeof block);
    block.transport = AACDEC_TRANSPORT_ADTS;
    block.sampleFormat = AACDEC_FORMAT_S16LE;
    block.maxChannels = 8;
    block.concealErrors = 0;
    block.sbrEnabled = sbr_ ? 1 : 0;
    return aacdec_reset(ctx_, &block);
  }

  // Samples (all channels) delivered; with `pcm` they are kept too.
  long decodeAll(std::vector<std::int16_t>* pcm, int* channels) {
    long samples = 0;
    for (const AdtsPackets::Packet& p : packets_.packets) {
      const std::uint8_t* data = packets_.data(p);
      std::int32_t left = static_cast<std::int32_t>(p.length);
      while (left > 0) {
        PcmBuffer buffer{out_.data(), static_cast<std::int32_t>(out_.size())};
        const std::int32_t used = aacdec_decode(ctx_, data, left, &buffer);
        if (aacdec_get_status(ctx_) & AACDEC_STATUS_FRAME) {
          samples += buffer.size / 2;
          if (channels && buffer.size > 0) {
            AacStreamInfo info;
            aacdec_get_stream_info(ctx_, &info);
            *channels = info.channels;
          }
          if (pcm) {
            for (std::int32_t i = 0; i + 1 < buffer.size; i += 2)
              pcm->push_back(static_cast<std::int16_t>(out_[i] | out_[i + 1] << 8));
          }
        } else if (used == 0) {
          break;
        }
        data += used;
        left -= used;
      }
    }
    return samples;
  }

 private:
  const AdtsPackets& packets_;
  bool sbr_;
  AacDecoderContext* ctx_ = nullptr;
  std::vector<std::uint8_t> out_;
};

// How often the stream's frames use each tool, from our decoder's core.
sentrava::aac::AacDecoder::ToolUsage toolUsage(const AdtsPackets& in, int* frames) {
  sentrava::aac::AacDecoder core;
  core.reinitialise(AacOutputConfig{2, 8, 0, 0}, AacStreamConfig{0, 2, 44100, 2});
  std::vector<std::uint8_t> out(65536);
  *frames = 0;
  std::size_t pos = 0;
  while (pos < in.bytes.size()) {
    std::int32_t len = static_cast<std::int32_t>(in.bytes.size() - pos), frameBytes, written;
    const std::int32_t before = len;
    sentrava::aac::AacFrameInfo info;
    if (core.frameStep(in.bytes.data() + pos, &len, &frameBytes, &info, out.data(), 65536,
                       &written) != 0)
      break;
    ++*frames;
    pos += static_cast<std::size_t>(before - len);
  }
  return core.toolUsage;
}

template <class Decoder>
double timedRun(Decoder& d, long expected, bool* same) {
  if (d.open() < 0) {
    *same = false;
    return 0;
  }
  const auto start = std::chrono::steady_clock::now();
  const long samples = d.decodeAll(nullptr, nullptr);
  const std::chrono::duration<double> t = std::chrono::steady_clock::now() - start;
  if (samples != expected) *same = false;
  return t.count();
}

// 0 when the stream was timed against libavcodec, 1 when it printed no ratio.
// Our output against libavcodec's, after the best lag (in sample frames) in 0 to 6000.
double alignedSnr(const std::vector<std::int16_t>& ours, const std::vector<std::int16_t>& ref,
                  int channels, long* lagOut) {
  const long frames = static_cast<long>(ours.size()) / channels;
  const auto snrAt = [&](long lag, long from, long to) {
    double err = 0, power = 0;
    for (long i = from; i < to && i < frames; ++i) {
      const long j = i + lag;
      if ((j + 1) * channels > static_cast<long>(ref.size())) break;
      for (int c = 0; c < channels; ++c) {
        const double r = ref[j * channels + c], o = ours[i * channels + c];
        err += (o - r) * (o - r);
        power += r * r;
      }
    }
    return power > 0 ? 10 * std::log10(power / (err > 0 ? err : 1e-9)) : -100.0;
  };
  long best = 0;
  double bestSnr = -1e9;
  for (long lag = 0; lag <= 6000; ++lag) {
    const double snr = snrAt(lag, 4096, 8192);
    if (snr > bestSnr) bestSnr = snr, best = lag;
  }
  *lagOut = best;
  return snrAt(best, 4096, frames);
}

int benchStream(const char* path, int runs, bool sbr, const char* pcmPath) {
  AdtsPackets in;
  if (!readFile(path, &in.bytes) || !in.split()) {
    std::printf("%s: cannot read it as whole ADTS frames: no ratio\n", path);
    return 1;
  }
  int frames = 0;
  const auto usage = toolUsage(in, &frames);
  std::printf("%s: %zu ADTS frames, %zu bytes, channel configuration %d, sampling index %d\n", path,
              in.packets.size(), in.bytes.size(), in.channelConfiguration, in.samplingIndex);
  std::printf(
      "  tools in %d frames (channels or pairs): short windows %d, M/S %d, intensity %d, noise %d, "
      "TNS %d\n",
      frames, usage.shortWindows, usage.midSide, usage.intensity, usage.noise, usage.tns);

  OurAac ours(in, sbr);
  std::vector<std::int16_t> ourPcm;
  int ourChannels = 0;
  if (ours.open() < 0) {
    std::printf("  our decoder could not be opened: no ratio\n");
    return 1;
  }
  const long ourSamples = ours.decodeAll(&ourPcm, &ourChannels);
  if (pcmPath) {
    // Our output as interleaved 16-bit samples, to compare two builds byte for byte.
    FILE* f = std::fopen(pcmPath, "wb");
    const bool written = f && std::fwrite(ourPcm.data(), sizeof(std::int16_t), ourPcm.size(), f) ==
                                  ourPcm.size();
    if (f) std::fclose(f);
    if (!written) {
      std::printf("  cannot write %s\n", pcmPath);
      return 1;
    }
  }
#if !SENTRAVA_BENCH_LIBAVCODEC
  double best = 1e9;
  for (int r = 0; r < runs; ++r) {
    bool same = true;
    best = std::min(best, timedRun(ours, ourSamples, &same));
  }
  std::printf("  ours: %ld samples, best of %d runs %.2f ms; built without libavcodec: no ratio\n",
              ourSamples, runs, 1e3 * best);
  return 1;
#else
  sentrava::bench::LibavcodecAac ref(in);
  if (!ref.ok() || ref.open() < 0) {
    std::printf("  libavcodec: %s: no ratio\n",
                ref.ok() ? "cannot open the decoder" : ref.error().c_str());
    return 1;
  }
  std::vector<std::int16_t> refPcm;
  int refChannels = 0;
  const long refSamples = ref.decodeAll(&refPcm, &refChannels);

  if (sbr) {
    long lag = 0;
    const double snr = ourChannels == refChannels && ourChannels > 0
                           ? alignedSnr(ourPcm, refPcm, ourChannels, &lag)
                           : -100.0;
    std::printf(
        "  check (SBR): ours %ld samples of %d channels, libavcodec %ld of %d; lag %ld, "
        "SNR %.1f dB\n",
        ourSamples, ourChannels, refSamples, refChannels, lag, snr);
    if (snr < 60.0) {
      std::printf("  the two decoders did not do the same work: no ratio\n");
      return 1;
    }
  }
  // The same work: one frame more from libavcodec, the rest within 1 LSB.
  const long firstFrame = 1024L * refChannels;
  bool match = sbr || (refSamples > firstFrame && ourChannels == refChannels &&
                       ourSamples + firstFrame == refSamples);
  int worst = 0;
  long worstAt = -1;
  if (match && !sbr) {
    for (long i = 0; i < ourSamples; ++i) {
      const int d = std::abs(ourPcm[i] - refPcm[i + firstFrame]);
      if (d > worst) {
        worst = d;
        worstAt = i;
      }
    }
  }
  if (!sbr) {
    std::printf(
        "  check: ours %ld samples of %d channels, libavcodec %ld of %d (one frame more "
        "expected); largest difference %d LSB",
        ourSamples, ourChannels, refSamples, refChannels, worst);
    if (worstAt >= 0) std::printf(" at sample %ld", worstAt);
    std::printf("\n");
    if (!match || worst > 1) {
      std::printf("  the two decoders did not do the same work: no ratio\n");
      return 1;
    }
  }

  bool same = true;
  timedRun(ours, ourSamples, &same);  // warm-up
  timedRun(ref, refSamples, &same);
  std::vector<double> ourTimes, refTimes;
  for (int r = 0; r < runs; ++r) {
    if (r % 2 == 0) {
      ourTimes.push_back(timedRun(ours, ourSamples, &same));
      refTimes.push_back(timedRun(ref, refSamples, &same));
    } else {
      refTimes.push_back(timedRun(ref, refSamples, &same));
      ourTimes.push_back(timedRun(ours, ourSamples, &same));
    }
  }
  if (!same) {
    std::printf("  a timed run delivered another sample count: no ratio\n");
    return 1;
  }
  const double a = median(ourTimes), b = median(refTimes);
  static const int kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                 16000, 12000, 11025, 8000,  7350,  1,     1,     1};
  const double seconds =
      static_cast<double>(refSamples) / refChannels / (kRates[in.samplingIndex] * (sbr ? 2 : 1));
  std::printf(
      "  median of %d runs: ours %.2f ms, libavcodec %.2f ms (%.1f s of audio: %.0fx and "
      "%.0fx real time)\n",
      runs, 1e3 * a, 1e3 * b, seconds, seconds / a, seconds / b);
  std::printf("  ratio ours/libavcodec %.3f\n", a / b);
  return 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  bool sbr = false;
  const char* pcmPath = nullptr;
  std::vector<const char*> streams;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--sbr"))
      sbr = true;
    else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--pcm") && i + 1 < argc)
      pcmPath = argv[++i];
    else
      streams.push_back(argv[i]);
  }
  if (streams.empty()) {
    std::fprintf(stderr, "usage: aac_decode [--runs N] [--sbr] [--pcm OUT.s16] STREAM.aac...\n");
    return 2;
  }
  int failures = 0;
  for (const char* s : streams) failures += benchStream(s, runs, sbr, pcmPath);
  return failures ? 1 : 0;
}
