#include "tsp/PsiParser.h"

#include <gtest/gtest.h>

#include "Fixtures.h"
#include "TsBuilder.h"
#include "tsp/TsPacket.h"

namespace {

using namespace orbel::psiParser;
using namespace tsp_test;

const Bytes kId3Metadata =
    descriptor(0x26, {0xFF, 0xFF, 'I', 'D', '3', ' ', 0xFF, 'I', 'D', '3', ' ', 0x00, 0x0F});

PsiParser parserWithPat(uint16_t pmtPid = 0x1000) {
  PsiParser parser;
  feedPackets(parser, packetize(0, pat({{1, pmtPid}})));
  return parser;
}

TEST(PsiParser, KeepsTheProgramWhateverTheOrderOfTheNetworkEntry) {
  for (bool networkFirst : {true, false}) {
    const std::vector<Program> programs = networkFirst
                                              ? std::vector<Program>{{0, 0x10}, {1, 0x1000}}
                                              : std::vector<Program>{{1, 0x1000}, {0, 0x10}};
    PsiParser parser;
    feedPackets(parser, packetize(0, pat(programs)));
    EXPECT_TRUE(parser.patParsed());
    EXPECT_EQ(parser.pmtPid(), 0x1000);
    EXPECT_EQ(parser.programNumber(), 1);
    EXPECT_EQ(parser.networkPid(), 0x10);
  }
}

TEST(PsiParser, CountsWholePatEntriesOnlyAndNeverReadsTheCrcAsOne) {
  // Two bytes after the entry: ceil((length - 12) / 4) would take them and the first two CRC
  // bytes as a program 5 entry.
  PsiParser parser;
  feedPackets(parser, packetize(0, pat({{1, 0x100}}, {0x00, 0x05})));
  EXPECT_EQ(parser.pmtPid(), 0x100);
  EXPECT_EQ(parser.programNumber(), 1);
}

TEST(PsiParser, APmtSplitOverTwoPacketsIsTakenWithTheSecond) {
  PsiParser parser = parserWithPat();
  Bytes longDescriptors;
  for (int i = 0; i < 30; ++i) {
    const Bytes d = descriptor(0x05, {'T', 'E', 'S', 'T', uint8_t(i)});
    longDescriptors.insert(longDescriptors.end(), d.begin(), d.end());
  }
  const auto packets =
      packetize(0x1000, pmt(1, 0x100, {{0x1B, 0x100, longDescriptors}, {0x0F, 0x101, {}}}));
  ASSERT_EQ(packets.size(), 2u);
  parser.feed(packets[0].data(), 188);
  EXPECT_FALSE(parser.firstProgramPmt());
  parser.feed(packets[1].data(), 188);
  const Pmt pmt = parser.firstProgramPmt();
  ASSERT_TRUE(pmt);
  EXPECT_EQ(pmt.firstVideoStream().elementaryPid(), 0x100);
  EXPECT_EQ(pmt.firstVideoStream().descriptors().size(), 30u);
  ASSERT_EQ(pmt.audioStreams().size(), 1u);
  EXPECT_EQ(pmt.pcrPid(), 0x100);
  EXPECT_EQ(pmt.programNumber(), 1);
  EXPECT_EQ(pmt.pid(), 0x1000);
}

TEST(PsiParser, APmtOfAnotherProgramIsParsedAndDropped) {
  PsiParser parser = parserWithPat();
  feedPackets(parser, packetize(0x1000, pmt(7, 0x100, {{0x1B, 0x100, {}}})));
  EXPECT_FALSE(parser.firstProgramPmt());
}

TEST(PsiParser, PrivateDataWithAnAc3DescriptorIsAc3Audio) {
  PsiParser parser = parserWithPat();
  feedPackets(parser, packetize(0x1000, pmt(1, 0x100,
                                            {{0x06, 0x101, descriptor(0x6A, {0x00})},
                                             {0x06, 0x102, descriptor(0x59, {})}})));
  const auto streams = parser.firstProgramPmt().streams();
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].streamType(), 0x81);
  EXPECT_EQ(streams[0].category(), StreamCategory::Audio);
  EXPECT_EQ(streams[1].streamType(), 0x06);
  EXPECT_EQ(streams[1].category(), StreamCategory::Other);
  EXPECT_EQ(parser.firstProgramPmt().audioStreams().size(), 1u);
}

