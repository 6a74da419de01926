// The PSI locator, the PMT's track descriptors and the in-place rewrite of private stream
// types: offsets over pieces, PAT rules, the stream-type table, ES descriptors, the CRC
// against an independent bitwise one, and malformed sections read and rewritten strictly
// inside their 188-byte packet (guarded buffers: ASan sees a read outside, the guards a write).

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TsBuilder.h"
#include "codectest/GuardedBuffer.h"
#include "pipeline/ts/PsiLocator.h"
#include "pipeline/ts/TrackDescriptor.h"
#include "pipeline/ts/TsProbe.h"

namespace {

using namespace orbel::abr;
using tsp_test::Bytes;

// CRC-32/MPEG-2 bit by bit, straight from the polynomial: the oracle of the table-driven one.
uint32_t bitwiseCrc(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool in = ((data[i] >> bit) & 1) != 0;
      const bool top = (crc & 0x80000000u) != 0;
      crc <<= 1;
      if (in != top) crc ^= 0x04C11DB7u;
    }
  }
  return crc;
}

Bytes pmtPacket(const std::vector<tsp_test::Stream>& streams, uint16_t pid = 0x1000) {
  return tsp_test::packet(pid, true, tsp_test::pmt(1, 0x100, streams), 0);
}

std::string code(const char (&c)[4]) { return std::string(c, strnlen(c, 4)); }

TEST(PsiLocator, PatAndPmtOffsetsInOneScanAndInPieces) {
  Bytes ts = tsp_test::packet(0, true, tsp_test::pat({{1, 0x1000}}), 0);
  const Bytes pmt = pmtPacket({{0x1B, 0x100, {}}});
  ts.insert(ts.end(), pmt.begin(), pmt.end());
  PsiLocator whole;
  EXPECT_EQ(whole.scan(ts.data(), uint32_t(ts.size())), ts.data() + 376);
  EXPECT_EQ(whole.patOffset(), 0);
  EXPECT_EQ(whole.pmtOffset(), 188);
  EXPECT_EQ(whole.pmtPid(), 0x1000);
  EXPECT_TRUE(whole.hasPmt());
  PsiLocator halves;
  halves.scan(ts.data(), 188);
  EXPECT_FALSE(halves.hasPmt());
  halves.scan(ts.data() + 188, 188);
  EXPECT_EQ(halves.patOffset(), 0);
  EXPECT_EQ(halves.pmtOffset(), 188);
  // Once found, nothing is examined, but the bytes still count.
  EXPECT_EQ(halves.scan(ts.data(), 376), ts.data());
  EXPECT_EQ(halves.scannedBytes(), 752);
}

TEST(PsiLocator, PatProgrammeRules) {
  struct Row {
    std::vector<tsp_test::Program> programs;
    uint16_t pmtPid;
  };
  for (const Row& row : {Row{{{0, 0x10}, {1, 0x1000}}, 0x1000}, Row{{{1, 0x1000}, {2, 0x1001}}, 0},
                         Row{{{0, 0x10}}, 0}, Row{{{5, 0x0ABC}}, 0x0ABC}}) {
    Bytes ts = tsp_test::packet(0, true, tsp_test::pat(row.programs), 0);
    const Bytes pmt = pmtPacket({{0x1B, 0x100, {}}}, 0x1000);
    ts.insert(ts.end(), pmt.begin(), pmt.end());
    PsiLocator locator;
    locator.scan(ts.data(), uint32_t(ts.size()));
    EXPECT_EQ(locator.pmtPid(), row.pmtPid);
    EXPECT_EQ(locator.hasPmt(), row.pmtPid == 0x1000);
    EXPECT_EQ(locator.patOffset(), 0);
  }
  // A packet without sync ends the scan; partial packets are not examined.
  Bytes unsynced(376, 0);
  PsiLocator l;
  EXPECT_EQ(l.scan(unsynced.data(), 376), unsynced.data());
  EXPECT_EQ(l.scan(unsynced.data(), 187), unsynced.data());
  EXPECT_EQ(l.patOffset(), -1);
}

