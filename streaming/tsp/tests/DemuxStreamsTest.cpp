// The demux over transport streams that ffmpeg made, against ffprobe's packets.
#include <gtest/gtest.h>

#include <fstream>

#include "DemuxHarness.h"
#include "tsp/Id3Header.h"
#include "Fixtures.h"
#include "PesBuilder.h"
#include "RecordingTables.h"
#include "TsBuilder.h"
#include "tsptest/TsDemuxDriver.h"

namespace {

using namespace orbel::tsp;
using tsp_test::DemuxHarness;

struct ProbedPacket {
  int64_t pts = -1;
  int64_t dts = -1;
  size_t size = 0;
  bool key = false;
};

std::map<int, std::vector<ProbedPacket>> probedPackets(const std::string& stem) {
  std::ifstream in(tsp_test::fixturePath(stem + ".packets.json"));
  const nlohmann::json j = nlohmann::json::parse(in);
  std::map<int, std::vector<ProbedPacket>> byStream;
  for (const auto& p : j["packets"]) {
    ProbedPacket q;
    if (p.contains("pts")) q.pts = p["pts"].get<int64_t>();
    if (p.contains("dts")) q.dts = p["dts"].get<int64_t>();
    q.size = std::stoul(p["size"].get<std::string>());
    q.key = p["flags"].get<std::string>()[0] == 'K';
    byStream[p["stream_index"].get<int>()].push_back(q);
  }
  return byStream;
}

// PID of each stream index, from ffprobe's streams.
std::map<int, uint16_t> streamPids(const std::string& stem) {
  std::map<int, uint16_t> pids;
  const nlohmann::json probed = tsp_test::probe(stem);
  for (const auto& s : probed["streams"])
    pids[s["index"].get<int>()] = uint16_t(std::stoi(s["id"].get<std::string>(), nullptr, 16));
  return pids;
}

// Every delivered unit of every stream equals ffprobe's packet. The last unit of a stream is
// not delivered: nothing behind it closes it.
void expectUnitsMatchProbe(const std::string& stem, DemuxHarness& harness, bool video) {
  const auto probed = probedPackets(stem);
  const auto pids = streamPids(stem);
  for (const auto& [index, packets] : probed) {
    const uint16_t pid = pids.at(index);
    const bool isVideo = pid == harness.demux().videoHandler().context().videoPid;
    if (isVideo != video && pid != harness.demux().audioHandler().context().audioPid) continue;
    const auto units = harness.units(pid);
    SCOPED_TRACE(stem + " PID " + std::to_string(pid));
    ASSERT_EQ(units.size() + 1, packets.size());
    for (size_t i = 0; i < units.size(); ++i) {
      SCOPED_TRACE("unit " + std::to_string(i));
      // The unit drops the fourth zero of its own start code and carries that of the next.
      EXPECT_EQ(units[i].bytes.size(), packets[i].size);
      EXPECT_EQ(units[i].pts, packets[i].pts);
      EXPECT_EQ(units[i].dts < 0 ? units[i].pts : units[i].dts, packets[i].dts);
      if (isVideo) EXPECT_EQ(units[i].keyFrame != 0, packets[i].key);
    }
  }
}

void play(DemuxHarness& harness, const std::string& stem) {
  tsptest::TsDemuxDriver driver(harness.demux());
  EXPECT_EQ(driver.play(tsp_test::readFile(tsp_test::fixturePath(stem + ".ts"))), 0);
  EXPECT_EQ(driver.failures(), 0);
}

TEST(DemuxStreams, H264AndAacUnitsMatchFfprobe) {
  TSP_REQUIRE_FIXTURE("demux_h264_aac.ts");
  DemuxHarness harness(tsp_test::recordingTables());
  play(harness, "demux_h264_aac");
  expectUnitsMatchProbe("demux_h264_aac", harness, true);
  expectUnitsMatchProbe("demux_h264_aac", harness, false);
  EXPECT_EQ(tsp_test::callsOf("create"), (std::vector<std::string>{"h264", "aac"}));
  const VideoFormatInfo f = harness.demux().announcedVideoFormat();
  EXPECT_EQ(f.width, 320);
  EXPECT_EQ(f.height, 240);
  EXPECT_EQ(f.chromaCode, 3);
  EXPECT_EQ(f.frameBytes, 320 * 240 * 2);
}

TEST(DemuxStreams, Mpeg2VideoAndMp2UnitsMatchFfprobe) {
  TSP_REQUIRE_FIXTURE("demux_mpeg2_mp2.ts");
  DemuxHarness harness(tsp_test::recordingTables());
  play(harness, "demux_mpeg2_mp2");
  expectUnitsMatchProbe("demux_mpeg2_mp2", harness, true);
  expectUnitsMatchProbe("demux_mpeg2_mp2", harness, false);
  EXPECT_EQ(harness.demux().announcedVideoFormat(),
            (VideoFormatInfo{576, 720, 3, 16, 9, 40000, 829440}));
  // MPEG audio got its decoder with the first Layer II format.
  EXPECT_EQ(tsp_test::callsOf("create"), (std::vector<std::string>{"mpv", "mpa"}));
}

TEST(DemuxStreams, Ac3AsItsOwnTypeAndAsPrivateDataWithItsDescriptor) {
  for (const char* stem : {"demux_h264_ac3_atsc", "demux_h264_ac3_dvb"}) {
    TSP_REQUIRE_FIXTURE(std::string(stem) + ".ts");
    DemuxHarness harness(tsp_test::recordingTables());
    play(harness, stem);
    expectUnitsMatchProbe(stem, harness, false);
    expectUnitsMatchProbe(stem, harness, true);
    EXPECT_EQ(tsp_test::callsOf("create"), (std::vector<std::string>{"h264", "ac3"}));
  }
}

TEST(DemuxStreams, WithFfmpegsGroupingTheFramesOfOnePesShareItsTime) {
  TSP_REQUIRE_FIXTURE("demux_h264_aac_grouped.ts");
  DemuxHarness harness;
  play(harness, "demux_h264_aac_grouped");
  const auto pids = streamPids("demux_h264_aac_grouped");
  const auto probed = probedPackets("demux_h264_aac_grouped");
  // ffprobe's audio packets of a PES carry that PES's time on the first only: the PES times.
  std::vector<int64_t> pesTimes;
  int index = -1;
  for (const auto& [i, pid] : pids)
    if (pid == harness.demux().audioHandler().context().audioPid) index = i;
  ASSERT_GE(index, 0);
  const auto units = harness.units(pids.at(index));
  ASSERT_GT(units.size(), 20u);
  size_t shared = 0;
  for (size_t i = 1; i < units.size(); ++i) shared += units[i].pts == units[i - 1].pts;
  EXPECT_GT(shared, units.size() / 2);  // most frames share their PES's time
  for (const auto& p : probed.at(index)) pesTimes.push_back(p.pts);
  for (const auto& u : units)
    EXPECT_NE(std::find(pesTimes.begin(), pesTimes.end(), u.pts), pesTimes.end()) << u.pts;
}

TEST(DemuxStreams, AudioIsPickedByThePreferredLanguage) {
  TSP_REQUIRE_FIXTURE("demux_languages.ts");
  const auto pids = streamPids("demux_languages");  // 0 video, 1 "fra", 2 "eng"
  for (const auto& [language, index] :
       std::vector<std::pair<std::string, int>>{{"eng", 2}, {"default", 1}, {"fra", 1}}) {
    DemuxHarness harness;
    harness.session().setAudioLanguage(language);
    play(harness, "demux_languages");
    EXPECT_EQ(harness.demux().audioHandler().context().audioPid, pids.at(index)) << language;
    EXPECT_FALSE(harness.units(pids.at(index)).empty());
  }
}

TEST(DemuxStreams, TimedMetadataPostsEachTagOnceWithItsTime) {
  TSP_REQUIRE_FIXTURE("demux_id3.ts");
  DemuxHarness harness;
  play(harness, "demux_id3");
  const auto probed = probedPackets("demux_id3");
  const auto& tags = probed.at(1);
  ASSERT_EQ(tags.size(), 2u);
  const auto posted = harness.sink().metadataTags();
  const auto times = harness.sink().metadataPts();
  ASSERT_EQ(posted.size(), 2u);
  // Each tag lies in one packet of the sample: the posted bytes are the tag as stored.
  const auto file = tsp_test::readFile(tsp_test::fixturePath("demux_id3.ts"));
  const std::string id3 = "ID3\x04";
  auto at = file.begin();
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(times[i], tags[i].pts);
    at = std::search(at, file.end(), id3.begin(), id3.end());
    ASSERT_NE(at, file.end());
    uint32_t size = 0;
    ASSERT_TRUE(decodeSynchsafe32(&*(at + 6), &size));
    EXPECT_EQ(posted[i], std::vector<uint8_t>(at, at + 10 + size));
    ++at;
  }
}

