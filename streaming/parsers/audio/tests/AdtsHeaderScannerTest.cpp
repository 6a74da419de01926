// The ADTS header scanner: headers split over spans, sync masks, the CRC skip, frame
// collection, the layer rule, and every frame of ffmpeg's -f adts output against ffprobe.

#include "parsers/audio/AdtsHeaderScanner.h"

#include <gtest/gtest.h>

#include <vector>

#include "Ffprobe.h"
#include "enginetest/StreamFixtures.h"

namespace {

using orbel::abr::AdtsHeaderScanner;
using orbel::abr::ByteSpan;
using Bytes = std::vector<uint8_t>;

// An AAC LC header: 48 kHz (index 3), one channel, the given frame length.
Bytes adtsHeader(uint16_t frameLength, bool protectionAbsent = true, uint8_t layer = 0) {
  return {0xFF,
          uint8_t(0xF0 | layer << 1 | (protectionAbsent ? 1 : 0)),
          uint8_t(1 << 6 | 3 << 2 | 0),
          uint8_t(1 << 6 | (frameLength >> 11 & 3)),
          uint8_t(frameLength >> 3),
          uint8_t((frameLength & 7) << 5 | 0x1F),
          0xFC};
}

ByteSpan spanOf(const Bytes& b, size_t from = 0, size_t n = ~size_t(0)) {
  if (n > b.size() - from) n = b.size() - from;
  return {b.data() + from, uint32_t(n)};
}

TEST(AdtsHeaderScanner, AHeaderSplitThreePlusFourIsCompletedOnTheSecondCall) {
  Bytes b = adtsHeader(200);
  b.insert(b.end(), {1, 2, 3});
  AdtsHeaderScanner s;
  ByteSpan first = spanOf(b, 0, 3);
  EXPECT_FALSE(s.scan(first));
  EXPECT_EQ(first.length, 3u);  // unchanged
  EXPECT_EQ(s.collected(), 3);
  ByteSpan second = spanOf(b, 3);
  EXPECT_TRUE(s.scan(second));
  EXPECT_EQ(second.data, b.data() + 7);
  // And findHeader over the two spans finds it once, with its fields.
  AdtsHeaderScanner f;
  const std::vector<ByteSpan> spans = {spanOf(b, 0, 3), spanOf(b, 3)};
  ASSERT_TRUE(f.findHeader(spans));
  EXPECT_EQ(f.lastFrameLength(), 200);
  EXPECT_EQ(f.audioObjectType(), 2);
  EXPECT_EQ(f.samplingFrequencyIndex(), 3);
  EXPECT_EQ(f.channelConfiguration(), 1);
}

TEST(AdtsHeaderScanner, SyncMasksAndTheDroppedByte) {
  // 0xFF 0xFF 0xF1 ...: the second 0xFF passes the second byte's mask.
  Bytes b = {0xFF, 0xFF, 0xF1, 0x50, 0x80, 0x1F, 0xDF, 0xFC};
  AdtsHeaderScanner s;
  ByteSpan span = spanOf(b);
  ASSERT_TRUE(s.scan(span));
  EXPECT_EQ(s.header()[1], 0xFF);
  EXPECT_EQ(s.header()[2], 0xF1);
  // A byte that fails the mask of the second place is dropped, not re-examined as a first.
  Bytes c = {0x00, 0xFF, 0x12, 0xFF, 0xF1, 0x50, 0x80, 0x1F, 0xDF, 0xFC};
  AdtsHeaderScanner t;
  ByteSpan cs = spanOf(c);
  ASSERT_TRUE(t.scan(cs));
  EXPECT_EQ(t.header()[0], 0xFF);
  EXPECT_EQ(t.header()[1], 0xF1);
  EXPECT_EQ(cs.length, 0u);
}

TEST(AdtsHeaderScanner, AProtectedHeaderSkipsNineBytes) {
  Bytes b = adtsHeader(100, false);
  b.insert(b.end(), {0xAA, 0xBB, 0xCC});
  AdtsHeaderScanner s;
  ByteSpan span = spanOf(b);
  ASSERT_TRUE(s.scan(span));
  EXPECT_EQ(span.data, b.data() + 9);
  EXPECT_EQ(span.length, 1u);
}

TEST(AdtsHeaderScanner, CollectFrameTakesTheFrameAcrossSpans) {
  Bytes b = adtsHeader(20);
  b.resize(20, 0x33);
  b.resize(30, 0x44);
  std::vector<ByteSpan> spans = {spanOf(b, 0, 12), spanOf(b, 12, 0), spanOf(b, 12)};
  AdtsHeaderScanner s;
  std::vector<ByteSpan> pieces;
  uint16_t length = 0;
  ASSERT_TRUE(s.collectFrame(spans, pieces, length));
  EXPECT_EQ(length, 20);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].length, 12u);
  EXPECT_EQ(pieces[1].length, 8u);
  EXPECT_EQ(spans[2].data, b.data() + 20);
  EXPECT_EQ(spans[2].length, 10u);
  // No header: a frame length of 0, and the spans stay.
  Bytes none(16, 0x00);
  std::vector<ByteSpan> noSpans = {spanOf(none)};
  std::vector<ByteSpan> nothing;
  uint16_t zero = 0;
  AdtsHeaderScanner z;
  EXPECT_FALSE(z.collectFrame(noSpans, nothing, zero));
  EXPECT_TRUE(nothing.empty());
  EXPECT_EQ(noSpans[0].length, 16u);
}

