// Decoding ffmpeg-made streams, with ffmpeg's own decoding as the oracle.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "AacDecoder.h"
#include "AacPcmWriter.h"
#include "AacTestSupport.h"

namespace sentrava::aac {
namespace {

using namespace test;

int transportOf(const FixtureStream& s) {
  return s.transport == "latm" ? AACDEC_TRANSPORT_LATM : AACDEC_TRANSPORT_ADTS;
}

double rms(const std::vector<std::int16_t>& s) {
  double e = 0;
  for (std::int16_t v : s) e += double(v) * v;
  return s.empty() ? 0 : std::sqrt(e / s.size());
}

// Our first delivered frame is ffmpeg's second: the filter bank's first output is dropped.
TEST(AacDecode, MatchesFfmpegWithinOneLsb) {
  REQUIRE_FIXTURES();
  for (const FixtureStream& s : fixtureStreams()) {
    SCOPED_TRACE(s.name);
    DecodeResult ours = decodeStream(readFile(s.streamPath()), configBlock(transportOf(s)));
    const Bytes ref = readFile(s.referencePath());
    ASSERT_FALSE(ours.frames.empty());
    EXPECT_EQ(ours.frames[0].pcmBytes, 2 * 1024 * s.channels);
    EXPECT_EQ(ours.channels, s.channels);
    std::vector<std::int16_t> a = samples16(ours.pcm);
    std::vector<std::int16_t> b = samples16(ref, 2u * 1024 * static_cast<std::size_t>(s.channels));
    EXPECT_EQ(a.size(), b.size());
    Comparison c = compare(a, b);
    std::printf("[ snr      ] %-14s %6.1f dB, max difference %d LSB over %zu samples\n",
                s.name.c_str(), c.snrDb, c.maxDiff, c.compared);
    if (s.pns) {
      // Substituted noise is random by design; its level must agree.
      EXPECT_NEAR(rms(a), rms(b), 0.1 * rms(b));
      EXPECT_GT(c.snrDb, 0.0);
    } else {
      EXPECT_LE(c.maxDiff, 1);
    }
  }
}

TEST(AacDecode, FramingDoesNotDependOnTheChunking) {
  REQUIRE_FIXTURES();
  for (const char* name : {"stereo_ms", "latm_stereo"}) {
    SCOPED_TRACE(name);
    const FixtureStream s = fixture(name);
    const Bytes input = readFile(s.streamPath());
    const DecodeResult whole = decodeStream(input, configBlock(transportOf(s)));
    ASSERT_GT(whole.frames.size(), 10u);
    for (std::size_t chunk : {1u, 2u, 7u, 100u, 1000u, 4096u}) {
      SCOPED_TRACE(chunk);
      const DecodeResult split = decodeStream(input, configBlock(transportOf(s)), chunk);
      ASSERT_EQ(split.frames.size(), whole.frames.size());
      for (std::size_t i = 0; i < whole.frames.size(); ++i)
        EXPECT_EQ(split.frames[i].frameBytes, whole.frames[i].frameBytes) << i;
      EXPECT_EQ(split.pcm, whole.pcm);
    }
  }
}

TEST(AacDecode, EncoderToolsAreExercisedByTheFixtures) {
  REQUIRE_FIXTURES();
  // Decode through the core to read which tools the frames used.
  struct Expect {
    const char* name;
    int AacDecoder::ToolUsage::*field;
  };
  const Expect cases[] = {{"stereo_ms", &AacDecoder::ToolUsage::midSide},
                          {"stereo_is", &AacDecoder::ToolUsage::intensity},
                          {"stereo_short", &AacDecoder::ToolUsage::shortWindows},
                          {"stereo_tns", &AacDecoder::ToolUsage::tns},
                          {"stereo_tns", &AacDecoder::ToolUsage::intensity},
                          {"stereo_pns", &AacDecoder::ToolUsage::noise},
                          {"main_pred", &AacDecoder::ToolUsage::prediction}};
  for (const Expect& e : cases) {
    SCOPED_TRACE(e.name);
    const FixtureStream s = fixture(e.name);
    Bytes input = readFile(s.streamPath());
    AacDecoder core;
    ASSERT_EQ(core.reinitialise(AacOutputConfig{2, 8, 0, 0}, AacStreamConfig{0, 2, 44100, 2}), 0);
    std::vector<std::uint8_t> out(32768);
    std::size_t pos = 0;
    while (pos < input.size()) {
      std::int32_t len = static_cast<std::int32_t>(input.size() - pos), frameBytes, written;
      AacFrameInfo info;
      const std::int32_t before = len;
      if (core.frameStep(input.data() + pos, &len, &frameBytes, &info, out.data(), 32768,
                         &written) != 0)
        break;
      pos += static_cast<std::size_t>(before - len);
    }
    EXPECT_GT(core.toolUsage.*(e.field), 0);
  }
}

TEST(AacDecode, SurroundComesOutInOutputOrder) {
  REQUIRE_FIXTURES();
  const FixtureStream s = fixture("surround_51");
  const DecodeResult ours =
      decodeStream(readFile(s.streamPath()), configBlock(AACDEC_TRANSPORT_ADTS));
  // ffmpeg's decoder also delivers L, R, C, LFE, Ls, Rs.
  Comparison c = compare(samples16(ours.pcm), samples16(readFile(s.referencePath()), 2 * 1024 * 6));
  EXPECT_LE(c.maxDiff, 1);
  EXPECT_EQ(ours.channels, 6);
}

TEST(AacDecode, SurroundDownmixFollowsTheFormula) {
  REQUIRE_FIXTURES();
  const FixtureStream s = fixture("surround_51");
  const Bytes input = readFile(s.streamPath());
  const DecodeResult six = decodeStream(input, configBlock(AACDEC_TRANSPORT_ADTS));
  const DecodeResult two =
      decodeStream(input, configBlock(AACDEC_TRANSPORT_ADTS, AACDEC_FORMAT_S16LE, 2));
  EXPECT_EQ(two.channels, 2);
  const std::vector<std::int16_t> a = samples16(six.pcm), d = samples16(two.pcm);
  ASSERT_EQ(a.size() / 6, d.size() / 2);
  const double c = std::sqrt(0.5), lfe = std::sqrt(0.5) / 2, norm = 1 + c + 0.5 + lfe;
  int worst = 0;
  for (std::size_t i = 0; i < d.size() / 2; ++i) {
    const std::int16_t* f = &a[6 * i];  // L R C LFE Ls Rs
    const double left = (c * f[2] + f[0] + 0.5 * f[4] + lfe * f[3]) / norm;
    const double right = (c * f[2] + f[1] + 0.5 * f[5] + lfe * f[3]) / norm;
    worst = std::max({worst, int(std::lround(std::abs(left - d[2 * i]))),
                      int(std::lround(std::abs(right - d[2 * i + 1])))});
  }
  EXPECT_LE(worst, 2);  // the formula on rounded 16-bit inputs
}

TEST(AacDecode, MonoStaysMonoWithTwoOutputChannels) {
  REQUIRE_FIXTURES();
  const DecodeResult r = decodeStream(readFile(fixture("mono_44100").streamPath()),
                                      configBlock(AACDEC_TRANSPORT_ADTS, AACDEC_FORMAT_S16LE, 2));
  EXPECT_EQ(r.channels, 1);
}

TEST(AacDecode, SampleFormatsConvertWithTheRoundingRule) {
  struct Case {
    float v;
    int format;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {40000.0f, 2, {0xFF, 0x7F}},
      {-40000.0f, 2, {0x00, 0x80}},
      {-0.5f, 2, {0x00, 0x00}},
      {1.5f, 2, {0x01, 0x00}},
      {-1.5f, 3, {0xFF, 0xFF}},
      {258.0f, 3, {0x01, 0x02}},
      {32767.0f, 5, {0x7F, 0xFF, 0x00}},
      {40000.0f, 5, {0x7F, 0xFF, 0xFF}},
      {1.0f, 4, {0x00, 0x01, 0x00}},
      {-1.0f, 4, {0x00, 0xFF, 0xFF}},
      {0.0f, 0, {127}},
      {32767.0f, 0, {255}},
      {-32768.0f, 0, {0}},
      {300.0f, 1, {1}},
      {-300.0f, 1, {0xFF}},
      {40000.0f, 1, {127}},
      {-40000.0f, 1, {0x80}},
  };
  for (const Case& c : cases) {
    std::uint8_t out[3] = {};
    convertSample(c.v, static_cast<AacSampleFormat>(c.format), out);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + c.bytes.size()), c.bytes)
        << c.v << " format " << c.format;
  }
}