// x264's output without delimiters, one access unit per PES, packed here.
TEST(DemuxStreams, H264WithoutDelimitersSplitsWhereFfmpegsParserDoes) {
  TSP_REQUIRE_FIXTURE("demux_raw.h264");
  const auto raw = tsp_test::readFile(tsp_test::fixturePath("demux_raw.h264"));
  const auto probed = probedPackets("demux_raw").at(0);
  using namespace tsp_test;
  Bytes stream = packetize(0x0000, pat({{1, 0x1000}}))[0];
  const Bytes pmtPacket = packetize(0x1000, pmt(1, 0x100, {{0x1B, 0x100, {}}}))[0];
  stream.insert(stream.end(), pmtPacket.begin(), pmtPacket.end());
  uint8_t counter = 0;
  size_t at = 0;
  for (size_t i = 0; i < probed.size(); ++i) {
    const Bytes unit(raw.begin() + at, raw.begin() + at + probed[i].size);
    at += probed[i].size;
    for (const Bytes& p :
         tsPackets(0x100, pesPacket(0xE0, unit, int64_t(i) * 3600, -1, false), counter))
      stream.insert(stream.end(), p.begin(), p.end());
  }
  ASSERT_EQ(at, raw.size());
  DemuxHarness harness;
  tsptest::TsDemuxDriver driver(harness.demux());
  EXPECT_EQ(driver.play(stream), 0);
  const auto units = harness.units(0x100);
  ASSERT_EQ(units.size() + 1, probed.size());
  at = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE("unit " + std::to_string(i));
    EXPECT_EQ(units[i].bytes.size(), probed[i].size);
    // From the start code's three bytes on (its leading zero stays with the unit before).
    EXPECT_TRUE(std::equal(units[i].bytes.begin(), units[i].bytes.end() - 1, raw.begin() + at + 1));
    EXPECT_EQ(units[i].pts, int64_t(i) * 3600);
    EXPECT_EQ(units[i].keyFrame != 0, probed[i].key);
    at += probed[i].size;
  }
}

}  // namespace

