// HE-AAC end to end: the committed extracts of the shared fixtures decoded with SBR enabled,
// compared with faad (and ffmpeg's decode printed beside it) after alignment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "AacDecoder.h"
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
Decoded decode(const Bytes& input, const AacConfigBlock& block, const std::vector<int>& units,
               bool lowPower = false, bool psOff = false) {
  Decoded d;
  AacDecoderContext* ctx = aacdec_create();
  aacdecCore(ctx)->sbrLowPowerForced = lowPower;
  aacdecCore(ctx)->sbrPsDisabled = psOff;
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

namespace sentrava::aac {
namespace {

// Where the fill element carrying SBR data lies in a raw data block of one single channel
// element: bit offsets of its ID_FIL and of its end, found as the one fill element of type
// EXT_SBR_DATA(_CRC) that the block's ID_END follows with only the byte padding behind it.
struct FillSpan {
  std::size_t begin = 0;  // first bit after ID_FIL (the count)
  std::size_t end = 0;    // one past the element's last bit
};
bool findSbrFill(const std::uint8_t* block, std::size_t bytes, FillSpan* span) {
  const std::size_t n = 8 * bytes;
  const auto bit = [&](std::size_t p) { return (block[p / 8] >> (7 - p % 8)) & 1; };
  const auto field = [&](std::size_t p, int width) {
    unsigned v = 0;
    for (int i = 0; i < width; ++i) v = (v << 1) | static_cast<unsigned>(bit(p + i));
    return v;
  };
  int found = 0;
  for (std::size_t p = 0; p + 14 < n; ++p) {
    if (field(p, 3) != 6) continue;
    std::size_t q = p + 7;
    unsigned count = field(p + 3, 4);
    if (count == 15) {
      if (q + 8 > n) continue;
      count += field(q, 8) - 1;
      q += 8;
    }
    if (count == 0 || q + 4 > n) continue;
    const unsigned type = field(q, 4);
    const std::size_t end = q + 8 * count;
    if ((type != 13 && type != 14) || end + 3 > n || end + 3 + 8 <= n) continue;
    if (field(end, 3) != 7) continue;
    *span = {p + 3, end};
    ++found;
  }
  return found == 1;
}

struct AdtsFrame {
  std::size_t offset;  // of the header
  std::size_t header;  // header bytes
  std::size_t length;  // whole frame
};
std::vector<AdtsFrame> splitAdts(const Bytes& s) {
  std::vector<AdtsFrame> frames;
  std::size_t pos = 0;
  while (pos + 7 <= s.size() && s[pos] == 0xFF && (s[pos + 1] & 0xF0) == 0xF0) {
    const std::size_t length = ((s[pos + 3] & 3u) << 11) | (s[pos + 4] << 3) | (s[pos + 5] >> 5);
    if (length < 7 || pos + length > s.size()) break;
    frames.push_back({pos, (s[pos + 1] & 1) ? 7u : 9u, length});
    pos += length;
  }
  return frames;
}

// Interleaved sample offsets of every delivered frame.
std::vector<std::size_t> frameStarts(const Decoded& d) {
  std::vector<std::size_t> start(d.frames.size() + 1, 0);
  for (std::size_t i = 0; i < d.frames.size(); ++i)
    start[i + 1] = start[i] + static_cast<std::size_t>(d.frames[i].samplesPerChannel) *
                                  static_cast<std::size_t>(d.frames[i].channels);
  return start;
}

// SNR of frame k of `b` against frame k of `a`, both of the same shape; 200 when equal.
double frameSnr(const Decoded& a, const std::vector<std::size_t>& sa, const Decoded& b,
                const std::vector<std::size_t>& sb, std::size_t k) {
  if (a.frames[k].channels != b.frames[k].channels ||
      a.frames[k].samplesPerChannel != b.frames[k].samplesPerChannel)
    return -100;
  double err = 0, power = 0;
  for (std::size_t i = 0; i < sa[k + 1] - sa[k]; ++i) {
    const double x = a.pcm[sa[k] + i], y = b.pcm[sb[k] + i];
    err += (x - y) * (x - y);
    power += x * x;
  }
  if (err == 0) return 200;
  return 10 * std::log10((power > 0 ? power : 1e-30) / err);
}

double frameRms(const Decoded& d, const std::vector<std::size_t>& s, std::size_t k) {
  double power = 0;
  for (std::size_t i = s[k]; i < s[k + 1]; ++i) power += static_cast<double>(d.pcm[i]) * d.pcm[i];
  return s[k + 1] > s[k] ? std::sqrt(power / static_cast<double>(s[k + 1] - s[k])) : 0.0;
}

// Single bit flips inside the SBR and parametric-stereo fill element of real frames (its count,
// type and payload). The decoder never fails and delivers every frame; what came before is
// untouched; no frame is louder than the loudest clean frame by more than 12 dB; and once the
// stream refreshes its SBR state (envelopes coded in frequency direction; every few frames in
// this stream) the output is the clean output again, frame for frame.
TEST(SbrDecode, BitFlipsInTheSbrFillElementsOfRealFramesAreSurvivedAndForgotten) {
  const Bytes whole = readBytes(dataPath("heaacv2_implicit_48k.adts"));
  std::vector<AdtsFrame> frames = splitAdts(whole);
  ASSERT_GE(frames.size(), 60u);
  constexpr std::size_t kFrames = 44;
  const Bytes input(whole.begin(), whole.begin() + static_cast<long>(frames[kFrames].offset));
  AacConfigBlock block = heConfig(AACDEC_TRANSPORT_ADTS, 2, 24000, 1);
  block.concealErrors = 1;  // a frame the flip makes unreadable is delivered as silence
  const Decoded clean = decode(input, block, {});
  ASSERT_GE(clean.frames.size(), kFrames - 2);
  const std::vector<std::size_t> cleanStart = frameStarts(clean);
  double loudest = 0;
  for (std::size_t k = 0; k < clean.frames.size(); ++k)
    loudest = std::max(loudest, frameRms(clean, cleanStart, k));

  std::mt19937 rng(47);
  int flips = 0, longest = 0, payloadLost = 0;
  for (std::size_t f = 6; f + 16 < kFrames; ++f) {
    const AdtsFrame& fr = frames[f];
    FillSpan span;
    if (!findSbrFill(input.data() + fr.offset + fr.header, fr.length - fr.header, &span)) continue;
    {
      const std::size_t bit = span.begin + rng() % (span.end - span.begin);
      SCOPED_TRACE("frame " + std::to_string(f) + " bit " + std::to_string(bit - span.begin));
      Bytes damaged = input;
      damaged[fr.offset + fr.header + bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
      const Decoded d = decode(damaged, block, {});
      ++flips;
      ASSERT_EQ(d.frames.size(), clean.frames.size());
      const std::vector<std::size_t> start = frameStarts(d);
      // Untouched before the output frame ahead of the damaged one (the input frame after the
      // one being delivered is already parsed, and the output lags by under a frame).
      for (std::size_t i = 0; i < cleanStart[f - 1]; ++i) ASSERT_EQ(d.pcm[i], clean.pcm[i]) << i;
      for (std::size_t k = f - 1; k < d.frames.size(); ++k)
        EXPECT_LE(frameRms(d, start, k), 4 * loudest) << k;
      // A flip in the count or type can hide the payload or make the frame unreadable. The
      // frame walk then delivers the core frame at the core rate, or a concealed one, and the
      // SBR decoder never sees the frame: its noise and sinusoid sequences run one frame apart
      // from the clean decode's for good, so only the level and the shape of the frames after
      // the next can match.
      if (d.frames[f].sampleRate != clean.frames[f].sampleRate ||
          d.frames[f].samplesPerChannel != clean.frames[f].samplesPerChannel) {
        ++payloadLost;
        for (std::size_t k = f + 2; k < d.frames.size(); ++k) {
          ASSERT_EQ(d.frames[k].samplesPerChannel, clean.frames[k].samplesPerChannel) << k;
          ASSERT_EQ(d.frames[k].channels, clean.frames[k].channels) << k;
          EXPECT_NEAR(frameRms(d, start, k), frameRms(clean, cleanStart, k),
                      0.12 * frameRms(clean, cleanStart, k)) << k;
        }
        continue;
      }
      // The last frame that differs from the clean decode.
      std::size_t last = d.frames.size() - 1;
      while (last >= f && frameSnr(clean, cleanStart, d, start, last) >= 60) --last;
      const int lasting = static_cast<int>(last) - static_cast<int>(f) + 1;
      longest = std::max(longest, lasting);
      EXPECT_LE(lasting, 14);
    }
  }
  std::printf("  %d bit flips in fill elements (%d hid the payload): the output was the clean "
              "output again at most %d frames after the damaged one\n", flips, payloadLost,
              longest);
  EXPECT_GE(flips, 16);
}

}  // namespace
}  // namespace sentrava::aac

namespace sentrava::aac {
namespace {

// The low-power mode (real-valued QMF, aliasing reduction), forced on the single channel
// elements of the fixtures, against the high-quality decode of the same stream with parametric
// stereo left out (the low-power mode has none), at the same delay. The LATM capture's high
// band is the noise floor alone (its core is near silence): the two modes' noise is random in
// different ways there (real against complex), so it is held to the level, not the SNR.
TEST(SbrDecode, TheLowPowerModeStaysCloseToHighQuality) {
  for (const StreamCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes input = readBytes(dataPath(c.file));
    const std::vector<int> units = c.sizes ? readSizes(dataPath(c.sizes)) : std::vector<int>{};
    const AacConfigBlock block = heConfig(c.transport, c.objectType, c.coreRate, c.coreChannels);
    const Decoded hq = decode(input, block, units, false, true);
    const Decoded lp = decode(input, block, units, true);
    ASSERT_EQ(lp.channels, 1);
    ASSERT_EQ(hq.channels, 1);
    ASSERT_EQ(lp.pcm.size(), hq.pcm.size());
    ASSERT_GE(lp.frames.size(), 3u);
    std::size_t from = 0;
    for (int i = 0; i < 2; ++i) from += static_cast<std::size_t>(lp.frames[i].samplesPerChannel);
    const double snr = snrAt(lp.pcm, hq.pcm, 1, from, lp.pcm.size(), 0);
    double lpPower = 0, hqPower = 0;
    for (std::size_t i = from; i < lp.pcm.size(); ++i) {
      lpPower += static_cast<double>(lp.pcm[i]) * lp.pcm[i];
      hqPower += static_cast<double>(hq.pcm[i]) * hq.pcm[i];
    }
    const double level = 10 * std::log10(lpPower / hqPower);
    std::printf("  %-24s low power against high quality: SNR %.1f dB, level %+.2f dB\n", c.name,
                snr, level);
    EXPECT_LE(std::abs(level), 1.0);
    if (c.maxErrorSteps == 0) EXPECT_GE(snr, 15.0);
  }
}

}  // namespace
}  // namespace sentrava::aac
