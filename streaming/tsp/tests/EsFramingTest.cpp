// The per-packet step and the access-unit framing over synthetic streams.
#include <gtest/gtest.h>

#include <cstring>

#include "PesBuilder.h"
#include "tsp/EsDemux.h"
#include "tsp/TspScatterArena.h"
#include "tsp/TspStatistics.h"
#include "tsptest/DeliveryRecorder.h"

namespace {

using namespace orbel::tsp;
using namespace tsp_test;

constexpr uint16_t kVideo = 0x100;
constexpr uint16_t kAudio = 0x101;

class Framing : public ::testing::Test {
 protected:
  Framing()
      : arena_(TspScatterArena::Limits{}), demux_(arena_), context_(nullptr, &demux_, arena_) {
    tsptest::DeliveryRecorder::shared().clear();
    tsptest::DeliveryRecorder::shared().setKeepWantingInput(false);
  }
  void video(EsKind kind) {
    context_.videoPid = kVideo;
    ASSERT_TRUE(context_.assignSlot(kVideo, kind, kVideoIndex));
  }
  void audio(EsKind kind) {
    context_.audioPid = kAudio;
    ASSERT_TRUE(context_.assignSlot(kAudio, kind, kAudioIndex));
  }
  std::vector<int32_t> send(uint16_t pid, const Bytes& pes) {
    return assemble(context_, tsPackets(pid, pes, counter_[pid == kVideo ? 0 : 1]));
  }
  std::vector<tsptest::DeliveredUnit> units() const {
    return tsptest::DeliveryRecorder::shared().units();
  }
  PesSlot& slot(int32_t index) { return *context_.slotOf(index); }

  TspScatterArena arena_;
  EsDemux demux_;
  EsStreamSlots context_;
  uint8_t counter_[2] = {0, 0};
};

const Bytes kTrailer(64, 0x33);  // bytes behind the last boundary: the scan window's margin

TEST_F(Framing, H264UnitsRunFromDelimiterToDelimiterWithTheirTimesAndKeyBytes) {
  video(EsKind::H264);
  const Bytes idr = concat({h264Delimiter(), h264Sps(), h264Pps(), slice(0x65, true)});
  const Bytes p = concat({h264Delimiter(), slice(0x41, true)});
  send(kVideo, pesPacket(0xE0, idr, 1000, 900, false));
  send(kVideo, pesPacket(0xE0, p, 4000, -1, false));
  send(kVideo, pesPacket(0xE0, concat({h264Delimiter(), kTrailer}), 7000, -1, false));
  const auto u = units();
  ASSERT_EQ(u.size(), 2u);
  // The fourth zero of the next delimiter's start code stays at the end of the unit.
  Bytes first(idr.begin() + 1, idr.end());
  first.push_back(0);
  EXPECT_EQ(u[0].bytes, first);
  EXPECT_EQ(u[0].pts, 1000);
  EXPECT_EQ(u[0].dts, 900);
  EXPECT_EQ(u[0].keyFrame, 1);
  Bytes second(p.begin() + 1, p.end());
  second.push_back(0);
  EXPECT_EQ(u[1].bytes, second);
  EXPECT_EQ(u[1].pts, 4000);
  EXPECT_EQ(u[1].dts, -1);
  EXPECT_EQ(u[1].keyFrame, 0);
  EXPECT_EQ(u[1].pid, kVideo);
}

TEST_F(Framing, WithoutDelimitersTheFirstSliceOfAPictureClosesTheUnitAndKeepsItsKeyByte) {
  video(EsKind::H264);
  // IDR picture in two slices, then a P picture opened directly by its first slice.
  const Bytes idr = concat({h264Sps(), h264Pps(), slice(0x65, true), slice(0x65, false)});
  const Bytes p = slice(0x41, true);
  send(kVideo, pesPacket(0xE0, idr, 1000, -1, false));
  send(kVideo, pesPacket(0xE0, p, 4000, -1, false));
  send(kVideo, pesPacket(0xE0, concat({slice(0x41, true), kTrailer}), 7000, -1, false));
  const auto u = units();
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0].bytes.size(), idr.size());  // one leading zero less, one trailing zero more
  EXPECT_EQ(u[0].keyFrame, 1);               // latched from the picture that opened the unit
  EXPECT_EQ(u[0].pts, 1000);
  EXPECT_EQ(u[1].keyFrame, 0);
  EXPECT_EQ(u[1].pts, 4000);
}

