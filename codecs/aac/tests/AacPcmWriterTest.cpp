// The PCM output stage on its own: channel order, downmix and pending PCM.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AacDecoder.h"
#include "AacPcmWriter.h"

namespace sentrava::aac {
namespace {

struct Frame {
  std::vector<std::vector<float>> channels;
  std::vector<const float*> pointers;
  Frame(int count, int samples) : channels(static_cast<std::size_t>(count)) {
    for (int c = 0; c < count; ++c) {
      channels[static_cast<std::size_t>(c)].resize(static_cast<std::size_t>(samples));
      for (int s = 0; s < samples; ++s)
        channels[static_cast<std::size_t>(c)][static_cast<std::size_t>(s)] =
            1000.0f * (c + 1) + 3.0f * s;
      pointers.push_back(channels[static_cast<std::size_t>(c)].data());
    }
  }
};

std::int16_t at(const std::vector<std::uint8_t>& pcm, std::size_t i) {
  return static_cast<std::int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8);
}

TEST(AacPcmWriter, SurroundInOutputOrderAndDownmixedByTheFormula) {
  AacDecoder core;
  core.outputConfig = AacOutputConfig{2, 8, 0, 0};
  AacPcmWriter eight(&core);
  Frame f(6, 16);  // bitstream order C, L, R, Ls, Rs, LFE
  std::vector<std::uint8_t> pcm(6 * 16 * 2);
  eight.setOutput(PcmChunk{pcm.data(), 0, static_cast<std::int32_t>(pcm.size())});
  AacFrameInfo info{};
  ASSERT_EQ(eight.writeFrame(f.pointers.data(), 16, 6, &info, false), 0);
  EXPECT_EQ(info.channels, 6);
  const int source[6] = {1, 2, 0, 5, 3, 4};  // out: L, R, C, LFE, Ls, Rs
  for (int s = 0; s < 16; ++s)
    for (int o = 0; o < 6; ++o)
      EXPECT_EQ(at(pcm, static_cast<std::size_t>(6 * s + o)),
                std::lround(
                    f.channels[static_cast<std::size_t>(source[o])][static_cast<std::size_t>(s)]));

  core.outputConfig.maxChannels = 2;
  AacPcmWriter two(&core);
  two.setOutput(PcmChunk{pcm.data(), 0, static_cast<std::int32_t>(pcm.size())});
  ASSERT_EQ(two.writeFrame(f.pointers.data(), 16, 6, &info, false), 0);
  EXPECT_EQ(info.channels, 2);
  const double c = std::sqrt(0.5), lfe = std::sqrt(0.5) / 2, norm = 2.5606601;
  for (int s = 0; s < 16; ++s) {
    auto ch = [&](int i) {
      return double(f.channels[static_cast<std::size_t>(i)][static_cast<std::size_t>(s)]);
    };
    const double left = (c * ch(0) + ch(1) + 0.5 * ch(3) + lfe * ch(5)) / norm;
    const double right = (c * ch(0) + ch(2) + 0.5 * ch(4) + lfe * ch(5)) / norm;
    EXPECT_NEAR(at(pcm, static_cast<std::size_t>(2 * s)), left, 1.0);
    EXPECT_NEAR(at(pcm, static_cast<std::size_t>(2 * s + 1)), right, 1.0);
  }
}

TEST(AacPcmWriter, FrameLargerThanTheBufferIsKeptPending) {
  AacDecoder core;
  core.outputConfig = AacOutputConfig{2, 8, 0, 0};
  AacPcmWriter writer(&core);
  Frame f(2, 1024);
  std::vector<std::uint8_t> whole(4096), pieces;
  writer.setOutput(PcmChunk{whole.data(), 0, 4096});
  AacFrameInfo info{};
  ASSERT_EQ(writer.writeFrame(f.pointers.data(), 1024, 2, &info, false), 0);
  std::vector<std::uint8_t> buf(2000);
  writer.setOutput(PcmChunk{buf.data(), 0, 2000});
  ASSERT_EQ(writer.writeFrame(f.pointers.data(), 1024, 2, &info, false), 0);
  EXPECT_EQ(writer.output().written, 2000);
  pieces.insert(pieces.end(), buf.begin(), buf.end());
  for (std::int32_t expected : {2000, 96}) {
    writer.setOutput(PcmChunk{buf.data(), 0, 2000});
    EXPECT_EQ(writer.flushPending(), 0);
    EXPECT_EQ(writer.output().written, expected);
    pieces.insert(pieces.end(), buf.begin(), buf.begin() + expected);
  }
  writer.setOutput(PcmChunk{buf.data(), 0, 2000});
  EXPECT_EQ(writer.flushPending(), 1);
  EXPECT_EQ(pieces, whole);
}

}  // namespace
}  // namespace sentrava::aac
