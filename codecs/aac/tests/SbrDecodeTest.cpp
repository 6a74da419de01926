// HE-AAC end to end: the committed extracts of the shared fixtures decoded with SBR enabled,
// compared with faad (and ffmpeg's decode printed beside it) after alignment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AacTestSupport.h"

namespace sentrava::aac {
namespace {

using test::Bytes;

std::string dataPath(const std::string& name) { return std::string(SBR_TEST_DATA) + "/" + name; }

Bytes readBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Interleaved float PCM from a decoder program writing raw 32-bit floats to stdout.
std::vector<float> runDecoder(const std::string& command) {
  std::vector<float> pcm;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return pcm;
  float buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, sizeof(float), 4096, pipe.get())) > 0)
    pcm.insert(pcm.end(), buffer, buffer + n);
  return pcm;
}

std::vector<float> faadDecode(const std::string& path) {
  return runDecoder("faad -q -w -f 2 -b 4 '" + path + "' 2>/dev/null");
}
// ffmpeg gives a mono HE-AAC stream two equal channels (room for parametric stereo); a mono
// comparison takes the first of them (a downmix would scale it by the square root of 2).
std::vector<float> ffmpegDecode(const std::string& path, const std::string& format, int channels) {
  const std::string layout = channels == 1 ? " -af 'pan=mono|c0=c0'" : " -ac 2";
  return runDecoder("ffmpeg -v error -threads 1 -f " + format + " -i '" + path + "'" + layout +
                    " -f f32le - 2>/dev/null");
}

struct Decoded {
  std::vector<float> pcm;  // interleaved
  std::vector<AacStreamInfo> frames;
  int channels = 0;
  int sampleRate = 0;
};

// Decodes with 24-bit output; `units` lists access-unit sizes for raw transport (one call per
// unit), else the input is offered whole and re-offered from where the decoder stopped.
Decoded decode(const Bytes& input, const AacConfigBlock& block, const std::vector<int>& units) {
  Decoded d;
  AacDecoderContext* ctx = aacdec_create();
  EXPECT_EQ(aacdec_reset(ctx, &block), 0);
  Bytes out(1 << 16);
  std::size_t pos = 0, unit = 0;
  while (pos < input.size()) {
    std::size_t n = input.size() - pos;
    if (!units.empty()) {
      if (unit >= units.size()) break;
      n = static_cast<std::size_t>(units[unit]);
    }
    PcmBuffer pcm{out.data(), static_cast<std::int32_t>(out.size())};
    const std::int32_t used =
        aacdec_decode(ctx, input.data() + pos, static_cast<std::int32_t>(n), &pcm);
    if (aacdec_get_status(ctx) & AACDEC_STATUS_FRAME) {
      AacStreamInfo info;
      aacdec_get_stream_info(ctx, &info);
      d.frames.push_back(info);
      for (int i = 0; i + 2 < pcm.size; i += 3) {
        const std::uint32_t u = out[i] | (out[i + 1] << 8) | (out[i + 2] << 16);
        const std::int32_t v = static_cast<std::int32_t>(u << 8) >> 8;
        d.pcm.push_back(static_cast<float>(v) / 8388608.0f);
      }
      if (pcm.size > 0) {
        d.channels = info.channels;
        d.sampleRate = info.sampleRate;
      }
    }
    const bool delivered = (aacdec_get_status(ctx) & AACDEC_STATUS_FRAME) != 0;
    if (!units.empty()) {
      if (used > 0 || !delivered) pos += static_cast<std::size_t>(units[unit++]);
    } else if (used <= 0 && !delivered) {
      break;
    } else {
      pos += static_cast<std::size_t>(used);
    }
  }
  aacdec_destroy(ctx);
  return d;
}

// The SNR of ours against the reference over [from, to) frames of ours, after finding the
// lag (in samples per channel) with the best match.
struct Match {
  int lag = 0;
  double snr = -100;
  double maxError = 0;  // the largest sample difference, in steps of the 24-bit output
};
double maxErrorAt(const std::vector<float>& ours, const std::vector<float>& ref, int channels,
                  std::size_t from, std::size_t to, int lag) {
  double worst = 0;
  const long frames = static_cast<long>(ours.size() / channels);
  for (long i = static_cast<long>(from); i < static_cast<long>(to) && i < frames; ++i) {
    const long j = i + lag;
    if (j < 0 || (j + 1) * channels > static_cast<long>(ref.size())) continue;
    for (int c = 0; c < channels; ++c)
      worst = std::max(worst, std::abs(static_cast<double>(ours[i * channels + c]) -
                                       ref[j * channels + c]));
  }
  return worst * 8388608.0;
}
double snrAt(const std::vector<float>& ours, const std::vector<float>& ref, int channels,
             std::size_t from, std::size_t to, int lag) {
  double err = 0, power = 0;
  const long frames = static_cast<long>(ours.size() / channels);
  for (long i = static_cast<long>(from); i < static_cast<long>(to) && i < frames; ++i) {
    const long j = i + lag;
    if (j < 0 || (j + 1) * channels > static_cast<long>(ref.size())) continue;
    for (int c = 0; c < channels; ++c) {
      const double r = ref[j * channels + c], o = ours[i * channels + c];
      err += (o - r) * (o - r);
      power += r * r;
    }
  }
  if (power <= 0) return -100;
  return 10 * std::log10(power / (err > 0 ? err : 1e-30));
}