TEST_F(Framing, Mpeg2UnitsStartAtTheSequenceHeaderAndEndBeforeTheNextPicture) {
  video(EsKind::MpegVideo);
  const Bytes sequence = {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0xFF, 0xFF, 0xE0, 0x18};
  const Bytes extension = {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00};
  const Bytes gop = {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00};
  const Bytes iPicture = {0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8, 0x12, 0x34, 0x56};
  const Bytes pPicture = {0, 0, 1, 0x00, 0x00, 0x57, 0xFF, 0xF8, 0x65, 0x43, 0x21};
  const Bytes first = concat({sequence, extension, gop, iPicture});
  send(kVideo, pesPacket(0xE0, first, 3600, -1, false));
  send(kVideo, pesPacket(0xE0, concat({pPicture, kTrailer}), 7200, -1, false));
  const auto u = units();
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].bytes, first);
  EXPECT_EQ(u[0].keyFrame, 1);
  EXPECT_EQ(u[0].pts, 3600);
  // 720x576, aspect code 3, frame_rate_code 3, 4:2:0 on colour format 2.
  const VideoFormatInfo f = demux_.announcedVideoFormat();
  EXPECT_EQ(f, (VideoFormatInfo{576, 720, 3, 16, 9, 40000, 829440}));
}

TEST_F(Framing, APesLengthGivesThePayloadEnd) {
  audio(EsKind::Aac);
  Bytes pes = pesPacket(0xC0, Bytes(100, 0x00), 0);
  pes[4] = uint8_t(40000 >> 8);  // PES_packet_length 40000
  pes[5] = uint8_t(40000 & 0xFF);
  send(kAudio, pes);
  const PesSlot& s = slot(kAudioIndex);
  EXPECT_EQ(s.payloadStart, 0);
  EXPECT_EQ(s.payloadEnd, 40000 - 3 - 5);
  EXPECT_EQ(s.pending.pts, 0);
}

// ADTS frames of `length` bytes (48 kHz stereo), their bodies counting up from `seed`.
Bytes adtsFrame(int32_t length, uint8_t seed) {
  Bytes f = {0xFF, 0xF1, 0x4C, 0x80, uint8_t(length >> 3), uint8_t((length & 7) << 5 | 0x1F), 0xFC};
  for (int32_t i = 7; i < length; ++i) f.push_back(uint8_t(seed + i));
  return f;
}

TEST_F(Framing, AudioFramesOfAPesShareItsTimeAndTheLastWaitsForTheNextHeader) {
  audio(EsKind::Aac);
  const Bytes a = adtsFrame(100, 1), b = adtsFrame(120, 2), c = adtsFrame(90, 3);
  send(kAudio, pesPacket(0xC0, concat({a, b, c}), 9000));
  auto u = units();
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0].bytes, a);
  EXPECT_EQ(u[1].bytes, b);
  // The scan stops after each frame; the loop drains again.
  send(kAudio, pesPacket(0xC0, concat({adtsFrame(100, 4), adtsFrame(100, 5)}), 12000));
  while (context_.framingPending) context_.drain(slot(kAudioIndex));
  u = units();
  ASSERT_EQ(u.size(), 4u);
  EXPECT_EQ(u[2].bytes, c);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(u[i].pts, 9000);
  EXPECT_EQ(u[3].pts, 12000);
  EXPECT_EQ(u[3].category, 1);
}

TEST_F(Framing, AnAudioStartCodeInTheDataIsNotAPesHeaderWithoutAPendingStart) {
  audio(EsKind::Aac);
  Bytes a = adtsFrame(100, 1);
  const uint8_t fake[] = {0, 0, 1, 0xC0, 0x00, 0x10, 0x80, 0x80, 0x05};
  std::memcpy(a.data() + 40, fake, sizeof fake);
  send(kAudio, pesPacket(0xC0, concat({a, adtsFrame(100, 2), adtsFrame(100, 3)}), 500));
  const auto u = units();
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0].bytes, a);  // nothing was cut out of it
}

TEST_F(Framing, AScanEnteredForAPendingFrameWithoutAPesStartResetsTheSlot) {
  audio(EsKind::Aac);
  // One packet: two frames, then where the next PES header must begin, no PES start.
  Bytes pes = pesPacket(0xC0, concat({adtsFrame(100, 1), adtsFrame(30, 2)}), 500);
  pes.insert(pes.end(), 40, 0x77);
  ASSERT_EQ(pes.size(), 184u);
  EXPECT_EQ(send(kAudio, pes), (std::vector<int32_t>{0}));
  ASSERT_TRUE(context_.framingPending);  // stopped after the first frame
  PesSlot& s = slot(kAudioIndex);
  EXPECT_EQ(context_.drain(s), -1);
  EXPECT_EQ(s.filled, 0);  // reset: the same scan is not repeated on the next call
  EXPECT_FALSE(context_.framingPending);
  EXPECT_EQ(context_.drain(s), 0);
}