TEST(PsiParser, TimedMetadataPid) {
  struct Case {
    Bytes descriptors;
    int32_t metadataPid;
  } cases[] = {
      {kId3Metadata, 0x102},
      // A descriptor after the metadata descriptor does not hide it.
      {[] {
         Bytes d = kId3Metadata;
         const Bytes other = descriptor(0x0A, {'e', 'n', 'g', 0});
         d.insert(d.end(), other.begin(), other.end());
         return d;
       }(),
       0x102},
      {descriptor(0x26, {0xFF, 0xFF, 'X', 'M', 'L'}), 65535},  // another metadata format
      {{}, 65535},
  };
  for (const auto& c : cases) {
    PsiParser parser = parserWithPat();
    feedPackets(parser, packetize(0x1000, pmt(1, 0x100,
                                              {{0x1B, 0x100, {}}, {0x15, 0x102, c.descriptors}})));
    ASSERT_TRUE(parser.firstProgramPmt());
    EXPECT_EQ(parser.firstProgramPmt().metadataPid(), c.metadataPid);
  }
  EXPECT_EQ(Pmt().metadataPid(), -1);
  EXPECT_EQ(Pmt().pcrPid(), -1);
}

TEST(PsiParser, LanguageIsTheIso639CodeWhateverTheAudioType) {
  struct Case {
    Bytes descriptors;
    const char* language;
  } cases[] = {
      {descriptor(0x0A, {'e', 'n', 'g', 0x00}), "eng"},
      {descriptor(0x0A, {'f', 'r', 'a', 0x03}), "fra"},  // visual impaired commentary
      {descriptor(0x0A, {'d', 'e', 'u', 0x01, 'e', 'n', 'g', 0x00}), "deu"},
      {descriptor(0x59, {'x'}), "---"},
      {{}, "---"},
  };
  for (const auto& c : cases) {
    PsiParser parser = parserWithPat();
    feedPackets(parser, packetize(0x1000, pmt(1, 0x100, {{0x0F, 0x101, c.descriptors}})));
    ASSERT_EQ(parser.firstProgramPmt().audioStreams().size(), 1u);
    EXPECT_EQ(parser.firstProgramPmt().audioStreams()[0].language(), c.language);
  }
}

TEST(PsiParser, CaptionDescriptorsGoToTheirOwnParsersListener) {
  std::vector<DescriptorRef> seenA, seenB;
  PsiParser a([&](const DescriptorRef& d) { seenA.push_back(d); });
  PsiParser b([&](const DescriptorRef& d) { seenB.push_back(d); });
  const Bytes caption = descriptor(0x86, {0xE1, 'e', 'n', 'g', 0xC1, 0x3F, 0xFF});
  for (PsiParser* p : {&a, &b}) feedPackets(*p, packetize(0, pat({{1, 0x1000}})));
  const auto packets = packetize(0x1000, pmt(1, 0x100, {{0x1B, 0x100, caption}}));
  feedPackets(a, packets);
  feedPackets(a, packets);  // a repetition announces it again
  ASSERT_EQ(seenA.size(), 2u);
  EXPECT_TRUE(seenB.empty());
  uint8_t byte = 0;
  EXPECT_TRUE(seenA[0]->byteAt(1, &byte));
  EXPECT_EQ(byte, 'e');
  EXPECT_FALSE(seenA[0]->byteAt(7, &byte));
  EXPECT_FALSE(seenA[0]->byteAt(0, nullptr));
  EXPECT_EQ(seenA[0]->length(), 9);
  EXPECT_EQ(a.firstProgramPmt().captionServiceDescriptor()->tag(), 0x86);
}

TEST(PsiParser, AWrongCrcByteIsADataErrorAndTheEarlierPatStays) {
  PsiParser parser = parserWithPat(0x1000);
  Bytes bad = pat({{1, 0x2000}});
  bad[bad.size() - 1] ^= 0x01;
  EXPECT_THROW(feedPackets(parser, packetize(0, bad)), DataError);
  EXPECT_EQ(parser.pmtPid(), 0x1000);

  Bytes badPmt = pmt(1, 0x100, {{0x1B, 0x100, {}}});
  badPmt[10] ^= 0x40;
  EXPECT_THROW(feedPackets(parser, packetize(0x1000, badPmt)), PsiParserException);
  EXPECT_FALSE(parser.firstProgramPmt());
}

TEST(PsiParser, PointerFieldMustLeaveRoomForTheSection) {
  const Bytes s = pat({{1, 0x1000}});
  // Payload: pointer_field, then 183 bytes; the section begins pointer_field bytes in.
  auto withPointer = [&](int pointer) {
    Bytes payload(pointer, 0xFF);
    payload.insert(payload.end(), s.begin(), s.end());
    payload.resize(183, 0xFF);
    return packet(0, true, payload, pointer);
  };
  PsiParser parser;
  const Bytes full = withPointer(183);
  EXPECT_THROW(parser.feed(full.data(), 188), DataError);
  // One byte of section in this packet: the rest follows in the next one.
  const Bytes oneByte = withPointer(182);
  EXPECT_NO_THROW(parser.feed(oneByte.data(), 188));
  EXPECT_FALSE(parser.patParsed());
  const Bytes rest = packet(0, false, Bytes(s.begin() + 1, s.end()));
  parser.feed(rest.data(), 188);
  EXPECT_TRUE(parser.patParsed());
  EXPECT_EQ(parser.pmtPid(), 0x1000);
}