TEST(AacDecode, EverySampleFormatAgreesWithSixteenBit) {
  REQUIRE_FIXTURES();
  const Bytes input = readFile(fixture("stereo_ms").streamPath());
  const std::vector<std::int16_t> ref = samples16(decodeStream(input, configBlock(0)).pcm);
  for (int format = 0; format <= 5; ++format) {
    SCOPED_TRACE(format);
    const DecodeResult r = decodeStream(input, configBlock(0, format));
    const int bps = format <= 1 ? 1 : format <= 3 ? 2 : 3;
    ASSERT_EQ(r.pcm.size() / bps, ref.size());
    int worst = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
      const std::uint8_t* p = &r.pcm[i * bps];
      double v;
      switch (format) {
        case 0: v = (p[0] - 128) * 256.0; break;
        case 1: v = static_cast<std::int8_t>(p[0]) * 256.0; break;
        case 2: v = static_cast<std::int16_t>(p[0] | p[1] << 8); break;
        case 3: v = static_cast<std::int16_t>(p[1] | p[0] << 8); break;
        case 4:
          v = ((static_cast<std::int32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24)) >> 8) / 256.0;
          break;
        default:
          v = ((static_cast<std::int32_t>(p[2] << 8 | p[1] << 16 | p[0] << 24)) >> 8) / 256.0;
          break;
      }
      worst = std::max(worst, int(std::abs(v - ref[i])));
    }
    EXPECT_LE(worst, format <= 1 ? 384 : 1);  // 8-bit: the rule rounds by up to 1.5 steps
  }
}

