// The packed-audio reader over an ffmpeg-made ADTS stream with ID3 timestamp tags in front.
#include "tsp/PackedAudioReader.h"

#include <gtest/gtest.h>

#include "DemuxHarness.h"
#include "Fixtures.h"
#include "Id3Builder.h"
#include "tsp/EsHeaders.h"

namespace {

using namespace orbel::tsp;
using tsp_test::Bytes;

std::vector<Bytes> adtsFrames() {
  const auto raw = tsp_test::readFile(tsp_test::fixturePath("adts_48k_stereo.aac"));
  std::vector<Bytes> frames;
  for (size_t at = 0; at + 7 <= raw.size();) {
    AudioHeaderInfo h;
    if (readAdtsHeader(raw.data() + at, raw.size() - at, &h) != kHeaderOk) break;
    frames.emplace_back(raw.begin() + at, raw.begin() + at + h.frameLength);
    at += h.frameLength;
  }
  return frames;
}

class PackedAudio : public ::testing::Test {
 protected:
  PackedAudio() {
    reader().context().audioPid = kPackedAudioPid;
    harness_.demux().setAudioStreamType(0x0F);
  }
  PackedAudioReader& reader() { return harness_.demux().packedAudio(); }
  // Takes all it can, then frames until the reader wants input; repeats until all is taken.
  void run(const Bytes& input, bool end = true) {
    const uint8_t* data = input.data();
    uint32_t remaining = uint32_t(input.size());
    for (int guard = 0; guard < 1000000; ++guard) {
      reader().take(data, remaining);
      EsStreamSlots& slots = reader().context();
      const int32_t before = reader().readOffset() + reader().frameLength();
      reader().parse(slots);
      const bool moved = reader().readOffset() + reader().frameLength() != before;
      if (!moved && remaining == 0) break;
    }
    if (end) reader().finishInput(reader().context());
  }
  std::vector<tsptest::DeliveredUnit> units() { return harness_.units(kPackedAudioPid); }

  tsp_test::DemuxHarness harness_;
};

Bytes join(const std::vector<Bytes>& frames, size_t from, size_t to) {
  Bytes b;
  for (size_t i = from; i < to; ++i) b.insert(b.end(), frames[i].begin(), frames[i].end());
  return b;
}

TEST_F(PackedAudio, FramesCarryTheTimeOfTheTagBeforeThemAndTheLastComesOutAtTheEnd) {
  TSP_REQUIRE_FIXTURE("adts_48k_stereo.aac");
  const auto frames = adtsFrames();
  ASSERT_GT(frames.size(), 10u);
  const size_t half = frames.size() / 2;
  const Bytes input = tsp_test::concat(
      {tsp_test::id3Tag(tsp_test::timestampFrame(900000)), join(frames, 0, half),
       tsp_test::id3Tag(tsp_test::timestampFrame(987654)), join(frames, half, frames.size())});
  run(input);
  const auto u = units();
  ASSERT_EQ(u.size(), frames.size());
  for (size_t i = 0; i < u.size(); ++i) {
    EXPECT_EQ(u[i].bytes, frames[i]) << i;
    EXPECT_EQ(u[i].pts, i < half ? 900000 : 987654) << i;
    EXPECT_EQ(u[i].category, 1);
  }
}

TEST_F(PackedAudio, TheLastFrameGoesOutWhenItsLastByteArrives) {
  TSP_REQUIRE_FIXTURE("adts_48k_stereo.aac");
  const auto frames = adtsFrames();
  Bytes input =
      tsp_test::concat({tsp_test::id3Tag(tsp_test::timestampFrame(1)), join(frames, 0, 3)});
  const uint8_t last = input.back();
  input.pop_back();
  run(input, false);
  EXPECT_EQ(units().size(), 2u);
  run(Bytes{last}, false);
  EXPECT_EQ(units().size(), 3u);
}

TEST_F(PackedAudio, AnId3v23TagIsSkipped) {
  TSP_REQUIRE_FIXTURE("adts_48k_stereo.aac");
  const auto frames = adtsFrames();
  const Bytes input =
      tsp_test::concat({tsp_test::id3Tag(tsp_test::timestampFrame(5000)), join(frames, 0, 4),
                        tsp_test::id3Tag(tsp_test::timestampFrame(7777), 3), join(frames, 4, 8)});
  run(input);
  const auto u = units();
  ASSERT_EQ(u.size(), 8u);
  for (const auto& unit : u) EXPECT_EQ(unit.pts, 5000);  // the v2.3 tag's time is not taken
  EXPECT_EQ(u[4].bytes, frames[4]);
}

TEST_F(PackedAudio, ATagAcrossTheEndOfAFullBufferCompletes) {
  TSP_REQUIRE_FIXTURE("adts_48k_stereo.aac");
  const auto frames = adtsFrames();
  // Frames up to a few bytes before the buffer's end, then a tag lying across it.
  Bytes input;
  size_t count = 0;
  for (size_t i = 0;
       input.size() + frames[i % frames.size()].size() < PackedAudioReader::kBufferBytes - 30;
       ++i, ++count)
    input.insert(input.end(), frames[i % frames.size()].begin(), frames[i % frames.size()].end());
  const Bytes tag = tsp_test::id3Tag(tsp_test::timestampFrame(424242));
  input.insert(input.end(), tag.begin(), tag.end());
  const Bytes tail = join(frames, 0, 3);
  input.insert(input.end(), tail.begin(), tail.end());
  run(input);
  const auto u = units();
  ASSERT_EQ(u.size(), count + 3);
  EXPECT_EQ(u[count].pts, 424242);
  EXPECT_EQ(u[count + 2].bytes, frames[2]);
}

TEST_F(PackedAudio, ATagLargerThanTheBufferIsSkipped) {
  TSP_REQUIRE_FIXTURE("adts_48k_stereo.aac");
  const auto frames = adtsFrames();
  Bytes huge = tsp_test::id3Frame("TXXX", Bytes(300000, 0x41));
  const Bytes input =
      tsp_test::concat({tsp_test::id3Tag(tsp_test::timestampFrame(10)), join(frames, 0, 2),
                        tsp_test::id3Tag(huge), join(frames, 2, 5)});
  run(input);
  const auto u = units();
  ASSERT_EQ(u.size(), 5u);
  EXPECT_EQ(u[2].bytes, frames[2]);
  EXPECT_EQ(reader().discarding(), 0u);
}

TEST_F(PackedAudio, TakeTakesWhatFits) {
  Bytes big(204000, 0x11);
  const uint8_t* data = big.data();
  uint32_t remaining = uint32_t(big.size());
  reader().take(data, remaining);
  const Bytes more(1000, 0x22);
  data = more.data();
  remaining = 1000;
  reader().take(data, remaining);
  EXPECT_EQ(remaining, 200u);
  EXPECT_EQ(data, more.data() + 800);
  EXPECT_EQ(reader().fill(), PackedAudioReader::kBufferBytes);
}

TEST_F(PackedAudio, ResetEmptiesTheReaderAndFlushReleasesItsSlot) {
  const Bytes some(500, 0x11);
  const uint8_t* data = some.data();
  uint32_t remaining = 500;
  reader().take(data, remaining);
  reader().requestReset();
  EXPECT_EQ(reader().parse(reader().context()), -1);  // framing stops while a reset waits
  reader().reset();
  EXPECT_EQ(reader().fill(), 0);
  EXPECT_EQ(reader().readOffset(), 0);
  EXPECT_EQ(reader().resetRequested, 0);
  EXPECT_EQ(reader().context().wantsInput, 1);
}

}  // namespace