TEST(PsiParser, TheEndOfASectionInFrontOfTheNextStartIsKept) {
  std::vector<DescriptorRef> captions;
  PsiParser parser([&](const DescriptorRef& d) { captions.push_back(d); });
  feedPackets(parser, packetize(0, pat({{1, 0x1000}})));
  Bytes padding;
  for (int i = 0; i < 30; ++i) {
    const Bytes d = descriptor(0x05, {'A', 'B', 'C', 'D', uint8_t(i)});
    padding.insert(padding.end(), d.begin(), d.end());
  }
  Bytes firstDescriptors = descriptor(0x86, {0xE1, 'e', 'n', 'g', 0xC1, 0x3F, 0xFF});
  firstDescriptors.insert(firstDescriptors.end(), padding.begin(), padding.end());
  const Bytes first = pmt(1, 0x100, {{0x1B, 0x100, firstDescriptors}});
  const Bytes second = pmt(1, 0x200, {{0x1B, 0x200, {}}});
  ASSERT_GT(first.size(), 183u);
  const size_t tail = first.size() - 183;
  // Packet 2: pointer_field = the bytes that end the first section, then the second one.
  Bytes payload(first.begin() + 183, first.end());
  payload.insert(payload.end(), second.begin(), second.end());
  const Bytes p1 = packet(0x1000, true, Bytes(first.begin(), first.begin() + 183), 0);
  const Bytes p2 = packet(0x1000, true, payload, int(tail));
  parser.feed(p1.data(), 188);
  parser.feed(p2.data(), 188);
  EXPECT_EQ(captions.size(), 1u);  // the first section was completed and parsed
  ASSERT_TRUE(parser.firstProgramPmt());
  EXPECT_EQ(parser.firstProgramPmt().pcrPid(), 0x200);
}

TEST(PsiParser, ScrambledPacketsAreRefusedOnlyOnTheTablesPids) {
  PsiParser parser;
  const Bytes scrambledPat = packet(0, true, pat({{1, 0x1000}}), 0, 0x90);
  EXPECT_THROW(parser.feed(scrambledPat.data(), 188), DataError);
  const Bytes scrambledOther = packet(0x0555, true, {0x00}, 0, 0x90);
  EXPECT_NO_THROW(parser.feed(scrambledOther.data(), 188));
  const Bytes noPayload = packet(0, false, {}, -1, 0x20);
  EXPECT_THROW(parser.feed(noPayload.data(), 188), DataError);
  Bytes noSync = packet(0, false, {});
  noSync[0] = 0x46;
  EXPECT_THROW(parser.feed(noSync.data(), 188), DataError);
  Bytes longAdaptation = packet(0, false, {}, -1, 0x30);
  longAdaptation[4] = 185;
  EXPECT_THROW(parser.feed(longAdaptation.data(), 188), DataError);
}

TEST(PsiParser, PacketsMayArriveCutAnywhere) {
  Bytes stream = packetize(0, pat({{1, 0x1000}}))[0];
  const Bytes p = packetize(0x1000, pmt(1, 0x100, {{0x1B, 0x100, {}}}))[0];
  stream.insert(stream.end(), p.begin(), p.end());
  PsiParser parser;
  parser.feed(stream.data(), 100);
  EXPECT_FALSE(parser.patParsed());
  parser.feed(stream.data() + 100, 276);
  EXPECT_TRUE(parser.firstProgramPmt());
}

TEST(PsiParser, AnErrorDropsTheRestOfTheFeedAndThePartialPacket) {
  Bytes stream = packet(0, false, {}, -1, 0x20);  // no payload: an error
  const Bytes good = packetize(0, pat({{1, 0x1000}}))[0];
  stream.insert(stream.end(), good.begin(), good.end());
  PsiParser parser;
  EXPECT_THROW(parser.feed(stream.data(), stream.size() - 10), DataError);
  parser.feed(good.data(), 188);  // starts clean: nothing of the cut packet is kept
  EXPECT_TRUE(parser.patParsed());
}