namespace {

// The NAL units of an Annex B run: the bytes behind each start code, trailing zeros dropped.
std::vector<std::vector<uint8_t>> nalUnits(const std::vector<uint8_t>& b) {
  std::vector<std::vector<uint8_t>> units;
  size_t start = std::string::npos;
  for (size_t i = 0; i + 2 < b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      if (start != std::string::npos) {
        size_t end = i;
        while (end > start && b[end - 1] == 0) --end;
        units.emplace_back(b.begin() + start, b.begin() + end);
      }
      start = i + 3;
      i += 2;
    }
  }
  if (start != std::string::npos) {
    size_t end = b.size();
    while (end > start && b[end - 1] == 0) --end;
    units.emplace_back(b.begin() + start, b.begin() + end);
  }
  return units;
}

TEST(DemuxStreams, GStreamersH264AccessUnitsHaveTheSameBoundaries) {
  TSP_REQUIRE_FIXTURE("demux_h264_aac.gst/00000.au");
  DemuxHarness harness;
  play(harness, "demux_h264_aac");
  const auto units = harness.units(harness.demux().videoHandler().context().videoPid);
  ASSERT_GT(units.size(), 40u);
  for (size_t i = 0; i < units.size(); ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "demux_h264_aac.gst/%05zu.au", i);
    ASSERT_TRUE(tsp_test::fixtureExists(name)) << name;
    // The same NAL units in each: start codes may be three or four bytes long.
    EXPECT_EQ(nalUnits(units[i].bytes), nalUnits(tsp_test::readFile(tsp_test::fixturePath(name))))
        << "unit " << i;
  }
  char after[64];
  std::snprintf(after, sizeof after, "demux_h264_aac.gst/%05zu.au", units.size() + 1);
  EXPECT_FALSE(tsp_test::fixtureExists(after));  // only the last, which nothing closes, is left
}

}  // namespace
