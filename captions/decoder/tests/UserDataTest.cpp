// The caption carriages of one picture's user data, the availability flags and their callback,
// the format votes, the DTVCC packet assembler and the service-block filter, from hand-built
// user data.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CaptionTestSupport.h"
#include "captions/CaptionDecoder.h"
#include "codectest/BitWriter.h"

namespace {

using captions::CaptionDecoder;
using captions::ParseResult;
using Bytes = std::vector<uint8_t>;
using captiontest::ga94;

Bytes triplets(const uint8_t* buffer, std::size_t bytes) { return Bytes(buffer, buffer + bytes); }

// An SEI-style structure: type 4 and its size, country and provider, user_data_type_code 3,
// a length, the flags with cc_count, em_data, then the triplets.
Bytes seiStyle(const std::vector<captiontest::Triplet>& list) {
  Bytes out = {0x04, 0x00, 0xB5, 0x00, 0x2F, 0x03, 0x00, static_cast<uint8_t>(0x40 | list.size()),
               0xFF};
  for (const captiontest::Triplet& t : list) out.insert(out.end(), {t.marker, t.b1, t.b2});
  out[1] = static_cast<uint8_t>(out.size() - 2);
  return out;
}

struct Scte20Entry {
  int field;  // field_number
  int line;   // line_offset
  uint8_t b1, b2;
};
// SCTE 20 user data as the decoder reads it: type code 3, seven bits, a one, cc_count, then
// per entry priority, field number, line offset, the two bytes and a marker bit.
Bytes scte20(const std::vector<Scte20Entry>& entries) {
  codectest::BitWriter w;
  w.u(8, 3).u(7, 0x40).u(1, 1).u(5, entries.size());
  for (const Scte20Entry& e : entries) {
    w.u(2, 0).u(2, static_cast<uint64_t>(e.field)).u(5, static_cast<uint64_t>(e.line));
    w.u(8, e.b1).u(8, e.b2).u(1, 1);
  }
  return w.align().data();
}

struct Case {
  const char* name;
  Bytes data;
  Bytes line21;  // the line-21 triplets found
  Bytes dtvcc;   // the DTVCC triplets found
  uint8_t found;
};

TEST(UserData, EachCarriageGivesItsTripletsAndFoundBits) {
  const std::vector<Case> cases = {
      {"GA94 with cc_count 3",
       ga94({{0xFC, 0x14, 0x2C}, {0xFF, 0x02, 0x21}, {0xF9, 0x55, 0x66}}),
       {1, 0x14, 0x2C},
       {3, 0x02, 0x21},
       captions::kCea608Present | captions::kCea708Present},
      {"GA94 field 2 pair",
       ga94({{0xFD, 0x80, 0x80}}),
       {2, 0x80, 0x80},
       {},
       captions::kCea608Present},
      {"GA94 all-zero DTVCC pair is queued but marks nothing",
       ga94({{0xFE, 0x00, 0x00}}),
       {},
       {2, 0x00, 0x00},
       0},
      {"GA94 without process_cc_data_flag",
       Bytes{'G', 'A', '9', '4', 0x03, 0x01, 0xFF, 0xFC, 0x14, 0x2C},
       {},
       {},
       0},
      {"GA94 without user_data_type_code 3, then a second structure",
       [] {
         Bytes first = {'G', 'A', '9', '4', 0x02, 0x41, 0xFF, 0xFC, 0x11, 0x22};
         Bytes second = ga94({{0xFC, 0x33, 0x44}});
         first.insert(first.end(), second.begin(), second.end());
         return first;
       }(),
       {1, 0x33, 0x44},
       {},
       captions::kCea608Present},
      {"two GA94 structures in one buffer",
       [] {
         Bytes a = ga94({{0xFC, 0x14, 0x20}});
         Bytes b = ga94({{0xFF, 0x43, 0x01}});
         a.insert(a.end(), b.begin(), b.end());
         return a;
       }(),
       {1, 0x14, 0x20},
       {3, 0x43, 0x01},
       captions::kCea608Present | captions::kCea708Present},
      {"GA94 whose cc_count runs past the end keeps what it found",
       Bytes{'G', 'A', '9', '4', 0x03, 0x43, 0xFF, 0xFC, 0x14, 0x2C, 0xFC, 0x20, 0x41, 0xFC, 0x42},
       {1, 0x14, 0x2C, 1, 0x20, 0x41},
       {},
       captions::kCea608Present},
      {"GA94 cut inside its header", Bytes{'G', 'A', '9', '4', 0x03}, {}, {}, 0},
      {"SEI style",
       seiStyle({{0xFC, 0x14, 0x2C}, {0xFE, 0x00, 0x00}, {0xF8, 1, 2}}),
       {1, 0x14, 0x2C},
       {2, 0x00, 0x00},
       captions::kCea608Present | captions::kCea708Present},
      {"SEI style without type code 3 at offset 5",
       Bytes{0x04, 0x08, 0xB5, 0x00, 0x2F, 0x04, 0x00, 0x41, 0xFF, 0xFC, 0x14, 0x2C},
       {},
       {},
       0},
      {"SEI style cut inside a triplet",
       Bytes{0x04, 0x08, 0xB5, 0x00, 0x2F, 0x03, 0x00, 0x42, 0xFF, 0xFC, 0x14, 0x2C, 0xFC, 0x20},
       {1, 0x14, 0x2C},
       {},
       captions::kCea608Present},
      {"item list",
       Bytes{0x02, 0x05, 0x00, 0x03, 0x09, 0x14, 0x2C, 0x03, 0x09, 0x20, 0x41},
       {1, 0x14, 0x2C, 1, 0x20, 0x41},
       {},
       captions::kCea608Present},
      {"item list stops at a start code",
       Bytes{0x03, 0x09, 0x14, 0x2C, 0x00, 0x00, 0x01, 0x03, 0x09, 0x20, 0x41},
       {1, 0x14, 0x2C},
       {},
       captions::kCea608Present},
      {"item list item that would pass the end",
       Bytes{0x03, 0x09, 0x14, 0x2C, 0x05, 0x09, 0x20},
       {1, 0x14, 0x2C},
       {},
       captions::kCea608Present},
      {"type 9 item too short for a pair", Bytes{0x02, 0x09, 0x14}, {}, {}, 0},
  };
  for (const Case& c : cases) {
    auto decoder = std::make_unique<CaptionDecoder>();
    ParseResult r;
    decoder->parse(c.data.data(), c.data.size(), 0, r);
    EXPECT_EQ(c.line21, triplets(r.line21, r.line21Bytes)) << c.name;
    EXPECT_EQ(c.dtvcc, triplets(r.dtvcc, r.dtvccBytes)) << c.name;
    EXPECT_EQ(c.found, r.found) << c.name;
  }
}

TEST(UserData, AGa94StructureWithCcCount3FillsTheQueuesAndReportsBothKinds) {
  auto decoder = std::make_unique<CaptionDecoder>();
  std::vector<int32_t> calls;
  decoder->registerAvailabilityCallback([&](int32_t player) { calls.push_back(player); }, 7);
  decoder->selectService(captions::kLine21, 1);
  const Bytes data = ga94({{0xFC, 0x14, 0x2C}, {0xFF, 0x02, 0x21}, {0xF9, 0x55, 0x66}});
  // Detection only: the flags and one call, nothing queued.
  decoder->detectUserData(data.data(), data.size());
  EXPECT_EQ(captions::kCea608Present | captions::kCea708Present, decoder->availability());
  EXPECT_EQ(std::vector<int32_t>{7}, calls);
  EXPECT_EQ(0u, decoder->dtvccInput().available());
  EXPECT_EQ(0u, decoder->line21Input().available());
  // Decoding: the DTVCC start is assembled (a packet of 3 bytes, the first one 0x21, which
  // the filter reads as a block header of service 1 with one byte), the line-21 pair is
  // translated (EDM: DLW of the displayed windows, none in mode 0).
  decoder->decodeUserData(data.data(), data.size());
  EXPECT_EQ(0u, decoder->dtvccInput().available());
  EXPECT_EQ(CaptionDecoder::AssemblerState::inPacket, decoder->assemblerState());
  EXPECT_EQ(CaptionDecoder::FilterState::skipping, decoder->filterState());
  EXPECT_EQ(1, decoder->filterService());
  EXPECT_EQ(0u, decoder->line21Input().available());
  EXPECT_EQ(2u, decoder->translated().totalWritten());
  EXPECT_EQ(std::vector<int32_t>{7}, calls);  // nothing changed
}

TEST(UserData, AvailabilityChangesCallOncePerBitAndAccumulateModeKeepsThem) {
  auto decoder = std::make_unique<CaptionDecoder>();
  std::vector<int32_t> calls;
  decoder->registerAvailabilityCallback([&](int32_t player) { calls.push_back(player); }, 3);
  const Bytes both = ga94({{0xFC, 0x14, 0x2C}, {0xFF, 0x02, 0x21}});
  const Bytes only608 = ga94({{0xFC, 0x14, 0x2C}});
  const Bytes none = {0x00};
  struct Step {
    const Bytes* data;
    bool accumulate;
    uint8_t flags;
    std::size_t calls;
  };
  const Step steps[] = {
      {&none, false, 0, 1},  // not yet known: the flags are set and the callback runs once
      {&both, false, captions::kCea608Present | captions::kCea708Present, 3},  // two bits
      {&only608, false, captions::kCea608Present, 4},
      {&none, false, 0, 5},  // a picture without captions clears the bits
      {&none, false, 0, 5},
      {&both, true, captions::kCea608Present | captions::kCea708Present, 7},
      {&none, true, captions::kCea608Present | captions::kCea708Present, 7},  // kept
  };
  for (const Step& s : steps) {
    decoder->setAccumulateMode(s.accumulate);
    decoder->detectUserData(s.data->data(), s.data->size());
    EXPECT_EQ(s.flags, decoder->availability()) << calls.size();
    EXPECT_EQ(s.calls, calls.size());
  }
  decoder->forgetAvailability();
  EXPECT_EQ(captions::kAvailabilityUnknown, decoder->availability());
  decoder->clearAvailabilityCallback();
  decoder->detectUserData(both.data(), both.size());
  EXPECT_EQ(7u, calls.size());  // no callback any more
  EXPECT_EQ(-1, decoder->callbackPlayer());
}

TEST(UserData, Scte20PairsGetTheirFieldFromThePictureFlags) {
  struct Row {
    uint8_t flags;  // structure in bits 0-1, 0x20 top field first, 0x10 repeat first field
    int count;
    std::vector<int> fields;
  };
  const uint8_t frame = 3, tff = captions::kTopFieldFirst, rff = captions::kRepeatFirstField;
  const std::vector<Row> rows = {
      {1, 2, {1, 1}},   // top field
      {2, 2, {2, 2}},   // bottom field
      {0, 2, {2, 2}},   // no picture information: every pair is field 2
      {frame, 1, {1}},  // one pair
      {static_cast<uint8_t>(frame | rff), 2, {1, 1}},
      {frame, 3, {2, 1, 1}},                                    // neither flag
      {static_cast<uint8_t>(frame | rff), 3, {2, 1, 2}},        // repeat first field only
      {static_cast<uint8_t>(frame | tff), 3, {1, 2, 2}},        // top field first only
      {static_cast<uint8_t>(frame | tff | rff), 3, {1, 2, 1}},  // both
      {static_cast<uint8_t>(frame | tff), 2, {1, 2}},
  };
  for (const Row& row : rows) {
    auto decoder = std::make_unique<CaptionDecoder>();
    decoder->setFormatMode(captions::kScte20Only);
    std::vector<Scte20Entry> entries;
    for (int i = 0; i < row.count; ++i)
      entries.push_back({1, 11, static_cast<uint8_t>(0x41 + i), static_cast<uint8_t>(0x61 + i)});
    const Bytes data = scte20(entries);
    ParseResult r;
    decoder->parse(data.data(), data.size(), row.flags, r);
    ASSERT_EQ(3u * row.count, r.line21Bytes) << int(row.flags);
    for (int i = 0; i < row.count; ++i) {
      EXPECT_EQ(row.fields[i], r.line21[3 * i]) << int(row.flags) << " entry " << i;
      EXPECT_EQ(0x41 + i, r.line21[3 * i + 1]);  // taken as read, without bit reversal
      EXPECT_EQ(0x61 + i, r.line21[3 * i + 2]);
    }
    EXPECT_EQ(captions::kCea608Present, r.found);
  }
}

TEST(UserData, Scte20EntriesNeedAFieldNumberAndLineOffset11AndStopAtTheEnd) {
  auto decoder = std::make_unique<CaptionDecoder>();
  decoder->setFormatMode(captions::kScte20Only);
  Bytes data = scte20({{0, 11, 1, 2}, {1, 10, 3, 4}, {2, 11, 5, 6}, {3, 11, 7, 8}});
  ParseResult r;
  decoder->parse(data.data(), data.size(), 1, r);
  EXPECT_EQ((Bytes{1, 5, 6, 1, 7, 8}), triplets(r.line21, r.line21Bytes));
  // The last entry cut: the parse ends with the entries before it.
  data.resize(data.size() - 3);
  decoder->parse(data.data(), data.size(), 1, r);
  EXPECT_EQ((Bytes{1, 5, 6}), triplets(r.line21, r.line21Bytes));
  // Without the one bit after the skipped seven: nothing.
  Bytes bad = scte20({{1, 11, 1, 2}});
  bad[1] &= 0xFE;
  decoder->parse(bad.data(), bad.size(), 1, r);
  EXPECT_EQ(0u, r.line21Bytes);
}

TEST(UserData, TheElementsPictureRecordMakesEveryScte20PairField2) {
  auto decoder = std::make_unique<CaptionDecoder>();
  decoder->setFormatMode(captions::kScte20Only);
  decoder->selectService(captions::kLine21, 3);  // CC3: field 2
  const Bytes data = scte20({{1, 11, 0x94, 0x2C}});
  decoder->decodeUserData(data.data(), data.size());
  EXPECT_EQ(captions::kCea608Present, decoder->availability());
  EXPECT_EQ(2u, decoder->translated().totalWritten());  // the field-2 EDM was translated
}

TEST(UserData, AutomaticModeTurnsToScte20AfterAbout170PicturesWithoutA53Pairs) {
  auto decoder = std::make_unique<CaptionDecoder>();
  const Bytes a53 = ga94({{0xFC, 0x14, 0x2C}});
  const Bytes scte = scte20({{1, 11, 0x14, 0x2C}});
  ParseResult r;
  // Both present: A/53 is read and the SCTE 20 pairs are not.
  for (int i = 0; i < 50; ++i) {
    decoder->parse(a53.data(), a53.size(), 0, r);
    EXPECT_EQ(3u, r.line21Bytes);
    decoder->parse(scte.data(), scte.size(), 0, r);
    EXPECT_EQ(0u, r.line21Bytes);
  }
  EXPECT_TRUE(decoder->a53Selected());
  // Only SCTE 20 from now on: A/53's vote falls by one a picture and counts as frequent above 79.
  int pictures = 0;
  do {
    decoder->parse(scte.data(), scte.size(), 0, r);
    ++pictures;
  } while (r.line21Bytes == 0 && pictures < 1000);
  EXPECT_EQ(170, pictures);  // from 249, where the alternating pictures left it
  EXPECT_FALSE(decoder->a53Selected());
  EXPECT_EQ(79, decoder->vote(captions::kVoteA53Line21));
  // A full flush puts every vote back to 250, and A/53 is read again.
  decoder->fullFlush();
  EXPECT_TRUE(decoder->a53Selected());
  EXPECT_EQ(250, decoder->vote(captions::kVoteScte20));
}

TEST(UserData, FormatModesFixTheLine21Carriage) {
  auto decoder = std::make_unique<CaptionDecoder>();
  const Bytes a53 = ga94({{0xFC, 0x14, 0x2C}});
  const Bytes scte = scte20({{1, 11, 0x14, 0x2C}});
  ParseResult r;
  decoder->setFormatMode(captions::kScte20Only);
  decoder->parse(a53.data(), a53.size(), 0, r);
  EXPECT_EQ(0u, r.line21Bytes);
  decoder->parse(scte.data(), scte.size(), 0, r);
  EXPECT_EQ(3u, r.line21Bytes);
  decoder->setFormatMode(captions::kA53Only);
  decoder->parse(scte.data(), scte.size(), 0, r);
  EXPECT_EQ(0u, r.line21Bytes);
  decoder->parse(a53.data(), a53.size(), 0, r);
  EXPECT_EQ(3u, r.line21Bytes);
}

TEST(UserData, VotesFallEachPictureAndRiseByThreeForTheirCarriage) {
  auto decoder = std::make_unique<CaptionDecoder>();
  const Bytes items = {0x03, 0x09, 0x14, 0x2C};
  const Bytes nothing = {0x02, 0x07, 0x00};
  ParseResult r;
  for (int i = 0; i < 10; ++i) decoder->parse(nothing.data(), nothing.size(), 0, r);
  EXPECT_EQ(240, decoder->vote(captions::kVoteItems));
  EXPECT_EQ(250, decoder->vote(captions::kVoteNone));  // at most 250
  decoder->parse(items.data(), items.size(), 0, r);
  EXPECT_EQ(242, decoder->vote(captions::kVoteItems));
  EXPECT_EQ(249, decoder->vote(captions::kVoteNone));
  EXPECT_EQ(239, decoder->vote(captions::kVoteScte20));
}

TEST(UserData, TheWorkingCopyTakesTheRealSizeUpToItsLimit) {
  // 65537 bytes read as a 16-bit count would be one byte: the structure at the start is found.
  Bytes big = ga94({{0xFC, 0x14, 0x2C}});
  big.resize(65537, 0);
  auto decoder = std::make_unique<CaptionDecoder>();
  decoder->decodeUserData(big.data(), big.size());
  EXPECT_EQ(captions::kCea608Present, decoder->availability());
  // The data command copies at most 256 bytes, the detection path 1280: a structure at
  // byte 300 is seen by the second only. The buffer starts with "GA94" of another type, so
  // the parser searches the whole copy.
  Bytes late = {'G', 'A', '9', '4', 0x02};
  late.resize(300, 0);
  const Bytes tail = ga94({{0xFF, 0x02, 0x21}});
  late.insert(late.end(), tail.begin(), tail.end());
  auto other = std::make_unique<CaptionDecoder>();
  other->command(captions::kCommandData, late.data(), late.size());
  EXPECT_EQ(0, other->availability());
  other->detectUserData(late.data(), late.size());
  EXPECT_EQ(captions::kCea708Present, other->availability());
}

TEST(UserData, TheCommandEntryResetsConfiguresAndDecodes) {
  auto decoder = std::make_unique<CaptionDecoder>();
  const uint8_t cc3[5] = {3, 1, 0, 0, 0};
  EXPECT_EQ(0, decoder->command(captions::kCommandConfigure, cc3, 5));
  EXPECT_EQ(2, decoder->field());
  EXPECT_EQ(1, decoder->dataChannel());
  const uint8_t keep[5] = {5, 3, 0, 0, 0};
  decoder->command(captions::kCommandConfigure, keep, 5);
  EXPECT_EQ(3u, decoder->selectedNumber());
  const uint8_t digital[5] = {2, 0, 0, 0, 0};
  decoder->command(captions::kCommandConfigure, digital, 5);
  EXPECT_EQ(captions::kCea708, decoder->kind());
  EXPECT_EQ(2, decoder->serviceNumber());
  EXPECT_EQ(1, decoder->command(captions::kCommandConfigure, digital, 4));  // too short
  EXPECT_EQ(0, decoder->command(captions::kCommandQuery, digital, 1));
  EXPECT_EQ(0, decoder->command(captions::kCommandReset, nullptr, 0));  // length 0: nothing
  const Bytes data = ga94({{0xFF, 0x02, 0x21}});
  decoder->command(captions::kCommandData, data.data(), data.size());
  EXPECT_EQ(CaptionDecoder::AssemblerState::inPacket, decoder->assemblerState());
  decoder->command(captions::kCommandReset, data.data(), 1);
  EXPECT_EQ(CaptionDecoder::AssemblerState::waiting, decoder->assemblerState());
}

// DTVCC triplets straight into the assembler.
void putTriplets(CaptionDecoder& d, const Bytes& t) {
  ASSERT_TRUE(d.dtvccInput().write(t.data(), t.size()));
  d.dtvccInput().commitWrite();
}

Bytes drain(captions::ByteQueue& q) {
  Bytes out;
  uint8_t b;
  while (q.readByte(&b)) out.push_back(b);
  q.commitRead();
  return out;
}

TEST(Assembler, SequenceNumbersThatWrapDoNotFlushButABackwardStepDoes) {
  auto packet = [](int sequence, uint8_t a, uint8_t b, uint8_t c) {
    // packet_size_code 2: three bytes after the header.
    return Bytes{3, static_cast<uint8_t>(sequence << 6 | 2), a, 2, b, c};
  };
  auto d = std::make_unique<CaptionDecoder>();
  d->selectService(captions::kCea708, 1);
  Bytes wrap;
  for (int s : {1, 2, 0, 1}) {
    Bytes p = packet(s, static_cast<uint8_t>(s), 0x10, 0x20);
    wrap.insert(wrap.end(), p.begin(), p.end());
  }
  putTriplets(*d, wrap);
  ASSERT_TRUE(d->assemble());
  EXPECT_EQ((Bytes{1, 0x10, 0x20, 2, 0x10, 0x20, 0, 0x10, 0x20, 1, 0x10, 0x20}),
            drain(d->packets()));

  auto e = std::make_unique<CaptionDecoder>();
  e->selectService(captions::kCea708, 1);
  Bytes back = packet(3, 0xA1, 0xA2, 0xA3);
  Bytes next = packet(1, 0xB1, 0xB2, 0xB3);
  back.insert(back.end(), next.begin(), next.end());
  putTriplets(*e, back);
  ASSERT_TRUE(e->assemble());
  EXPECT_EQ((Bytes{0xB1, 0xB2, 0xB3}), drain(e->packets()));  // 3 then 1: a partial flush

  // For line-21 kinds the break is not reset.
  auto f = std::make_unique<CaptionDecoder>();
  putTriplets(*f, back);
  ASSERT_TRUE(f->assemble());
  EXPECT_EQ(6u, drain(f->packets()).size());
}

TEST(Assembler, PacketSizeCode0Holds127BytesAndOtherTripletsWaitForAStart) {
  auto d = std::make_unique<CaptionDecoder>();
  Bytes t = {2, 0xEE, 0xEE, 3, 0x00, 0x01};  // the first pair comes before any start
  for (int i = 0; i < 63; ++i)
    t.insert(t.end(), {2, static_cast<uint8_t>(2 + 2 * i), static_cast<uint8_t>(3 + 2 * i)});
  t.insert(t.end(), {2, 0xFF, 0xFF});  // after the packet: dropped
  putTriplets(*d, t);
  ASSERT_TRUE(d->assemble());
  const Bytes packet = drain(d->packets());
  ASSERT_EQ(127u, packet.size());
  for (int i = 0; i < 127; ++i) EXPECT_EQ(i + 1, packet[i]);
  EXPECT_EQ(CaptionDecoder::AssemblerState::waiting, d->assemblerState());
}

TEST(Assembler, APacketLongerThanThePacketQueuesRoomStopsItUntilAFullFlush) {
  auto d = std::make_unique<CaptionDecoder>();
  const Bytes filler(3000, 0x55);
  ASSERT_TRUE(d->packets().write(filler.data(), filler.size()));
  d->packets().commitWrite();
  putTriplets(*d, Bytes{3, 0x00, 0x01, 2, 0x02, 0x03, 2, 0x04, 0x05});
  ASSERT_TRUE(d->assemble());
  EXPECT_EQ(CaptionDecoder::AssemblerState::stopped, d->assemblerState());
  EXPECT_EQ(6u, d->dtvccInput().available());  // one triplet per call
  d->assemble();
  EXPECT_EQ(3u, d->dtvccInput().available());
  d->fullFlush();
  EXPECT_EQ(CaptionDecoder::AssemblerState::waiting, d->assemblerState());
}

TEST(ServiceFilter, CopiesTheSelectedServiceAndReadsExtendedHeaders) {
  struct Row {
    const char* name;
    uint32_t service;
    Bytes packets;
    Bytes copied;
  };
  const std::vector<Row> rows = {
      {"extended header 0xE2 0x08: service 8, a block of 2",
       8,
       {0xE2, 0x08, 0xAA, 0xBB, 0x21, 0xCC},
       {0xAA, 0xBB}},
      {"the same for service 1", 1, {0xE2, 0x08, 0xAA, 0xBB, 0x21, 0xCC}, {0xCC}},
      {"null blocks and padding stepped over",
       1,
       {0x00, 0x00, 0x22, 0x41, 0x42, 0x00},
       {0x41, 0x42}},
      {"service 2 skipped", 1, {0x43, 0x01, 0x02, 0x03, 0x21, 0x44}, {0x44}},
      {"extended header of service 0", 1, {0xE3, 0x00, 0x21, 0x45}, {0x45}},
  };
  for (const Row& row : rows) {
    auto d = std::make_unique<CaptionDecoder>();
    d->selectService(captions::kCea708, row.service);
    ASSERT_TRUE(d->packets().write(row.packets.data(), row.packets.size()));
    d->packets().commitWrite();
    ASSERT_TRUE(d->filter());
    EXPECT_EQ(row.copied, drain(d->service())) << row.name;
  }
  auto d = std::make_unique<CaptionDecoder>();
  d->selectService(captions::kCea708, 8);
  const Bytes header = {0xE2, 0x08};
  d->packets().write(header.data(), 2);
  d->packets().commitWrite();
  d->filter();
  EXPECT_EQ(8, d->filterService());
  EXPECT_EQ(2, d->filterBlockSize());
  EXPECT_EQ(CaptionDecoder::FilterState::copying, d->filterState());
}

TEST(ServiceSelection, Cc1ToCc4PickTheirFieldAndDataChannel) {
  struct Row {
    uint32_t number;
    int field, channel;
  };
  const Row rows[] = {{1, 1, 1}, {2, 1, 2}, {3, 2, 1}, {4, 2, 2}};
  for (const Row& row : rows) {
    auto d = std::make_unique<CaptionDecoder>();
    d->selectService(captions::kLine21, row.number);
    EXPECT_EQ(row.field, d->field()) << row.number;
    EXPECT_EQ(row.channel, d->dataChannel()) << row.number;
    EXPECT_EQ(row.field, d->translator().field());
    EXPECT_EQ(row.channel - 1, d->translator().dataChannel());
    EXPECT_EQ(0, d->serviceNumber());  // no CEA-708 service is copied
  }
  auto d = std::make_unique<CaptionDecoder>();
  d->selectService(captions::kLine21, 4);
  d->selectService(captions::kLine21, 5);  // no valid field: the selection stays
  EXPECT_EQ(2, d->field());
  EXPECT_EQ(2, d->dataChannel());
  d->selectService(captions::kCea708, 0);  // 0 changes nothing
  EXPECT_EQ(captions::kLine21, d->kind());
  d->selectService(captions::kLine21Channel, 1, 0, 6, 0);
  EXPECT_EQ(1, d->dataChannel());
  EXPECT_EQ(2, d->field());  // the translator is not reset
  EXPECT_EQ(6, d->serviceNumber());
}

}  // namespace
