// The packet probe and the video start gate: payload rules, section payloads, PCRs, PES
// starts by stream kind with the payload length clamp, time stamps cut at the packet's end,
// the discontinuity mark, and the gate over whole and partial packet runs.

#include "pipeline/ts/TsProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "PesBytes.h"
#include "codectest/GuardedBuffer.h"
#include "pipeline/ts/VideoStartGate.h"

namespace {

using namespace orbel::abr;
using Bytes = std::vector<uint8_t>;

Bytes probePes(uint8_t streamId, uint16_t length, uint8_t flags, uint64_t pts, uint64_t dts) {
  return tsreadtest::pesHeader(streamId, length, flags, pts, dts);
}

// A packet with an adaptation field of `afLength` bytes (afc 3) or none (afc 1) and the
// payload at its end when `atEnd`.
Bytes probePacket(uint16_t pid, bool unitStart, int afLength, const Bytes& payload,
                  bool atEnd = false) {
  Bytes p = {0x47, uint8_t((unitStart ? 0x40 : 0) | pid >> 8), uint8_t(pid),
             uint8_t(afLength >= 0 ? 0x30 : 0x10)};
  if (afLength >= 0) {
    const int field = atEnd ? int(184 - 1 - payload.size()) : afLength;
    p.push_back(uint8_t(field));
    if (field > 0) p.push_back(0x00);
    while (p.size() < size_t(5 + field)) p.push_back(0xFF);
  }
  p.insert(p.end(), payload.begin(), payload.end());
  p.resize(188, 0xAA);
  return p;
}

TEST(TsProbe, PayloadAndSectionPayload) {
  struct Row {
    uint8_t afc;
    uint8_t afLength;
    uint16_t length;
    uint16_t offset;
  };
  for (const Row& row : {Row{1, 0, 184, 4}, Row{3, 0, 183, 5}, Row{3, 182, 1, 187},
                         Row{3, 183, 0, 0}, Row{3, 200, 0, 0}, Row{2, 10, 0, 0}, Row{0, 0, 0, 0}}) {
    Bytes p(188, 0x00);
    p[0] = 0x47;
    p[3] = uint8_t(row.afc << 4);
    p[4] = row.afLength;
    const PacketBytes payload = TsProbe(p.data()).payloadOf();
    EXPECT_EQ(payload.length, row.length) << int(row.afc) << "/" << int(row.afLength);
    EXPECT_EQ(payload.data, row.length ? p.data() + row.offset : nullptr);
    uint16_t length = 7;
    p[1] = 0x40;
    EXPECT_FALSE(TsProbe(p.data()).readPesStart(length));  // no start code (or no payload)
    EXPECT_EQ(length, row.length);
  }
  Bytes s(188, 0xFF);
  s[0] = 0x47;
  s[1] = 0x40;
  s[3] = 0x10;
  s[4] = 3;  // pointer_field
  const PacketBytes section = TsProbe(s.data()).sectionPayload();
  EXPECT_EQ(section.data, s.data() + 8);
  EXPECT_EQ(section.length, 180);
  s[4] = 183;  // points past the payload
  EXPECT_EQ(TsProbe(s.data()).sectionPayload().data, nullptr);
  s[1] = 0x00;  // no unit start: the payload as it is
  EXPECT_EQ(TsProbe(s.data()).sectionPayload().length, 184);
}

TEST(TsProbe, PcrAndDiscontinuity) {
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[3] = 0x20;
  p[4] = 7;
  p[5] = 0x10;
  const Bytes pcr = {0x00, 0x00, 0x00, 0x00, 0xFE, 0x01};  // base 1, extension 1
  std::copy(pcr.begin(), pcr.end(), p.begin() + 6);
  bool discontinuity = true;
  EXPECT_EQ(TsProbe(p.data()).readPcr(&discontinuity).ticks(), 301u);
  EXPECT_FALSE(discontinuity);
  TsProbe writable(p.data());
  EXPECT_TRUE(writable.markDiscontinuity());
  EXPECT_EQ(p[5], 0x90);
  EXPECT_EQ(TsProbe(p.data()).readPcr(&discontinuity).ticks(), 301u);
  EXPECT_TRUE(discontinuity);
  const Bytes& constant = p;
  TsProbe readOnly(constant.data());
  EXPECT_FALSE(readOnly.markDiscontinuity());
  p[5] = 0x00;
  EXPECT_FALSE(TsProbe(p.data()).readPcr().isValid());
  p[4] = 0;
  EXPECT_FALSE(TsProbe(p.data()).readPcr().isValid());
  EXPECT_FALSE(TsProbe(p.data()).markDiscontinuity());
}

// A blanked packet carries nothing of its stream: one without a PCR becomes a null packet;
// one with a PCR keeps its PID and PCR in an adaptation field stuffed to the packet's end
// (control 2, no payload); a read-only probe writes nothing.
TEST(TsProbe, BlankingLeavesANullPacketOrThePcrAlone) {
  const Bytes pes = probePes(0xC0, 0, 0x80, 90000, 0);
  Bytes plain = probePacket(0x101, true, -1, pes);
  ASSERT_TRUE(TsProbe(plain.data()).blankPayload());
  EXPECT_EQ(TsProbe(plain.data()).pid(), 0x1FFF);
  EXPECT_EQ(TsProbe(plain.data()).adaptationFieldControl(), 1);
  EXPECT_EQ(std::count(plain.begin() + 4, plain.end(), 0xFF), 184);
  uint16_t length = 0;
  EXPECT_FALSE(TsProbe(plain.data()).readPesStart(length));

  Bytes timed = probePacket(0x100, true, 7, pes);
  timed[5] = 0x10;  // PCR flag; base 1, extension 1
  const Bytes pcr = {0x00, 0x00, 0x00, 0x00, 0xFE, 0x01};
  std::copy(pcr.begin(), pcr.end(), timed.begin() + 6);
  ASSERT_TRUE(TsProbe(timed.data()).blankPayload());
  const TsProbe kept(timed.data());
  EXPECT_EQ(kept.pid(), 0x100);
  EXPECT_EQ(kept.adaptationFieldControl(), 2);
  EXPECT_EQ(timed[4], 183);
  EXPECT_EQ(kept.readPcr().ticks(), 301u);
  EXPECT_EQ(kept.payloadOf().length, 0);
  EXPECT_EQ(std::count(timed.begin() + 12, timed.end(), 0xFF), 176);

  const Bytes constant = probePacket(0x101, true, -1, pes);
  EXPECT_FALSE(TsProbe(constant.data()).blankPayload());
  EXPECT_EQ(TsProbe(constant.data()).pid(), 0x101);
}

TEST(TsProbe, PesStartsByStreamKind) {
  const uint64_t pts = 0x1FFFFFFFF, dts = 12345;
  struct Row {
    uint8_t streamId;
    uint16_t pesLength;
    uint8_t flags;
    bool timed;
    uint8_t kind;
    uint16_t length;
  };
  for (const Row& row : {Row{0xE0, 0, 2, true, 0xE0, 184}, Row{0xE3, 1000, 3, true, 0xE0, 987},
                         Row{0xC0, 200, 2, true, 0xC0, 192}, Row{0xD0, 200, 2, false, 0, 184},
                         Row{0xBD, 200, 2, false, 0, 184}, Row{0xBE, 200, 0, false, 0, 184},
                         Row{0xE0, 5, 3, true, 0xE0, 0}}) {
    const Bytes p =
        probePacket(0x100, true, -1, probePes(row.streamId, row.pesLength, row.flags, pts, dts));
    uint16_t length = 0;
    uint8_t kind = 0;
    ClockTime pt = ClockTime::fromTicks(1), dt = ClockTime::fromTicks(1);
    uint32_t header = 99;
    ASSERT_TRUE(TsProbe(p.data()).readPesStart(length, &kind, &pt, &dt, &header))
        << int(row.streamId);
    EXPECT_EQ(kind, row.kind) << int(row.streamId);
    EXPECT_EQ(length, row.length) << int(row.streamId);
    EXPECT_EQ(header, row.flags == 3 ? 10u : row.flags == 2 ? 5u : 0u);
    EXPECT_EQ(pt.isValid(), row.timed) << int(row.streamId);
    if (row.timed) EXPECT_EQ(pt.ticks(), pts * 300);
    EXPECT_EQ(dt.isValid(), row.timed && row.flags == 3);
    if (dt.isValid()) EXPECT_EQ(dt.ticks(), dts * 300);
  }
  Bytes forbidden = probePacket(0x100, true, -1, probePes(0xE0, 0, 3, pts, dts));
  forbidden[4 + 7] = 0x40;  // PTS_DTS_flags 1
  ClockTime pt, dt;
  uint16_t length = 0;
  ASSERT_TRUE(TsProbe(forbidden.data()).readPesStart(length, nullptr, &pt, &dt));
  EXPECT_FALSE(pt.isValid());
  EXPECT_FALSE(dt.isValid());
}

TEST(TsProbe, TimeStampsCutByThePacketsEndAreNotRead) {
  // The PES header at the very end of the packet, in a buffer of exactly 188 bytes.
  const Bytes pes = probePes(0xE0, 0, 3, 90000, 80000);
  for (size_t keep : {size_t(3), size_t(9), size_t(13), size_t(14), size_t(18), size_t(19)}) {
    const Bytes p = probePacket(0x100, true, 0, Bytes(pes.begin(), pes.begin() + keep), true);
    kernelcheck::GuardedBuffer packet(188);
    std::copy(p.begin(), p.end(), packet.data());
    uint16_t length = 0;
    ClockTime pt, dt;
    EXPECT_TRUE(TsProbe(static_cast<const uint8_t*>(packet.data()))
                    .readPesStart(length, nullptr, &pt, &dt));
    EXPECT_EQ(length, keep);
    EXPECT_EQ(pt.isValid(), keep >= 14) << keep;
    EXPECT_EQ(dt.isValid(), keep >= 19) << keep;
  }
}

struct FakeOp {
  ClockTime time;
  ClockTime baseTime;
  const uint8_t* data;
  uint64_t length;
  bool mediaTimed;
};

TEST(VideoStartGate, TheFirstVideoPtsOfTheSecondPacket) {
  Bytes run = probePacket(0x101, true, -1, probePes(0xC0, 0, 2, 1000, 0));  // audio first
  const Bytes video = probePacket(0x100, true, -1, probePes(0xE0, 0, 2, 90000, 0));
  run.insert(run.end(), video.begin(), video.end());
  const FakeOp op{ClockTime::fromPcr(500, 0), ClockTime::fromPcr(100, 0), run.data(), 376, true};
  VideoStartGate gate;
  ASSERT_TRUE(gate.locate(VideoStartGate::of(op)));
  EXPECT_EQ(gate.startTime().ticks(), (90000u + 500 - 100) * 300);
  run.push_back(0);
  VideoStartGate partial;
  FakeOp odd = op;
  odd.length = 377;
  EXPECT_FALSE(partial.locate(VideoStartGate::of(odd)));
  EXPECT_FALSE(partial.startTime().isValid());
  // A run whose first packet lost sync is not searched further.
  Bytes lost = run;
  lost[0] = 0x00;
  FakeOp unsynced = op;
  unsynced.data = lost.data();
  VideoStartGate none;
  EXPECT_FALSE(none.locate(VideoStartGate::of(unsynced)));
}

TEST(VideoStartGate, CheckPassesOnceTheClockIsAfterTheStart) {
  const FakeOp untimed{ClockTime::fromPcr(9000, 0), ClockTime::invalid(), nullptr, 0, false};
  VideoStartGate gate;
  EXPECT_EQ(gate.check(ClockTime::fromPcr(8000, 0), VideoStartGate::of(untimed)), 0);
  EXPECT_EQ(gate.startTime().ticks(), 9000u * 300);
  EXPECT_EQ(gate.check(ClockTime::fromPcr(9000, 0), VideoStartGate::of(untimed)), 0);  // equal
  EXPECT_EQ(gate.check(ClockTime::fromPcr(9001, 0), VideoStartGate::of(untimed)), 1);
  EXPECT_TRUE(gate.passed());
  EXPECT_EQ(gate.check(ClockTime::fromPcr(1, 0), VideoStartGate::of(untimed)), 2);
  gate.reset();
  EXPECT_FALSE(gate.passed());
  EXPECT_FALSE(gate.startTime().isValid());
  // Across the wrap: a clock just past 0 is after a start just before the 33-bit end.
  const FakeOp late{ClockTime::fromPcr((uint64_t{1} << 33) - 10, 0), ClockTime::invalid(), nullptr,
                    0, false};
  EXPECT_EQ(gate.check(ClockTime::fromPcr(5, 0), VideoStartGate::of(late)), 1);
}

}  // namespace