TEST(AacDecode, PendingPcmArrivesOverSeveralCallsWithASmallBuffer) {
  REQUIRE_FIXTURES();
  const Bytes input = readFile(fixture("stereo_ms").streamPath());
  const DecodeResult big = decodeStream(input, configBlock(0));
  const DecodeResult small = decodeStream(input, configBlock(0), 1 << 20, 2000);
  // Every frame of 4096 bytes arrives as 2000 + 2000 + 96 bytes before the next is parsed; the
  // tail of the last frame stays pending at the end of the input.
  ASSERT_GE(small.pcm.size(), big.pcm.size() - 4096);
  EXPECT_TRUE(std::equal(small.pcm.begin(), small.pcm.end(), big.pcm.begin()));
  ASSERT_GE(small.frames.size(), 4u);
  EXPECT_EQ(small.frames[1].pcmBytes, 4096);
}

TEST(AacDecode, TwoDecodersOnTwoThreadsGiveTheSameNoise) {
  REQUIRE_FIXTURES();
  const Bytes input = readFile(fixture("stereo_pns").streamPath());
  const DecodeResult alone = decodeStream(input, configBlock(0));
  DecodeResult a, b;
  std::thread ta([&] { a = decodeStream(input, configBlock(0)); });
  std::thread tb([&] { b = decodeStream(input, configBlock(0)); });
  ta.join();
  tb.join();
  EXPECT_EQ(a.pcm, alone.pcm);
  EXPECT_EQ(b.pcm, alone.pcm);
}

}  // namespace
}  // namespace sentrava::aac