TEST_F(Framing, ABreakInsideAPesIsRefusedUnlessTheMarkerSaysSo) {
  video(EsKind::H264);
  Bytes es = concat({h264Delimiter(), slice(0x65, true, 500)});
  auto packets = tsPackets(kVideo, pesPacket(0xE0, es, 0, -1, false), counter_[0]);
  ASSERT_GE(packets.size(), 3u);
  packets[1][3] = uint8_t((packets[1][3] & 0xF0) | 5);  // counters 0 then 5: lost packets
  auto r = assemble(context_, {packets[0], packets[1]});
  EXPECT_EQ(r[1], kContinuityBreak);
  EXPECT_EQ(slot(kVideoIndex).filled, 184 - 14);  // nothing appended
  packets[1][1] |= 0x20;                          // the re-sync marker
  r = assemble(context_, {packets[1]});
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(slot(kVideoIndex).filled, 2 * 184 - 14);
  // A packet with only an adaptation field and the same counter is accepted.
  Bytes adaptationOnly = {0x47, 0x01, 0x00, uint8_t(0x20 | 5), 183, 0x00};
  adaptationOnly.resize(188, 0xFF);
  EXPECT_EQ(assemble(context_, {adaptationOnly})[0], 0);
  Bytes next = packets[2];
  next[3] = uint8_t((next[3] & 0xF0) | 6);
  EXPECT_EQ(assemble(context_, {next})[0], 0);
}

TEST_F(Framing, ThePayloadBeforeTheFirstPesStartIsNotKept) {
  video(EsKind::H264);
  auto packets = tsPackets(kVideo, pesPacket(0xE0, Bytes(400, 0x22), 0, -1, false), counter_[0]);
  assemble(context_, {packets[1]});
  EXPECT_EQ(slot(kVideoIndex).filled, 0);
  assemble(context_, {packets[0]});
  EXPECT_GT(slot(kVideoIndex).filled, 0);
}

TEST_F(Framing, MoreThanTheAreaWithoutABoundaryCompactsAndTheNextUnitArrivesIntact) {
  video(EsKind::H264);
  // A picture of 600,000 bytes that never ends, then two whole units.
  send(kVideo, pesPacket(0xE0, concat({h264Delimiter(), slice(0x65, true, 600000)}), 0, -1, false));
  EXPECT_TRUE(units().empty());
  EXPECT_LT(slot(kVideoIndex).filled, EsStreamSlots::kAssemblyBytes);
  const Bytes unit = concat({h264Delimiter(), h264Sps(), h264Pps(), slice(0x65, true, 3000)});
  send(kVideo, pesPacket(0xE0, unit, 90000, -1, false));
  send(kVideo, pesPacket(0xE0, concat({h264Delimiter(), kTrailer}), 93600, -1, false));
  const auto u = units();
  ASSERT_EQ(u.size(), 1u);  // the giant one was given up, not delivered corrupted
  Bytes expected(unit.begin() + 1, unit.end());
  expected.push_back(0);
  EXPECT_EQ(u[0].bytes, expected);
  EXPECT_EQ(u[0].pts, 90000);
}