// The lag is found on 4096 samples per channel, the SNR then taken over the whole range.
Match bestMatch(const std::vector<float>& ours, const std::vector<float>& ref, int channels,
                std::size_t from, std::size_t to) {
  Match best;
  for (int lag = -6000; lag <= 6000; ++lag) {
    const double snr = snrAt(ours, ref, channels, from, std::min(to, from + 4096), lag);
    if (snr > best.snr) best = {lag, snr};
  }
  best.snr = snrAt(ours, ref, channels, from, to, best.lag);
  best.maxError = maxErrorAt(ours, ref, channels, from, to, best.lag);
  return best;
}

AacConfigBlock heConfig(int transport, int objectType, int sampleRate, int channels) {
  AacConfigBlock b = test::configBlock(transport, AACDEC_FORMAT_S24LE);
  b.objectType = objectType;
  b.sampleRate = sampleRate;
  b.channels = channels;
  b.sbrEnabled = 1;
  return b;
}

std::vector<int> readSizes(const std::string& path) {
  std::ifstream f(path);
  std::vector<int> sizes;
  int v;
  while (f >> v) sizes.push_back(v);
  return sizes;
}

struct StreamCase {
  const char* name;
  const char* file;
  int transport;
  int objectType;
  int coreRate;
  int coreChannels;
  const char* sizes;         // raw access-unit sizes, or null
  const char* faadInput;     // what faad reads, or null when it cannot read the framing
  const char* ffmpegFormat;  // demuxer for ffmpeg's decode of `file`
  int outRate;
  int outChannels;
  int secondFrameSamples;
  // The bound: an SNR, or for a stream whose level is too low for one (the LATM capture peaks
  // near -102 dBFS, where the 24-bit output's own rounding alone limits the SNR to about
  // 36 dB) the largest sample difference in steps of the 24-bit output.
  double minSnr;
  double maxErrorSteps;
};

const StreamCase kCases[] = {
    {"v2 implicit ADTS", "heaacv2_implicit_48k.adts", AACDEC_TRANSPORT_ADTS, 2, 24000, 1, nullptr,
     "heaacv2_implicit_48k.adts", "aac", 48000, 2, 126, 55.0, 0},
    {"v2 explicit AOT 29 raw", "heaacv2_aot29_48k.raw", AACDEC_TRANSPORT_RAW, 29, 24000, 1,
     "heaacv2_aot29_48k.sizes", nullptr, nullptr, 48000, 2, 126, 65.0, 0},
    {"SBR mono LATM", "heaac_sbr_mono_44k.latm", AACDEC_TRANSPORT_LATM, 5, 22050, 1, nullptr,
     nullptr, "loas", 44100, 1, 979, 0, 1.0},
};

TEST(SbrDecode, HeAacStreamsDecodeAtTwiceTheCoreRateAndMatchTheReference) {
  for (const StreamCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes input = readBytes(dataPath(c.file));
    ASSERT_FALSE(input.empty());
    const std::vector<int> units = c.sizes ? readSizes(dataPath(c.sizes)) : std::vector<int>{};
    const Decoded d =
        decode(input, heConfig(c.transport, c.objectType, c.coreRate, c.coreChannels), units);
    ASSERT_GE(d.frames.size(), 3u);
    EXPECT_EQ(d.sampleRate, c.outRate);
    EXPECT_EQ(d.channels, c.outChannels);
    EXPECT_EQ(d.frames[0].pcmBytes, 0);
    EXPECT_EQ(d.frames[1].samplesPerChannel, c.secondFrameSamples);
    EXPECT_EQ(d.frames[2].samplesPerChannel, 2048);
    if (d.channels != c.outChannels) continue;
    // The reference: faad where it reads the framing, else ffmpeg.
    std::vector<float> ref;
    const char* oracle = "faad";
    if (c.faadInput) {
      ref = faadDecode(dataPath(c.faadInput));
    } else if (c.ffmpegFormat) {
      ref = ffmpegDecode(dataPath(c.file), c.ffmpegFormat, d.channels);
      oracle = "ffmpeg";
    } else {
      // Raw access units: the same units as ADTS for faad.
      std::string adts = ::testing::TempDir() + "/sbr_aot29.adts";
      {
        std::ofstream f(adts, std::ios::binary);
        std::size_t pos = 0;
        for (int size : units) {
          const Bytes h = test::adtsHeader(1, 6, 1, static_cast<std::size_t>(size));
          f.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
          f.write(reinterpret_cast<const char*>(input.data() + pos), size);
          pos += static_cast<std::size_t>(size);
        }
      }
      ref = faadDecode(adts);
    }
    ASSERT_FALSE(ref.empty()) << oracle << " produced nothing";
    // From the third frame on.
    std::size_t from = 0;
    for (int i = 0; i < 2; ++i) from += static_cast<std::size_t>(d.frames[i].samplesPerChannel);
    const std::size_t to = d.pcm.size() / static_cast<std::size_t>(d.channels);
    const Match m = bestMatch(d.pcm, ref, d.channels, from, to);
    std::printf("  %-24s against %s: lag %d, SNR %.1f dB, largest difference %.2f steps of 24 bits\n",
                c.name, oracle, m.lag, m.snr, m.maxError);
    if (c.ffmpegFormat && c.faadInput) {
      const std::vector<float> ff = ffmpegDecode(dataPath(c.file), c.ffmpegFormat, d.channels);
      const Match mf = bestMatch(d.pcm, ff, d.channels, from, to);
      std::printf("  %-24s against ffmpeg: lag %d, SNR %.1f dB\n", c.name, mf.lag, mf.snr);
    }
    if (c.maxErrorSteps > 0) {
      EXPECT_LE(m.maxError, c.maxErrorSteps);
    } else {
      EXPECT_GE(m.snr, c.minSnr);
    }
  }
}

}  // namespace
}  // namespace sentrava::aac