TEST(PmtStreams, TheStreamTypeTableAndDescriptors) {
  const Bytes eng = tsp_test::descriptor(0x0A, {'e', 'n', 'g', 0});
  const Bytes fra = tsp_test::descriptor(0x0A, {'f', 'r', 'a', 0});
  const Bytes ac3 = tsp_test::descriptor(0x6A, {0x00});
  const Bytes eac3 = tsp_test::descriptor(0x7A, {0x00});
  Bytes twoLanguages = eng;
  twoLanguages.insert(twoLanguages.end(), fra.begin(), fra.end());
  const Bytes packet = pmtPacket({{0x1B, 0x100, {}},
                                  {0x0F, 0x101, eng},
                                  {0x06, 0x102, ac3},
                                  {0x06, 0x103, {}},
                                  {0x02, 0x104, {}},
                                  {0x05, 0x105, {}},
                                  {0x15, 0x106, {}},
                                  {0x24, 0x107, {}},
                                  {0x03, 0x108, twoLanguages},
                                  {0x06, 0x109, eac3},
                                  {0x01, 0x10A, {}},
                                  {0xDB, 0x10B, {}},
                                  {0xC2, 0x10C, {}}});
  std::vector<TrackDescriptor> list(3);
  TsProbe(packet.data()).readPmtStreams(list);
  struct Row {
    uint16_t pid;
    int32_t kind;
    const char* tag;
    int32_t format;
    const char* language;
  };
  const std::vector<Row> expected = {{0x100, 1, "AVC1", 0, ""},  {0x101, 0, "", 0x2000, "eng"},
                                     {0x102, 0, "", 0x2000, ""}, {0x104, 1, "H264", 0, ""},
                                     {0x107, 1, "HEVC", 0, ""},  {0x108, 0, "", 0x80, "fra"},
                                     {0x109, 0, "", 0x2000, ""}, {0x10A, 1, "MPG1", 0, ""},
                                     {0x10B, 1, "H264", 0, ""},  {0x10C, 0, "", 0x2000, ""}};
  ASSERT_EQ(list.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(list[i].id, expected[i].pid) << i;
    EXPECT_EQ(list[i].kind, expected[i].kind) << i;
    EXPECT_EQ(code(list[i].codecTag), expected[i].tag) << i;
    EXPECT_EQ(list[i].audioFormat, expected[i].format) << i;
    EXPECT_EQ(code(list[i].languageCode), expected[i].language) << i;
    EXPECT_EQ(list[i].nameText, nullptr);
    EXPECT_EQ(list[i].selected, 0);
  }
}

TEST(PmtStreams, APmtOfTheTwoPrivateTypesIsNormalisedWithTheBitwiseCrc) {
  for (const std::vector<tsp_test::Stream>& streams :
       {std::vector<tsp_test::Stream>{{0xC2, 0x101, {}}},
        std::vector<tsp_test::Stream>{{0xDB, 0x100, {}},
                                      {0xC2, 0x101, tsp_test::descriptor(0x0A, {'d', 'e', 'u', 0})},
                                      {0xC1, 0x102, {}},
                                      {0xCF, 0x103, {}}}}) {
    kernelcheck::GuardedBuffer packet(188);
    const Bytes p = pmtPacket(streams);
    std::memcpy(packet.data(), p.data(), 188);
    ASSERT_TRUE(TsProbe(packet.data()).normalizePmtStreamTypes());
    EXPECT_TRUE(packet.guardsIntact());
    const uint8_t* s = packet.data() + 5;
    const size_t sectionBytes = 3 + ((s[1] & 0x0F) << 8 | s[2]);
    const uint32_t crc = bitwiseCrc(s, sectionBytes - 4);
    const uint8_t* c = s + sectionBytes - 4;
    EXPECT_EQ(uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | c[3], crc);
    EXPECT_EQ(bitwiseCrc(s, sectionBytes), 0u);  // a section with its CRC leaves a remainder of 0
    EXPECT_EQ(s[12], streams.size() == 1 ? 0x87 : 0x1B);
    std::vector<TrackDescriptor> list;
    TsProbe(packet.data()).readPmtStreams(list);
    EXPECT_EQ(list.size(), streams.size());
  }
  // Nothing to replace: the packet stays byte for byte.
  const Bytes plain = pmtPacket({{0x1B, 0x100, {}}, {0x0F, 0x101, {}}, {0x81, 0x102, {}}});
  Bytes copy = plain;
  EXPECT_FALSE(TsProbe(copy.data()).normalizePmtStreamTypes());
  EXPECT_EQ(copy, plain);
  // A probe over read-only bytes never writes.
  const Bytes& constant = pmtPacket({{0xC2, 0x101, {}}});
  Bytes before = constant;
  EXPECT_FALSE(TsProbe(constant.data()).normalizePmtStreamTypes());
  EXPECT_EQ(constant, before);
}

TEST(PmtStreams, TheSharedCrcEqualsTheBitwiseOneAndStopsAtTheEndPointer) {
  Bytes data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + 7);
  for (size_t n : {size_t(0), size_t(1), size_t(4), size_t(187), size_t(300)}) {
    EXPECT_EQ(TsProbe::sectionCrc32(data.data(), uint32_t(n), nullptr, 0xFFFFFFFFu),
              bitwiseCrc(data.data(), n));
    EXPECT_EQ(TsProbe::sectionCrc32(data.data(), 300, data.data() + n, 0xFFFFFFFFu),
              bitwiseCrc(data.data(), n));
  }
  // Continuing from a start value is one CRC over the joined bytes.
  const uint32_t first = TsProbe::sectionCrc32(data.data(), 100, nullptr, 0xFFFFFFFFu);
  EXPECT_EQ(TsProbe::sectionCrc32(data.data() + 100, 200, nullptr, first),
            bitwiseCrc(data.data(), 300));
}