TEST_F(Framing, TheCutTableHolds) {
  video(EsKind::H264);
  PesSlot& s = slot(kVideoIndex);
  s.block = static_cast<uint8_t*>(arena_.allocate(EsStreamSlots::kAssemblyBytes));
  for (int i = 0; i < 100; ++i) s.block[i] = uint8_t(i);
  s.filled = 100;
  s.payloadEnd = 90;
  // Remove 4 bytes ending at the scan position.
  int32_t position = 40, windowEnd = 80;
  ASSERT_TRUE(context_.cutBuffer(s, position, windowEnd, 36, 40, false));
  EXPECT_EQ(position, 36);
  EXPECT_EQ(windowEnd, 76);
  EXPECT_EQ(s.filled, 96);
  EXPECT_EQ(s.payloadEnd, 86);
  EXPECT_EQ(s.block[36], 40);
  // A cut that leaves the data is refused.
  EXPECT_FALSE(context_.cutBuffer(s, position, windowEnd, 50, 97, false));
  EXPECT_FALSE(context_.cutBuffer(s, position, windowEnd, 60, 50, true));
  // Renew at a unit end: the new block holds only the bytes behind it.
  uint8_t* old = s.block;
  position = 70;
  windowEnd = 76;
  ASSERT_TRUE(context_.cutBuffer(s, position, windowEnd, 0, 60, true));
  EXPECT_NE(s.block, old);
  EXPECT_EQ(s.filled, 36);
  EXPECT_EQ(s.block[0], 64);  // the byte that stood at 60 (after the first cut)
  EXPECT_EQ(position, 10);
  EXPECT_EQ(windowEnd, 16);
  EXPECT_EQ(s.payloadEnd, 26);
  // A long tail is carried whole.
  s.filled = 30000;
  for (int i = 0; i < 30000; ++i) s.block[i] = uint8_t(i * 7);
  position = 10;
  windowEnd = 29000;
  ASSERT_TRUE(context_.cutBuffer(s, position, windowEnd, 0, 10, true));
  EXPECT_EQ(s.filled, 29990);
  EXPECT_EQ(s.block[29989], uint8_t(29999 * 7));
}

TEST_F(Framing, AnH264ScanCutAtTheWindowEndBacksUpOverTheZeros) {
  video(EsKind::H264);
  PesSlot& s = slot(kVideoIndex);
  s.block = static_cast<uint8_t*>(arena_.allocate(EsStreamSlots::kAssemblyBytes));
  std::memset(s.block, 0x44, 200);
  s.filled = 200;
  int32_t position = 0, windowEnd = 100;
  s.block[99] = 0;
  s.block[100] = 0;
  context_.scanH264(s, position, windowEnd);
  EXPECT_EQ(position, 98);
  s.block[98] = 0;
  s.block[100] = 1;
  position = 0;
  context_.scanH264(s, position, windowEnd);
  EXPECT_EQ(position, 97);
}

TEST_F(Framing, AnSpsThatHasNotFullyArrivedIsReadOnceItHas) {
  video(EsKind::H264);
  // A long SPS: VUI with timing (1001/60000) at 1920x1080.
  const Bytes sps =
      nal({0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78, 0x02, 0x27, 0xE5, 0xC0, 0x44, 0x00,
           0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0xF0, 0x3C, 0x60, 0xC6, 0x58});
  H264SequenceInfo whole;
  ASSERT_EQ(readH264Sps(sps.data() + 5, sps.size() - 5, &whole), kHeaderOk);
  // Cut it so that it ends after the window end: only the first bytes are in the margin.
  Bytes es = concat({h264Delimiter(), sps});
  es.resize(es.size() - 6);
  auto packets = tsPackets(kVideo, pesPacket(0xE0, es, 0, -1, false), counter_[0]);
  assemble(context_, packets);
  EXPECT_EQ(demux_.videoFormat().width, 0);
  Bytes rest(sps.end() - 6, sps.end());
  rest = concat({rest, h264Pps(), slice(0x65, true), h264Delimiter(), kTrailer});
  Bytes more = {0x47, 0x01, 0x00, uint8_t(0x10 | counter_[0])};
  more.insert(more.end(), rest.begin(), rest.end());
  more.resize(188, 0x55);
  assemble(context_, {more});
  EXPECT_EQ(demux_.videoFormat().width, whole.width);
  EXPECT_EQ(demux_.videoFormat().height, whole.height);
}

TEST_F(Framing, WithoutAnAreaThePacketIsDroppedAndCounted) {
  TspScatterArena small(TspScatterArena::Limits{600000, 2, 1000, 1});
  EsStreamSlots context(nullptr, &demux_, small);
  context.videoPid = kVideo;
  ASSERT_TRUE(context.assignSlot(kVideo, EsKind::H264, kVideoIndex));
  void* taken = small.allocate(1000);  // the one live block
  ASSERT_NE(taken, nullptr);
  const uint32_t before = TspStatistics::shared().read(TspStatistics::kVideoFailedDeliveries);
  auto packets = tsPackets(kVideo, pesPacket(0xE0, Bytes(100, 0x22), 0, -1, false), counter_[0]);
  EXPECT_EQ(assemble(context, packets)[0], 0);
  EXPECT_EQ(context.slotOf(kVideoIndex)->filled, 0);
  EXPECT_EQ(TspStatistics::shared().read(TspStatistics::kVideoFailedDeliveries), before + 1);
  small.release(taken);
}

}  // namespace
