// AC-3 streams made by ffmpeg in every channel layout its encoder makes, at 32, 44.1 and
// 48 kHz, with and without coupling and in the alternate bit stream syntax, decode in
// follow-stream mode in ffmpeg's channel order and match ffmpeg's float decoding to at least
// 60 dB SNR per channel (not bit for bit: the encoder sets dithflag, and the two dither
// generators differ). Their byte-swapped copies decode to identical PCM.
#include <gtest/gtest.h>

#include <cstdio>

#include "Ac3TestSupport.h"

namespace {

using namespace sentrava::ac3;
using namespace sentrava::ac3::test;

std::string fixtureDir() { return codectest::fixtureFolder("AC3_FIXTURES"); }

std::vector<std::pair<std::string, int>> manifest() {
  std::vector<std::pair<std::string, int>> list;
  std::ifstream f(fixtureDir() + "/manifest.txt");
  std::string name;
  int channels;
  while (f >> name >> channels) list.emplace_back(name, channels);
  return list;
}

TEST(Ac3Ffmpeg, EveryStreamMatchesFfmpegToSixtyDb) {
  CODECTEST_REQUIRE_FIXTURE("AC3_FIXTURES", "manifest.txt");
  const auto streams = manifest();
  ASSERT_GE(streams.size(), 19u);
  for (const auto& [name, channels] : streams) {
    const Bytes stream = readFile(fixtureDir() + "/" + name + ".ac3");
    const auto reference = valuesOf<float>(readFile(fixtureDir() + "/" + name + ".f32"));
    const Decoded d = decodeStream(stream, [](Ac3Params& p) { p.setU8(kSampleFormat, 3); });
    ASSERT_EQ(d.channels, channels) << name;
    const auto ours = valuesOf<double>(d.pcm);
    ASSERT_EQ(ours.size(), reference.size()) << name;
    std::string line = name + ":";
    for (int c = 0; c < channels; ++c) {
      const double snr = snrDb(ours, reference, channels, c);
      char text[32];
      std::snprintf(text, sizeof text, " %.1f", snr);
      line += text;
      EXPECT_GE(snr, 60.0) << name << " channel " << c;
    }
    std::printf("SNR dB per channel, %s\n", line.c_str());
  }
}

TEST(Ac3Ffmpeg, ByteSwappedStreamsDecodeToIdenticalPcm) {
  CODECTEST_REQUIRE_FIXTURE("AC3_FIXTURES", "manifest.txt");
  for (const auto& [name, channels] : manifest()) {
    const Decoded plain = decodeStream(readFile(fixtureDir() + "/" + name + ".ac3"));
    const Decoded swapped = decodeStream(readFile(fixtureDir() + "/" + name + ".swab"));
    ASSERT_FALSE(plain.pcm.empty()) << name;
    EXPECT_EQ(swapped.pcm, plain.pcm) << name;
  }
}

}  // namespace
