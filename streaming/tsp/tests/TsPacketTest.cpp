#include "tsp/TsPacket.h"

#include <gtest/gtest.h>

#include "TsBuilder.h"
#include "tsp/PsiParser.h"

namespace {

using namespace orbel::tsp;
using tsp_test::Bytes;
using tsp_test::packet;

TEST(TsPacketHeader, DecodesTheFieldsOfEachPacketShape) {
  struct Case {
    const char* what;
    Bytes packet;
    uint8_t sectionStart, pointerField, payloadOffset, payloadLength;
  } cases[] = {
      {"PES start", packet(0x100, true, {0x00, 0x00, 0x01, 0xE0}), 0, 0, 4, 184},
      {"PAT start", packet(0, true, tsp_test::pat({{1, 0x1000}}), 0), 1, 0, 5, 183},
      {"adaptation field of 7",
       [] {
         Bytes p = packet(0x100, false, {}, -1, 0x30);
         p[4] = 7;
         return p;
       }(),
       0, 0, 12, 176},
      {"two payload bytes after a unit start",
       [] {
         Bytes p = packet(0x100, true, {}, -1, 0x30);
         p[4] = 181;
         p[186] = 0;  // pointer_field
         return p;
       }(),
       1, 0, 187, 1},
      {"adaptation field only",
       [] {
         Bytes p = packet(0x100, false, {}, -1, 0x20);
         p[4] = 183;
         return p;
       }(),
       0, 0, 0, 0},
      {"adaptation field filling the payload",
       [] {
         Bytes p = packet(0x100, false, {}, -1, 0x30);
         p[4] = 183;
         return p;
       }(),
       0, 0, 188, 0},
  };
  for (const auto& c : cases) {
    TsPacketHeader h;
    ASSERT_EQ(parseTsPacketHeader(c.packet.data(), &h), 0) << c.what;
    EXPECT_EQ(h.sectionStart, c.sectionStart) << c.what;
    EXPECT_EQ(h.pointerField, c.pointerField) << c.what;
    EXPECT_EQ(h.payloadOffset, c.payloadOffset) << c.what;
    EXPECT_EQ(h.payloadLength, c.payloadLength) << c.what;
  }
}

TEST(TsPacketHeader, ReadsPidCounterAndScrambling) {
  Bytes p = packet(0x1ABC, true, {0x00, 0x00, 0x01}, -1, 0x50, 0x0D);  // scrambling 01
  TsPacketHeader h;
  ASSERT_EQ(parseTsPacketHeader(p.data(), &h), 0);
  EXPECT_EQ(h.pid, 0x1ABC);
  EXPECT_EQ(h.unitStart, 1);
  EXPECT_EQ(h.continuityCounter, 0x0D);
  EXPECT_EQ(h.reservedScrambling, 1);
  EXPECT_EQ(h.hasPayload, 1);
  EXPECT_EQ(h.hasAdaptationField, 0);

  p = packet(0x100, true, {0x00}, -1, 0xD0);  // scrambled: the payload cannot be read
  ASSERT_EQ(parseTsPacketHeader(p.data(), &h), 0);
  EXPECT_EQ(h.payloadLength, 0);
  EXPECT_EQ(h.payloadOffset, 0);
  EXPECT_EQ(h.sectionStart, 0);
  EXPECT_EQ(h.reservedScrambling, 0);
}

TEST(TsPacketHeader, RefusesPacketsThatCannotBeDecoded) {
  Bytes noSync = packet(0x100, false, {});
  noSync[0] = 0x46;
  Bytes longAdaptation = packet(0x100, false, {}, -1, 0x30);
  longAdaptation[4] = 185;
  Bytes pointerPastPayload = packet(0, true, {}, 183);
  Bytes unitStartWithoutPayload = packet(0, true, {}, -1, 0x20);
  unitStartWithoutPayload[4] = 183;
  for (const Bytes* p : {&noSync, &longAdaptation, &pointerPastPayload, &unitStartWithoutPayload}) {
    TsPacketHeader h;
    EXPECT_EQ(parseTsPacketHeader(p->data(), &h), kTsPacketError);
  }
}

// Records what the loop hands over; its PSI step is a real parser.
class Recorder : public TsPacketHandler {
 public:
  void psiPacket(const uint8_t* packet) override {
    ++psiPackets;
    parser.feed(packet, 188);
  }
  int32_t demuxPacket(const uint8_t*, const TsPacketHeader& header) override {
    demuxed.push_back(header.pid);
    return header.pid == stopPid ? 7 : 0;
  }
  orbel::psiParser::PsiParser parser;
  int psiPackets = 0;
  std::vector<int> demuxed;
  int stopPid = -1;
};

Bytes run(const std::vector<Bytes>& packets) {
  Bytes all;
  for (const auto& p : packets) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(TsPacketLoop, PesStartsNeverReachThePsiStepAndPsiErrorsNeverStopTheLoop) {
  const Bytes stream = run({
      packet(0x100, true, {0x00, 0x00, 0x01, 0xE0}),  // PES start: demux only
      packet(0x100, false, {0x12}),                   // continuation: PSI step, ignored PID
      packet(0, false, {}, -1, 0x90),  // scrambled continuation on PID 0: error swallowed
      packet(0, true, tsp_test::pat({{1, 0x1000}}), 0),  // section start
  });
  Recorder r;
  EXPECT_EQ(processTsPackets(r, true, stream.data(), 4), 0);
  EXPECT_EQ(r.psiPackets, 3);
  EXPECT_EQ(r.demuxed.size(), 4u);
  EXPECT_TRUE(r.parser.patParsed());
}

TEST(TsPacketLoop, StopsAtTheFirstBadPacket) {
  Bytes bad = packet(0x101, false, {});
  bad[0] = 0x46;
  const Bytes stream = run({packet(0x100, false, {}), bad, packet(0x102, false, {})});
  Recorder r;
  EXPECT_EQ(processTsPackets(r, true, stream.data(), 3), kTsPacketError);
  EXPECT_EQ(r.demuxed, std::vector<int>{0x100});
}

TEST(TsPacketLoop, StopsAtTheDemuxStepsFirstCode) {
  const Bytes stream =
      run({packet(0x100, false, {}), packet(0x101, false, {}), packet(0x102, false, {})});
  Recorder r;
  r.stopPid = 0x101;
  EXPECT_EQ(processTsPackets(r, true, stream.data(), 3), 7);
  EXPECT_EQ(r.demuxed, (std::vector<int>{0x100, 0x101}));
  Recorder psiOnly;
  EXPECT_EQ(processTsPackets(psiOnly, false, stream.data(), 3), 0);
  EXPECT_TRUE(psiOnly.demuxed.empty());
  EXPECT_EQ(processTsPackets(psiOnly, true, nullptr, 3), 0);
}

// Where packets begin again: a table of byte runs (S a sync byte, . any other byte, each run
// a number of bytes) and the bytes passed over before the packet to take.
TEST(TsPacketSkip, PassesOverWhatIsNoPacketAndKeepsWhatIs) {
  struct Case {
    const char* what;
    std::vector<std::pair<char, uint32_t>> runs;  // (kind, count)
    uint32_t skip;
  };
  // P: a packet (a sync byte and 187 others).
  const Case cases[] = {
      {"two packets in step", {{'P', 2}}, 0},
      {"a lone packet", {{'P', 1}}, 0},
      {"stray bytes, then packets", {{'.', 77}, {'P', 2}}, 77},
      {"stray sync bytes that no packet follows, then packets", {{'S', 1}, {'.', 10}, {'S', 1}, {'.', 65}, {'P', 2}}, 77},
      {"a cut packet, then packets", {{'S', 1}, {'.', 99}, {'P', 2}}, 100},
      {"stray bytes, then the last packet length", {{'.', 20}, {'S', 1}, {'.', 100}}, 20},
      {"no sync byte at all", {{'.', 500}}, 500},
      {"a packet whose successor lost its sync byte", {{'P', 1}, {'.', 188}, {'P', 1}}, 0},
  };
  for (const Case& c : cases) {
    Bytes bytes;
    for (const auto& [kind, count] : c.runs) {
      for (uint32_t i = 0; i < count; ++i) {
        if (kind == 'P') {
          bytes.push_back(0x47);
          bytes.insert(bytes.end(), 187, 0x11);
        } else {
          bytes.push_back(kind == 'S' ? 0x47 : 0x11);
        }
      }
    }
    EXPECT_EQ(tsPacketSkip(bytes.data(), uint32_t(bytes.size())), c.skip) << c.what;
  }
  EXPECT_EQ(tsPacketSkip(nullptr, 10), 0u);
}

}  // namespace
