// The audio wrappers over the real decoders and ffmpeg-made streams: one frame per call, the
// units' times paired with the frames, and the bounds of both buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Fixtures.h"
#include "aac/aacdec.h"
#include "ac3/ac3dec.h"
#include "mpa/mpadec.h"
#include "tsp/DecoderWrappers.h"
#include "tsp/EsHeaders.h"

namespace {

using namespace orbel::tsp;

// The frames of a fixture's elementary stream, cut at the lengths their headers give.
std::vector<std::vector<uint8_t>> audioFrames(const char* fixture,
                                              int32_t (*readHeader)(const uint8_t*, size_t,
                                                                    AudioHeaderInfo*)) {
  const std::vector<uint8_t> stream = tsp_test::readFile(tsp_test::fixturePath(fixture));
  std::vector<std::vector<uint8_t>> frames;
  size_t at = 0;
  while (at < stream.size()) {
    AudioHeaderInfo header;
    if (readHeader(stream.data() + at, stream.size() - at, &header) != kHeaderOk ||
        header.frameLength <= 0 || at + static_cast<size_t>(header.frameLength) > stream.size())
      break;
    frames.emplace_back(stream.begin() + at, stream.begin() + at + header.frameLength);
    at += static_cast<size_t>(header.frameLength);
  }
  return frames;
}

DecodeUnitInfo unitAt(int64_t pts) {
  DecodeUnitInfo info;
  info.side.audioPts = pts;
  return info;
}

std::vector<uint8_t> joined(std::initializer_list<const std::vector<uint8_t>*> parts) {
  std::vector<uint8_t> out;
  for (const auto* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

struct Instance {
  const DecoderOps& ops;
  DecoderInstance instance = nullptr;
  explicit Instance(const DecoderOps& table) : ops(table) {
    EXPECT_EQ(ops.create(&instance, nullptr), 0);
    EXPECT_NE(instance, nullptr);
  }
  ~Instance() { ops.destroy(instance); }
  int32_t decode(const std::vector<uint8_t>& bytes, int64_t pts, uint8_t discontinuity = 0) {
    return ops.decode(instance, bytes.data(), static_cast<int32_t>(bytes.size()), unitAt(pts),
                      discontinuity);
  }
  // One frame: its bytes (at most `capacity`) and its time; empty when none is ready.
  std::vector<uint8_t> read(int64_t& pts, int32_t capacity = 32768) {
    std::vector<uint8_t> out(static_cast<size_t>(capacity));
    int32_t size = capacity;
    if (ops.readSamples(instance, out.data(), &size, &pts) != 0) return {};
    out.resize(static_cast<size_t>(size));
    return out;
  }
};

// The PCM of every frame as the AAC decoder gives it over the whole stream, one entry per
// frame (the first, which primes the decoder, gives none).
std::vector<std::vector<uint8_t>> aacReference(const std::vector<std::vector<uint8_t>>& frames) {
  AacDecoderContext* d = aacdec_create();
  AacConfigBlock config;
  std::memset(&config, 0xFF, sizeof config);
  config.transport = 0;
  config.sampleRate = 48000;
  config.channels = 2;
  config.sampleFormat = 2;
  aacdec_reset(d, &config);
  std::vector<uint8_t> stream;
  for (const auto& f : frames) stream.insert(stream.end(), f.begin(), f.end());
  std::vector<std::vector<uint8_t>> pcm;
  std::vector<uint8_t> buffer(32768);
  size_t at = 0;
  while (at < stream.size() && pcm.size() < frames.size()) {
    PcmBuffer out{buffer.data(), 32768};
    const int32_t used =
        aacdec_decode(d, stream.data() + at, static_cast<int32_t>(stream.size() - at), &out);
    if (aacdec_get_status(d) & AACDEC_STATUS_FRAME)
      pcm.emplace_back(buffer.begin(), buffer.begin() + out.size);
    if (used <= 0) break;
    at += static_cast<size_t>(used);
  }
  aacdec_destroy(d);
  pcm.resize(frames.size());
  return pcm;
}

TEST(AacDecoderWrapper, TwoFramesInOneDecodeComeOutOnePerCall) {
  TSP_REQUIRE_FIXTURE("adts_48k_stereo.aac");
  const auto frames = audioFrames("adts_48k_stereo.aac", readAdtsHeader);
  ASSERT_GE(frames.size(), 5u);
  const auto reference = aacReference(frames);
  ASSERT_EQ(reference[1].size(), 4096u);  // 1024 samples, two channels, 16 bits
  Instance aac(aacDecoderOps());
  int64_t pts = 0;
  EXPECT_TRUE(aac.read(pts).empty());  // nothing decoded yet
  // The decoder's first frame gives no PCM: one unit primes it, and its time goes with it.
  ASSERT_EQ(aac.decode(frames[0], 500), 0);
  EXPECT_TRUE(aac.read(pts).empty());
  ASSERT_EQ(aac.decode(joined({&frames[1], &frames[2]}), 1000), 0);
  EXPECT_EQ(aac.read(pts), reference[1]);
  EXPECT_EQ(pts, 1000);  // later times pair with frames in arrival order
  EXPECT_TRUE(aac.read(pts).empty());  // one frame per decode
  // The held frame comes before the next unit's own bytes.
  ASSERT_EQ(aac.decode(frames[3], 3000), 0);
  EXPECT_EQ(aac.read(pts), reference[2]);
  EXPECT_EQ(pts, 3000);
  ASSERT_EQ(aac.decode(frames[4], 4000), 0);
  EXPECT_EQ(aac.read(pts), reference[3]);
  EXPECT_EQ(pts, 4000);
}

// One frame per unit, as the transport-stream framing delivers AAC: the priming frame's time
// is not handed to the next frame's PCM (which would play every block one frame early).
TEST(AacDecoderWrapper, EachFrameAfterThePrimingOneCarriesItsOwnUnitsTime) {
  TSP_REQUIRE_FIXTURE("adts_48k_stereo.aac");
  const auto frames = audioFrames("adts_48k_stereo.aac", readAdtsHeader);
  ASSERT_GE(frames.size(), 6u);
  const auto reference = aacReference(frames);
  Instance aac(aacDecoderOps());
  int64_t pts = 0;
  ASSERT_EQ(aac.decode(frames[0], 0), 0);
  EXPECT_TRUE(aac.read(pts).empty());
  for (size_t k = 1; k < 6; ++k) {
    ASSERT_EQ(aac.decode(frames[k], int64_t(k) * 1920), 0);
    EXPECT_EQ(aac.read(pts), reference[k]) << "frame " << k;
    EXPECT_EQ(pts, int64_t(k) * 1920) << "frame " << k;
  }
}

// The units of one PES all carry its time: the frame after the priming one plays one frame
// (1024 samples, 1920 ticks at 48 kHz) after it, the repeats after that carry no time (the
// element extrapolates), and the next PES's time is the frame's own.
TEST(AacDecoderWrapper, TheFramesOfTheFirstPesAfterThePrimingOneGetTheirPlace) {
  TSP_REQUIRE_FIXTURE("adts_48k_stereo.aac");
  const auto frames = audioFrames("adts_48k_stereo.aac", readAdtsHeader);
  ASSERT_GE(frames.size(), 6u);
  Instance aac(aacDecoderOps());
  int64_t pts = 0;
  ASSERT_EQ(aac.decode(frames[0], 1000), 0);
  EXPECT_TRUE(aac.read(pts).empty());
  const int64_t expected[] = {1000 + 1920, -1, -1, 1000 + 4 * 1920, 1000 + 5 * 1920};
  const int64_t given[] = {1000, 1000, 1000, 1000 + 4 * 1920, 1000 + 5 * 1920};
  for (size_t k = 1; k < 6; ++k) {
    ASSERT_EQ(aac.decode(frames[k], given[k - 1]), 0);
    EXPECT_FALSE(aac.read(pts).empty()) << "frame " << k;
    EXPECT_EQ(pts, expected[k - 1]) << "frame " << k;
  }
}

TEST(AacDecoderWrapper, ReportsTheStreamFormatAndFlushesWithANullDestination) {
  TSP_REQUIRE_FIXTURE("adts_22k_mono.aac");
  const auto frames = audioFrames("adts_22k_mono.aac", readAdtsHeader);
  ASSERT_GE(frames.size(), 4u);
  Instance aac(aacDecoderOps());
  ProgramEvent event;
  event.kind = ProgramEventKind::AudioFormat;
  EXPECT_EQ(aac.ops.control(aac.instance, &event), 0);
  EXPECT_EQ(event.audio.sampleRate, 48000);  // before the first frame
  EXPECT_EQ(event.audio.channels, 2);
  EXPECT_EQ(aac.ops.control(nullptr, &event), -1);
  aac.decode(frames[0], 10);
  aac.decode(frames[1], 20);
  EXPECT_EQ(aac.ops.control(aac.instance, &event), 0);
  EXPECT_EQ(event.audio.sampleRate, 22050);
  EXPECT_EQ(event.audio.channels, 1);
  int64_t pts = 0;
  int32_t size = 0;
  EXPECT_EQ(aac.ops.readSamples(aac.instance, nullptr, &size, &pts), 0);
  EXPECT_EQ(pts, -1);
  EXPECT_EQ(aac.ops.readSamples(aac.instance, nullptr, &size, &pts), -1);  // nothing left
  // The flush resets the decoder: its next frame primes it again and takes its time; the
  // frame after carries its own.
  aac.decode(frames[2], 30);
  aac.decode(frames[3], 40);
  EXPECT_FALSE(aac.read(pts).empty());
  EXPECT_EQ(pts, 40);
}

TEST(AacDecoderWrapper, ADiscontinuityDropsHeldBytesTimesAndTheWaitingFrame) {
  TSP_REQUIRE_FIXTURE("adts_48k_stereo.aac");
  const auto frames = audioFrames("adts_48k_stereo.aac", readAdtsHeader);
  ASSERT_GE(frames.size(), 5u);
  Instance aac(aacDecoderOps());
  aac.decode(frames[0], 1);
  aac.decode(joined({&frames[1], &frames[2]}), 2);  // a frame waits, one is held
  aac.decode(frames[3], 3, /*discontinuity=*/1);
  aac.decode(frames[4], 4);
  int64_t pts = 0;
  EXPECT_FALSE(aac.read(pts).empty());
  // The waiting frame, the held bytes and the times 1 and 2 are gone; the reset decoder's
  // first frame (time 3) primes it again.
  EXPECT_EQ(pts, 4);
}

TEST(AudioDecoderWrappers, ReadsCopyAtMostTheBytesProducedAndUnitsStayInsideTheInput) {
  TSP_REQUIRE_FIXTURE("adts_48k_stereo.aac");
  const auto frames = audioFrames("adts_48k_stereo.aac", readAdtsHeader);
  ASSERT_GE(frames.size(), 3u);
  Instance aac(aacDecoderOps());
  // A unit larger than the input buffer is refused; one that does not fit behind the held
  // bytes drops them.
  std::vector<uint8_t> huge(kAudioWrapperInputBytes + 1, 0);
  EXPECT_EQ(aac.decode(huge, 1), -1);
  std::vector<uint8_t> almost(kAudioWrapperInputBytes - 8, 0);  // no sync word: all held or skipped
  EXPECT_EQ(aac.decode(almost, 2), 0);
  EXPECT_EQ(aac.decode(frames[0], 3), 0);
  aac.decode(frames[1], 4);
  int64_t pts = 0;
  // A caller asking for more than the frame gets the frame's bytes only.
  const auto pcm = aac.read(pts, 100000);
  EXPECT_EQ(pcm.size(), 4096u);
}

TEST(Ac3DecoderWrapper, AUnitWithTwoSyncframesGivesTwoFrames) {
  TSP_REQUIRE_FIXTURE("ac3_48k_stereo.ac3");
  const auto frames = audioFrames("ac3_48k_stereo.ac3", readAc3Header);
  ASSERT_GE(frames.size(), 3u);
  Instance ac3(ac3DecoderOps());
  ASSERT_EQ(ac3.decode(joined({&frames[0], &frames[1]}), 100), 0);
  int64_t pts = 0;
  // A size above the 18,432-byte PCM buffer reads the frame only.
  const auto first = ac3.read(pts, 100000);
  EXPECT_EQ(first.size(), 1536u * 2 * 2);
  EXPECT_EQ(pts, 100);
  EXPECT_TRUE(ac3.read(pts).empty());
  // The second syncframe was held: a decode without bytes yields it.
  ASSERT_EQ(ac3.ops.decode(ac3.instance, frames[2].data(), 0, unitAt(200), 0), 0);
  const auto second = ac3.read(pts);
  EXPECT_EQ(second.size(), 1536u * 2 * 2);
  EXPECT_EQ(pts, 200);
  EXPECT_NE(first, second);
}

TEST(Ac3DecoderWrapper, AFirstUnitWithoutSyncIsSkippedAndItsTimeStaysQueued) {
  TSP_REQUIRE_FIXTURE("ac3_48k_stereo.ac3");
  const auto frames = audioFrames("ac3_48k_stereo.ac3", readAc3Header);
  ASSERT_GE(frames.size(), 2u);
  Instance ac3(ac3DecoderOps());
  std::vector<uint8_t> noise(300, 0x5A);
  ASSERT_EQ(ac3.decode(noise, 7), 0);
  int64_t pts = 0;
  EXPECT_TRUE(ac3.read(pts).empty());
  ac3.decode(frames[0], 8);
  ac3.decode(frames[1], 9);
  const auto pcm = ac3.read(pts);
  EXPECT_FALSE(pcm.empty());
  EXPECT_EQ(pts, 7);  // times pair with frames in arrival order
  // A discontinuity drops the queued times (8 and 9) and the held bytes; the wrapper is not
  // configured again, and the next frame carries the next unit's time.
  ac3.decode(frames[0], 10, /*discontinuity=*/1);
  ac3.decode(frames[1], 11);
  EXPECT_FALSE(ac3.read(pts).empty());
  EXPECT_EQ(pts, 10);
}

TEST(MpegAudioDecoderWrapper, FramesMatchTheDecoderFedOneFrameAtATime) {
  TSP_REQUIRE_FIXTURE("mp2_48k_stereo.mp2");
  const auto frames = audioFrames("mp2_48k_stereo.mp2", readMpegAudioHeader);
  ASSERT_GE(frames.size(), 4u);
  MpaDecoderContext* d = mpadec_create();
  mpadec_reset(d, 0);
  std::vector<std::vector<uint8_t>> reference;
  std::vector<uint8_t> buffer(9216);
  for (size_t i = 0; i < 4; ++i) {
    PcmBuffer out{buffer.data(), 9216};
    mpadec_decode(d, frames[i].data(), static_cast<int32_t>(frames[i].size()), &out);
    reference.emplace_back(buffer.begin(), buffer.begin() + out.size);
  }
  mpadec_destroy(d);
  ASSERT_EQ(reference[0].size(), 1152u * 2 * 2);
  Instance mpa(mpegAudioDecoderOps());
  mpa.decode(joined({&frames[0], &frames[1]}), 1);
  int64_t pts = 0;
  EXPECT_EQ(mpa.read(pts), reference[0]);
  EXPECT_EQ(pts, 1);
  mpa.decode(joined({&frames[2], &frames[3]}), 2);
  EXPECT_EQ(mpa.read(pts), reference[1]);
  EXPECT_EQ(pts, 2);
}

}  // namespace
