// The packet view and PES header over buffer cursors: payload rules by
// adaptation_field_control, PES starts by stream_id, time stamps, the payload length clamp,
// and packets cut by piece borders.

#include "parsers/ts/TsPacketView.h"

#include <gtest/gtest.h>

#include <vector>

#include "PesBytes.h"
#include "parsers/ts/PesHeader.h"

namespace {

using namespace orbel::abr;
using Bytes = std::vector<uint8_t>;

using tsreadtest::pesHeader;

// A packet: header with the adaptation_field_control, an adaptation field of `afLength`
// (with the PCR when given), then the payload bytes and 0xAA fill.
Bytes tsPacket(uint16_t pid, bool unitStart, uint8_t afc, int afLength, const Bytes& payload,
               int64_t pcrBase = -1, uint16_t pcrExt = 0) {
  Bytes p = {0x47, uint8_t((unitStart ? 0x40 : 0) | pid >> 8), uint8_t(pid), uint8_t(afc << 4 | 3)};
  if (afc & 2) {
    p.push_back(uint8_t(afLength));
    if (afLength > 0) {
      p.push_back(pcrBase >= 0 ? 0x10 : 0x00);
      if (pcrBase >= 0) {
        const uint64_t b = uint64_t(pcrBase);
        p.insert(p.end(), {uint8_t(b >> 25), uint8_t(b >> 17), uint8_t(b >> 9), uint8_t(b >> 1),
                           uint8_t((b & 1) << 7 | 0x7E | (pcrExt >> 8)), uint8_t(pcrExt)});
      }
      while (p.size() < size_t(5 + afLength)) p.push_back(0xFF);
    }
  }
  p.insert(p.end(), payload.begin(), payload.end());
  p.resize(188, 0xAA);
  return p;
}

BufferCursor split(const Bytes& b, std::vector<size_t> cuts) {
  BufferCursor c;
  size_t at = 0;
  cuts.push_back(b.size());
  for (size_t cut : cuts) {
    if (cut > at) c.appendData(b.data() + at, cut - at);
    at = cut;
  }
  return c;
}

TEST(TsPacketView, PayloadByAdaptationFieldControl) {
  struct Row {
    uint8_t afc;
    int afLength;
    uint64_t payload;
  };
  for (const Row& row : {Row{1, 0, 184}, Row{3, 0, 183}, Row{3, 7, 176}, Row{3, 182, 1},
                         Row{3, 183, 0}, Row{3, 255, 0}, Row{2, 183, 0}, Row{0, 0, 0}}) {
    Bytes p = tsPacket(0x100, true, row.afc, row.afLength, {});
    if (row.afc & 2) p[4] = uint8_t(row.afLength);
    const TsPacketView view(split(p, {}));
    EXPECT_EQ(view.payload().remaining(), row.payload) << int(row.afc) << " " << row.afLength;
    EXPECT_EQ(view.adaptationTotalLength(), row.afc & 2 ? row.afLength + 1 : 0);
  }
}

TEST(TsPacketView, ADesynchronisedPacketStartsNoPes) {
  Bytes p = tsPacket(0x100, true, 1, 0, pesHeader(0xE0, 0, 2, 1000, 0));
  uint16_t length = 0;
  EXPECT_TRUE(TsPacketView(split(p, {})).readPesStart(length));
  p[0] = 0x48;
  ClockTime pts = ClockTime::fromTicks(5);
  EXPECT_FALSE(TsPacketView(split(p, {})).readPesStart(length, nullptr, &pts));
  EXPECT_FALSE(pts.isValid());
}

TEST(TsPacketView, PayloadLengthsOfVideoPesStarts) {
  struct Row {
    uint16_t pesLength;
    uint8_t extra;  // header data bytes beyond the PTS
    uint16_t expected;
  };
  // 1000 - (5 + 5) - 3 = 987; a PES_packet_length of 0 keeps the packet's payload; a header
  // that claims more than the length gives 0, not a wrapped 16-bit count.
  for (const Row& row : {Row{1000, 5, 987}, Row{0, 5, 176}, Row{5, 5, 0}, Row{13, 0, 5}}) {
    const Bytes p = tsPacket(0x100, true, 3, 7, pesHeader(0xE0, row.pesLength, 2, 1, 0, row.extra));
    uint16_t length = 0;
    uint8_t kind = 0;
    ASSERT_TRUE(TsPacketView(split(p, {})).readPesStart(length, &kind));
    EXPECT_EQ(kind, 0xE0);
    EXPECT_EQ(length, row.expected) << row.pesLength;
  }
}

TEST(TsPacketView, PrivateStreamOneGivesOnlyItsHeaderLength) {
  const Bytes p = tsPacket(0x100, true, 1, 0, pesHeader(0xBD, 100, 2, 5000, 0, 3));
  uint16_t length = 0;
  uint8_t kind = 0x77;
  ClockTime pts, dts;
  int32_t headerLength = -1;
  ASSERT_TRUE(TsPacketView(split(p, {})).readPesStart(length, &kind, &pts, &dts, &headerLength));
  EXPECT_EQ(kind, 0x77);
  EXPECT_FALSE(pts.isValid());
  EXPECT_FALSE(dts.isValid());
  EXPECT_EQ(headerLength, 8);
  EXPECT_EQ(length, 184);
}

TEST(TsPacketView, TimeStampsByFlagsAcrossEveryCutOfTheHeader) {
  const uint64_t pts = (uint64_t{1} << 33) - 2, dts = 0x12345678;
  const Bytes both = tsPacket(0x101, true, 3, 7, pesHeader(0xC0, 300, 3, pts, dts), 1, 1);
  for (size_t cut = 1; cut < 40; ++cut) {
    const TsPacketView view(split(both, {cut}));
    uint16_t length = 0;
    uint8_t kind = 0;
    ClockTime p, d;
    ASSERT_TRUE(view.readPesStart(length, &kind, &p, &d)) << cut;
    EXPECT_EQ(kind, 0xC0);
    EXPECT_EQ(p.ticks(), pts * 300) << cut;
    EXPECT_EQ(d.ticks(), dts * 300) << cut;
    EXPECT_EQ(view.pcr().ticks(), 301u) << cut;  // base 1, extension 1
    EXPECT_EQ(view.pid(), 0x101);
  }
  Bytes forbidden = tsPacket(0x101, true, 1, 0, pesHeader(0xE0, 0, 3, pts, dts));
  forbidden[4 + 7] = 0x40;  // PTS_DTS_flags 1
  ClockTime p, d;
  uint16_t length = 0;
  ASSERT_TRUE(TsPacketView(split(forbidden, {})).readPesStart(length, nullptr, &p, &d));
  EXPECT_FALSE(p.isValid());
  EXPECT_FALSE(d.isValid());
}

TEST(TsPacketView, StreamKindsAndHeadersWithoutOptionalFields) {
  EXPECT_EQ(pesStreamKind(0xE7), 0xE0);
  EXPECT_EQ(pesStreamKind(0xDF), 0xC0);
  EXPECT_EQ(pesStreamKind(0xBD), 0);
  const Bytes padding = {0, 0, 1, 0xBE, 0x00, 0x10, 0x80, 0xC0, 0x0A};
  PesHeader h;
  h.parse(split(padding, {2}));
  EXPECT_EQ(h.streamId, 0xBE);
  EXPECT_EQ(h.packetLength, 0x10);
  EXPECT_EQ(h.ptsDtsFlags, 0);  // not read for padding_stream
  EXPECT_EQ(h.headerDataLength, 0);
}

TEST(TsPacketView, AShortTailReadsAsZeros) {
  const Bytes p = tsPacket(0x100, true, 1, 0, pesHeader(0xE0, 0, 2, 90000, 0));
  const Bytes tail(p.begin(), p.begin() + 12);
  const TsPacketView view(split(tail, {5}));
  uint16_t length = 0;
  ClockTime pts;
  EXPECT_TRUE(view.readPesStart(length, nullptr, &pts));
  EXPECT_EQ(length, 8);
  EXPECT_EQ(view.payload().remaining(), 8u);
  EXPECT_EQ(pts.ticks(), 0u);  // the PTS bytes beyond the data read as zero
}

}  // namespace