// The faults of the unbounded walk: every malformed section is read within its packet (the
// guarded buffer reports a read outside), listed only as far as its entries are whole, and
// never rewritten (the guards and the bytes stay).
TEST(PmtStreams, MalformedSectionsStayInsideThePacket) {
  struct Row {
    const char* what;
    Bytes packet;
    size_t listed;
  };
  std::vector<Row> rows;
  {
    // section_length far beyond the packet; entries fill the packet to its last byte.
    std::vector<tsp_test::Stream> many;
    for (uint16_t i = 0; i < 40; ++i) many.push_back({0xC2, uint16_t(0x100 + i), {}});
    Bytes p = tsp_test::packet(0x1000, true, tsp_test::pmt(1, 0x100, many), 0);
    rows.push_back({"section past the packet", p, (188 - 5 - 12) / 5});
  }
  {
    // An ES_info_length that runs past the loop's end.
    Bytes p = pmtPacket({{0xC2, 0x101, {}}, {0xDB, 0x102, {}}});
    p[5 + 12 + 5 + 4] = 0xFF;  // the second entry's ES_info_length: 255
    rows.push_back({"entry overruns", p, 1});
  }
  {
    // A loop whose entries do not add up: the count would pass 0 in 16 bits.
    Bytes p = pmtPacket({{0xC2, 0x101, tsp_test::descriptor(0x0A, {'e', 'n', 'g', 0})}});
    p[5 + 2] = uint8_t(p[5 + 2] - 2);  // section_length two short: the entry overruns the loop
    rows.push_back({"entries do not add up", p, 0});
  }
  {
    // A language descriptor with a one-byte body: no language from the bytes after it.
    Bytes section = tsp_test::pmt(1, 0x100, {{0x0F, 0x101, tsp_test::descriptor(0x0A, {'x'})}});
    Bytes p = tsp_test::packet(0x1000, true, section, 0);
    rows.push_back({"one-byte language descriptor", p, 1});
  }
  {
    // program_info_length past the packet.
    Bytes p = pmtPacket({{0xC2, 0x101, {}}});
    p[5 + 1] = 0xBF;  // section_length 4095
    p[5 + 2] = 0xFF;
    p[5 + 10] = 0xF3;  // program_info_length 768
    p[5 + 11] = 0x00;
    rows.push_back({"programme info past the packet", p, 0});
  }
  {
    // A loop that ends exactly at the packet's end, its CRC beyond it: 12 header bytes, one
    // entry of 5 + 166 bytes, so the section (187 bytes) loses its CRC to the packet's end.
    Bytes p = pmtPacket({{0xC2, 0x101, tsp_test::descriptor(0x80, Bytes(164, 0x55))}});
    rows.push_back({"CRC beyond the packet", p, 1});
  }
  for (Row& row : rows) {
    kernelcheck::GuardedBuffer packet(188);
    std::memcpy(packet.data(), row.packet.data(), 188);
    std::vector<TrackDescriptor> list;
    TsProbe(static_cast<const uint8_t*>(packet.data())).readPmtStreams(list);
    EXPECT_EQ(list.size(), row.listed) << row.what;
    for (const TrackDescriptor& d : list) {
      EXPECT_TRUE(d.languageCode[0] == 0 || d.languageCode[3] == 0) << row.what;
      EXPECT_EQ(code(d.languageCode), "") << row.what;
    }
    const Bytes before = packet.bytes();
    EXPECT_FALSE(TsProbe(packet.data()).normalizePmtStreamTypes()) << row.what;
    EXPECT_EQ(packet.bytes(), before) << row.what;
    EXPECT_TRUE(packet.guardsIntact()) << row.what;
  }
}

TEST(TrackDescriptors, FromManifestTrackRecords) {
  std::vector<ManifestTrackRecord> tracks(3);
  tracks[0] = {0, true, 7, 70, "English", "aud", "eng", "a/eng.m3u8"};
  tracks[1] = {2, false, 8, 80, "Deutsch", "subs", "deu-DE", "s/deu.m3u8"};
  tracks[2] = {1, false, 9, 90, "", "", "", ""};
  const std::vector<TrackDescriptor> list = makeTrackDescriptors(tracks);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].selected, 1);
  EXPECT_EQ(list[0].id, 7);
  EXPECT_EQ(list[0].kind, 0);
  EXPECT_EQ(code(list[0].languageCode), "eng");
  EXPECT_EQ(list[0].trackValue, 70);
  EXPECT_STREQ(list[0].nameText, "English");
  EXPECT_STREQ(list[0].groupText, "aud");
  EXPECT_STREQ(list[0].languageText, "eng");
  EXPECT_STREQ(list[0].uriText, "a/eng.m3u8");
  EXPECT_EQ(list[1].selected, 0);
  EXPECT_EQ(code(list[1].languageCode), "");  // longer than three characters
  EXPECT_STREQ(list[1].languageText, "deu-DE");
  EXPECT_EQ(list[2].kind, 1);
  EXPECT_EQ(list[2].codecTag[0], 0);
}

}  // namespace
