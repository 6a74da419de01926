// Layer II streams made by ffmpeg (its mp2 and libtwolame encoders) decode within 1 LSB of
// ffmpeg's own float decoding, sample for sample from the first frame on (at every kernel level).
#include <gtest/gtest.h>

#include "MpaTestSupport.h"

namespace {

using namespace sentrava::mpa::test;

std::string ffmpegDir() { return codectest::fixtureFolder("MPA_FIXTURES"); }

std::vector<std::pair<std::string, int>> manifest() {
  std::vector<std::pair<std::string, int>> list;
  std::ifstream f(ffmpegDir() + "/manifest.txt");
  std::string name;
  int channels;
  while (f >> name >> channels) list.emplace_back(name, channels);
  return list;
}

TEST(MpaFfmpeg, EveryStreamMatchesFfmpegWithinOneLsb) {
  CODECTEST_REQUIRE_FIXTURE("MPA_FIXTURES", "manifest.txt");
  const auto streams = manifest();
  ASSERT_GE(streams.size(), 20u);
  for (const MpaKernelLevel level : kernelLevels()) {
    KernelLevelScope scope(level);
    for (const auto& [name, channels] : streams) {
      const Bytes stream = readFile(ffmpegDir() + "/" + name + ".mp2");
      const auto reference = samples16(readFile(ffmpegDir() + "/" + name + ".s16"));
      const auto ours = samples16(decodeAll(stream).pcm);
      ASSERT_EQ(ours.size(), reference.size()) << name;
      const Comparison c = compareAligned(ours, reference, 0, 1);
      EXPECT_LE(c.maxDiff, 1) << name << ", kernel level " << int(level);
      ASSERT_EQ(ours.size() % (1152 * channels), 0u) << name;
    }
  }
}

// Every way of cutting the stream in two gives the same PCM as the whole; so does feeding it a
// byte at a time.
TEST(MpaFfmpeg, SplitAtEveryByteGivesTheSamePcm) {
  CODECTEST_REQUIRE_FIXTURE("MPA_FIXTURES", "crc_mono_24k.mp2");
  Bytes stream = readFile(ffmpegDir() + "/crc_mono_24k.mp2");
  stream.resize(3 * 288);  // three frames of 288 bytes at 48 kbit/s and 24 kHz
  const Bytes whole = decodeAll(stream).pcm;
  ASSERT_EQ(whole.size(), 3u * 2304u);
  EXPECT_EQ(decodeAll(stream, 1).pcm, whole);
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    MpaDecoderContext* ctx = mpadec_create();
    mpadec_reset(ctx, 0);
    Bytes out(32768), pcm;
    const std::pair<std::size_t, std::size_t> runs[] = {{0, cut}, {cut, stream.size()}};
    for (auto [begin, end] : runs) {
      std::size_t pos = begin;
      for (int guard = 0; guard < 100 && pos < end; ++guard) {
        PcmBuffer b{out.data(), int32_t(out.size())};
        pos += std::size_t(mpadec_decode(ctx, stream.data() + pos, int32_t(end - pos), &b));
        pcm.insert(pcm.end(), out.begin(), out.begin() + b.size);
      }
    }
    mpadec_destroy(ctx);
    ASSERT_EQ(pcm, whole) << "cut at " << cut;
  }
}

// A frame whose CRC fails gives the decaying tail of the filter, then silence, and the next
// frame decodes as a fresh decoder decodes the stream from there.
TEST(MpaFfmpeg, CrcFailureMutesTheFrameAndTheNextOneDecodes) {
  CODECTEST_REQUIRE_FIXTURE("MPA_FIXTURES", "crc_stereo_48k.mp2");
  Bytes stream = readFile(ffmpegDir() + "/crc_stereo_48k.mp2");
  const std::size_t frame = 576;
  ASSERT_GT(stream.size(), 8 * frame);
  ASSERT_EQ(stream[1] & 1, 0) << "the stream carries CRC words";
  stream.resize(8 * frame);
  const Bytes clean = decodeAll(stream).pcm;
  Bytes damaged = stream;
  damaged[3 * frame + 6] ^= 0x10;  // inside the allocation fields of frame 3
  const auto pcm = samples16(decodeAll(damaged).pcm);
  const auto good = samples16(clean);
  ASSERT_EQ(pcm.size(), good.size());
  const std::size_t values = 1152 * 2;
  // Frames 0 to 2 are untouched.
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + 3 * values, good.begin()));
  // Frame 3: the tail (non-zero at first) and then silence for its last 15 slots and more.
  const auto f3 = pcm.begin() + 3 * values;
  EXPECT_TRUE(std::any_of(f3, f3 + 64, [](int16_t v) { return v != 0; }));
  EXPECT_TRUE(std::all_of(f3 + 16 * 64, f3 + values, [](int16_t v) { return v == 0; }));
  // Frame 4 on: as a fresh decoder decodes frames 4 to 7.
  const auto fresh = samples16(decodeAll(Bytes(stream.begin() + 4 * frame, stream.end())).pcm);
  EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(), pcm.begin() + 4 * values));
}

// Layer III frames are found and consumed, with no PCM; mpadec_reset then reports them.
TEST(MpaFfmpeg, LayerThreeFramesAreConsumedWithoutPcm) {
  CODECTEST_REQUIRE_FIXTURE("MPA_FIXTURES", "layer3.mp3");
  const Bytes stream = readFile(ffmpegDir() + "/layer3.mp3");
  MpaDecoderContext* ctx = mpadec_create();
  mpadec_reset(ctx, 0);
  Bytes out(32768);
  std::size_t pos = 0;
  int calls = 0;
  while (pos < stream.size() && calls < 1000) {
    PcmBuffer b{out.data(), int32_t(out.size())};
    const int32_t used = mpadec_decode(ctx, stream.data() + pos, int32_t(stream.size() - pos), &b);
    ASSERT_GT(used, 0);
    EXPECT_EQ(b.size, 0);
    pos += std::size_t(used);
    ++calls;
  }
  EXPECT_EQ(pos, stream.size());
  EXPECT_GT(calls, 10);  // one call per frame
  EXPECT_EQ(mpadec_reset(ctx, 0), 1);
  mpadec_destroy(ctx);
}

}  // namespace