TEST(PsiSectionCrc, ChecksTheLastFourBytes) {
  const Bytes s = pat({{1, 0x1000}});
  EXPECT_TRUE(psiSectionCrcOk(s.data(), s.size()));
  EXPECT_EQ(crc32Mpeg(s.data(), s.size()), 0u);  // the CRC of a whole section is zero
  EXPECT_FALSE(psiSectionCrcOk(s.data(), 3));
  // CRC-32/MPEG-2 check value.
  const char* check = "123456789";
  EXPECT_EQ(crc32Mpeg(reinterpret_cast<const uint8_t*>(check), 9), 0x0376E6E7u);
}

// --- Streams made by ffmpeg, compared with ffprobe ---

// The program handler's part: PSI packets to the parser, through the packet loop.
class PsiFeeder : public orbel::tsp::TsPacketHandler {
 public:
  void psiPacket(const uint8_t* packet) override { parser.feed(packet, 188); }
  int32_t demuxPacket(const uint8_t*, const orbel::tsp::TsPacketHeader&) override { return 0; }
  PsiParser parser;
};

Pmt pmtOfStream(const std::string& file) {
  const auto bytes = readFile(fixturePath(file));
  PsiFeeder feeder;
  for (size_t at = 0; at + 188 <= bytes.size(); at += 188)
    EXPECT_EQ(orbel::tsp::processTsPackets(feeder, false, bytes.data() + at, 1), 0);
  return feeder.parser.firstProgramPmt();
}

TEST(PsiParserOnStreams, PidsTypesLanguagesAndMetadataMatchFfprobe) {
  for (const char* stem :
       {"psi_h264_aac2", "psi_ac3_atsc", "psi_ac3_dvb", "psi_mpeg2_mp2", "psi_id3"}) {
    TSP_REQUIRE_FIXTURE(std::string(stem) + ".ts");
    const auto program = probe(stem)["programs"][0];
    const auto types = probedStreamTypes(stem);
    const Pmt pmt = pmtOfStream(std::string(stem) + ".ts");
    ASSERT_TRUE(pmt) << stem;
    EXPECT_EQ(pmt.pid(), program["pmt_pid"].get<int>()) << stem;
    EXPECT_EQ(pmt.pcrPid(), program["pcr_pid"].get<int>()) << stem;
    EXPECT_EQ(pmt.programNumber(), program["program_num"].get<int>()) << stem;

    const auto streams = pmt.streams();
    ASSERT_EQ(streams.size(), program["streams"].size()) << stem;
    int32_t metadataPid = 65535;
    for (size_t i = 0; i < streams.size(); ++i) {
      const auto& probed = program["streams"][i];
      const int pid = std::stoi(probed["id"].get<std::string>(), nullptr, 16);
      const std::string codec = probed["codec_name"];
      EXPECT_EQ(streams[i].elementaryPid(), pid) << stem;
      const int type = types.at(pid);
      // Private data that ffprobe reads as AC-3 is AC-3 by its descriptor.
      EXPECT_EQ(streams[i].streamType(), type == 0x06 && codec == "ac3" ? 0x81 : type) << stem;
      const std::string kind = probed["codec_type"];
      if (kind == "audio") {
        EXPECT_EQ(streams[i].category(), StreamCategory::Audio) << stem;
        const std::string language = probed.contains("tags") && probed["tags"].contains("language")
                                         ? probed["tags"]["language"].get<std::string>()
                                         : "---";
        EXPECT_EQ(streams[i].language(), language) << stem;
      } else if (kind == "video") {
        EXPECT_EQ(streams[i].category(), StreamCategory::Video) << stem;
      }
      if (codec == "timed_id3") metadataPid = pid;
    }
    EXPECT_EQ(pmt.metadataPid(), metadataPid) << stem;
    EXPECT_EQ(pmt.firstVideoStream().elementaryPid(), streams[0].elementaryPid()) << stem;
  }
}

TEST(PsiParserOnStreams, ACorruptedPmtSectionIsRefused) {
  TSP_REQUIRE_FIXTURE("psi_h264_aac2.ts");
  auto bytes = readFile(fixturePath("psi_h264_aac2.ts"));
  const int pmtPid = probe("psi_h264_aac2")["programs"][0]["pmt_pid"];
  PsiParser parser;
  bool corrupted = false;
  for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
    uint8_t* p = bytes.data() + at;
    const int pid = (p[1] & 0x1F) << 8 | p[2];
    if (pid == 0) parser.feed(p, 188);
    if (pid == pmtPid && (p[1] & 0x40) && parser.patParsed()) {
      p[5 + 12] ^= 0x10;  // a byte of the first stream entry
      EXPECT_THROW(parser.feed(p, 188), DataError);
      corrupted = true;
      break;
    }
  }
  EXPECT_TRUE(corrupted);
  EXPECT_TRUE(parser.patParsed());
  EXPECT_FALSE(parser.firstProgramPmt());
}

}  // namespace