TEST(AdtsHeaderScanner, ALayerOtherThanZeroIsFoundButKeepsTheFields) {
  const Bytes good = adtsHeader(300);
  const Bytes layered = adtsHeader(500, true, 2);
  AdtsHeaderScanner s;
  ASSERT_TRUE(s.findHeader({spanOf(good)}));
  ASSERT_TRUE(s.findHeader({spanOf(layered)}));
  EXPECT_EQ(s.lastFrameLength(), 300);
}

TEST(AdtsHeaderScanner, EveryFrameOfFfmpegsAdtsOutputEqualsFfprobe) {
  const std::string path = enginetest::fixturePath("id3/raw.aac");
  const Bytes data = enginetest::readFile(path);
  ASSERT_FALSE(data.empty());
  const auto all = tsreadtest::ffprobe(path, {"-show_packets", "-show_streams"});
  const auto packets = tsreadtest::sectionsNamed(all, "packet");
  const auto streams = tsreadtest::sectionsNamed(all, "stream");
  ASSERT_EQ(streams.size(), 1u);
  ASSERT_GT(packets.size(), 50u);
  // The data in spans of 97 bytes, so that headers fall across span borders.
  std::vector<ByteSpan> spans;
  for (size_t at = 0; at < data.size(); at += 97) spans.push_back(spanOf(data, at, 97));
  AdtsHeaderScanner s;
  size_t frames = 0;
  uint64_t offset = 0;
  for (;; ++frames) {
    std::vector<ByteSpan> pieces;
    uint16_t length = 0;
    if (!s.collectFrame(spans, pieces, length)) break;
    ASSERT_LT(frames, packets.size());
    EXPECT_EQ(length, packets[frames].number("size")) << frames;
    EXPECT_EQ(int64_t(offset), packets[frames].number("pos")) << frames;
    EXPECT_EQ(pieces.front().data, data.data() + offset);
    EXPECT_EQ(s.profile(), 1) << "LC";  // AAC LC, audio object type 2
    EXPECT_EQ(streams[0]["profile"], "LC");
    static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                 22050, 16000, 12000, 11025, 8000,  7350};
    EXPECT_EQ(kRates[s.samplingFrequencyIndex()], streams[0].number("sample_rate"));
    EXPECT_EQ(s.channelConfiguration(), streams[0].number("channels"));
    offset += length;
  }
  EXPECT_EQ(frames, packets.size());
  EXPECT_EQ(offset, data.size());
}

}  // namespace
