// The transport-stream readers against ffprobe on ffmpeg-made streams served by the origin:
// PMT PIDs, stream types, codec tags, audio formats and languages; every PES PTS and DTS and
// the first per PID; every PCR; the video start gate; and a PMT rewritten to private stream
// types, normalised in place, that ffprobe reads again.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Ffprobe.h"
#include "enginetest/HttpFetch.h"
#include "SharedOrigin.h"
#include "enginetest/OriginServer.h"
#include "enginetest/StreamFixtures.h"
#include "parsers/ts/TsPacketView.h"
#include "pipeline/ts/PsiLocator.h"
#include "pipeline/ts/TsProbe.h"
#include "pipeline/ts/VideoStartGate.h"

namespace {

using namespace orbel::abr;
using tsreadtest::FfprobeSection;
using Bytes = std::vector<uint8_t>;

const char* const kStreams[] = {"ts/h264_aac2.ts", "ts/hevc_ac3.ts", "ts/mpeg2_mp2.ts",
                                "ts/smallpes.ts", "hls/v0_seg1.ts"};

struct Fetched {
  Bytes flat;
  std::vector<Bytes> pieces;
  BufferCursor cursor;  // over the pieces as the message client delivered them
};

Fetched fetchStream(const enginetest::OriginServer& origin, const std::string& path) {
  enginetest::FetchResult r = enginetest::fetch(origin.url("/" + path));
  EXPECT_EQ(r.status, 200) << path;
  Fetched f;
  f.flat = r.body();
  f.pieces = std::move(r.pieces);
  for (const Bytes& p : f.pieces) f.cursor.appendData(p.data(), p.size());
  return f;
}

// The first PMT of a stream, located in pieces of 348 packets as a download would bring them.
int64_t locatePmt(const Bytes& ts, uint16_t* pmtPid) {
  PsiLocator locator;
  constexpr uint32_t kPiece = 188 * 348;
  for (size_t at = 0; at < ts.size() && !locator.hasPmt(); at += kPiece) {
    locator.scan(ts.data() + at, uint32_t(std::min<size_t>(kPiece, ts.size() - at)));
  }
  *pmtPid = locator.pmtPid();
  return locator.pmtOffset();
}

struct PesStart {
  uint16_t pid;
  uint64_t offset;
  uint8_t kind;  // 0 for stream_ids other than MPEG audio and video: no time stamps read
  ClockTime pts;
  ClockTime dts;
};

std::map<int64_t, uint16_t> pidsByIndex(const std::vector<FfprobeSection>& streams) {
  std::map<int64_t, uint16_t> pids;
  for (const FfprobeSection& s : streams) pids[s.number("index")] = uint16_t(s.number("id"));
  return pids;
}

TEST(TsReadersAgainstFfprobe, ProgrammeTablesAndTrackDescriptors) {
  enginetest::OriginServer& origin = tsreadtest::sharedOrigin();
  ASSERT_TRUE(origin.running());
  for (const char* path : kStreams) {
    const Fetched f = fetchStream(origin, path);
    const std::string file = enginetest::fixturePath(path);
    const auto programs = tsreadtest::sectionsNamed(
        tsreadtest::ffprobe(file, {"-show_entries", "program=pmt_pid,pcr_pid"}), "program");
    const auto streams =
        tsreadtest::sectionsNamed(tsreadtest::ffprobe(file, {"-show_streams"}), "stream");
    ASSERT_EQ(programs.size(), 1u) << path;
    uint16_t pmtPid = 0;
    const int64_t pmtOffset = locatePmt(f.flat, &pmtPid);
    ASSERT_GE(pmtOffset, 0) << path;
    EXPECT_EQ(pmtPid, programs[0].number("pmt_pid")) << path;
    std::vector<TrackDescriptor> tracks;
    TsProbe(f.flat.data() + pmtOffset).readPmtStreams(tracks);
    ASSERT_EQ(tracks.size(), streams.size()) << path;
    for (size_t i = 0; i < tracks.size(); ++i) {
      const FfprobeSection& s = streams[i];
      const TrackDescriptor& d = tracks[i];
      EXPECT_EQ(d.id, s.number("id")) << path << " " << i;
      EXPECT_EQ(d.kind, s["codec_type"] == "video" ? 1 : 0) << path << " " << i;
      // ffprobe's codec_tag of a transport stream is the PMT's stream_type, or the format of
      // a registration descriptor (HEVC, AC-3), whose codec its codec_name tells.
      static const std::map<int64_t, std::pair<std::string, int32_t>> kByType = {
          {0x01, {"MPG1", 0}},  {0x02, {"H264", 0}},  {0x1B, {"AVC1", 0}},
          {0x24, {"HEVC", 0}},  {0x03, {"", 0x80}},   {0x04, {"", 0x80}},
          {0x0F, {"", 0x2000}}, {0x81, {"", 0x2000}}, {0x06, {"", 0x2000}}};
      static const std::map<std::string, int64_t> kTypeByCodec = {{"hevc", 0x24}, {"ac3", 0x81}};
      const int64_t tag = s.number("codec_tag");
      const int64_t type = tag < 0x100                           ? tag
                           : kTypeByCodec.count(s["codec_name"]) ? kTypeByCodec.at(s["codec_name"])
                                                                 : -1;
      const auto expected = kByType.find(type);
      ASSERT_NE(expected, kByType.end()) << path << " stream_type " << s["codec_tag"];
      EXPECT_EQ(std::string(d.codecTag, d.codecTag[0] ? 4 : 0), expected->second.first)
          << path << " " << i;
      EXPECT_EQ(d.audioFormat, expected->second.second) << path << " " << i;
      EXPECT_EQ(std::string(d.languageCode), s["tag:language"]) << path << " " << i;
    }
  }
}

TEST(TsReadersAgainstFfprobe, EveryPesTimeStampAndEveryPcr) {
  enginetest::OriginServer& origin = tsreadtest::sharedOrigin();
  ASSERT_TRUE(origin.running());
  for (const char* path : kStreams) {
    const Fetched f = fetchStream(origin, path);
    ASSERT_EQ(f.flat.size() % 188, 0u) << path;
    ASSERT_GT(f.pieces.size(), 1u) << path;
    const std::string file = enginetest::fixturePath(path);
    const auto streams =
        tsreadtest::sectionsNamed(tsreadtest::ffprobe(file, {"-show_streams"}), "stream");
    const std::map<int64_t, uint16_t> pids = pidsByIndex(streams);

    // Both views over every packet: the probe over the flat bytes, the view over the pieces.
    std::vector<PesStart> starts;
    std::map<uint64_t, uint64_t> pcrs;  // offset -> 27 MHz
    BufferCursor at = f.cursor;
    for (uint64_t offset = 0; offset < f.flat.size(); offset += 188, at.advance(188)) {
      const TsProbe probe(f.flat.data() + offset);
      const TsPacketView view(at);
      ASSERT_TRUE(probe.hasSync() && view.isSynced()) << path << " " << offset;
      ASSERT_EQ(probe.pid(), view.pid());
      const ClockTime pcr = probe.readPcr();
      EXPECT_TRUE(ClockTime::equals(pcr, view.pcr())) << path << " " << offset;
      if (pcr.isValid()) pcrs[offset] = pcr.ticks();
      uint16_t probeLength = 0, viewLength = 0;
      uint8_t probeKind = 0, viewKind = 0;
      ClockTime pts, dts, viewPts, viewDts;
      const bool started = probe.readPesStart(probeLength, &probeKind, &pts, &dts);
      ASSERT_EQ(started, view.readPesStart(viewLength, &viewKind, &viewPts, &viewDts))
          << path << " " << offset;
      if (!started) continue;
      EXPECT_EQ(probeKind, viewKind);
      EXPECT_EQ(probeLength, viewLength);
      EXPECT_TRUE(ClockTime::equals(pts, viewPts) && ClockTime::equals(dts, viewDts))
          << path << " " << offset;
      starts.push_back({probe.pid(), offset, probeKind, pts, dts});
    }

    // ffprobe's packets that start at a PES (those with a position) carry its time stamps.
    const auto packets = tsreadtest::sectionsNamed(
        tsreadtest::ffprobe(file, {"-show_entries", "packet=stream_index,pts,dts,pos"}), "packet");
    std::map<std::pair<uint16_t, uint64_t>, const FfprobeSection*> byPosition;
    std::map<uint16_t, const FfprobeSection*> firstOfPid;
    for (const FfprobeSection& p : packets) {
      const uint16_t pid = pids.at(p.number("stream_index"));
      if (!firstOfPid.count(pid)) firstOfPid[pid] = &p;
      if (p["pos"] != "N/A") byPosition[{pid, uint64_t(p.number("pos"))}] = &p;
    }
    ASSERT_EQ(starts.size(), byPosition.size()) << path;
    std::set<uint16_t> seen;
    for (const PesStart& s : starts) {
      const auto it = byPosition.find({s.pid, s.offset});
      ASSERT_NE(it, byPosition.end()) << path << " PES at " << s.offset;
      const FfprobeSection& p = *it->second;
      if (s.kind == 0) {
        // AC-3 travels in private_stream_1 (0xBD), whose time stamps these readers leave.
        EXPECT_FALSE(s.pts.isValid());
        seen.insert(s.pid);
        continue;
      }
      ASSERT_TRUE(s.pts.isValid()) << path << " " << s.offset;
      EXPECT_EQ(s.pts.ticks(), uint64_t(p.number("pts")) * 300) << path << " " << s.offset;
      const ClockTime decoding = s.dts.isValid() ? s.dts : s.pts;
      EXPECT_EQ(decoding.ticks(), uint64_t(p.number("dts")) * 300) << path << " " << s.offset;
      if (seen.insert(s.pid).second) {
        EXPECT_EQ(s.pts.ticks(), uint64_t(firstOfPid.at(s.pid)->number("pts")) * 300)
            << path << " first";
      }
    }
    EXPECT_EQ(seen.size(), streams.size()) << path;

    // Every PCR: ffprobe's raw packet reader gives each packet's PCR as its time stamp (27
    // MHz), exact at the packets that carry one; it reports a packet at the offset after it.
    const auto raw = tsreadtest::sectionsNamed(
        tsreadtest::ffprobe(
            file, {"-f", "mpegtsraw", "-compute_pcr", "1", "-show_entries", "packet=pts,pos"}),
        "packet");
    std::map<uint64_t, int64_t> rawPts;
    for (const FfprobeSection& p : raw) rawPts[uint64_t(p.number("pos"))] = p.number("pts");
    ASSERT_GT(pcrs.size(), 5u) << path;
    for (const auto& [offset, ticks] : pcrs) {
      ASSERT_TRUE(rawPts.count(offset + 188)) << path << " " << offset;
      EXPECT_EQ(uint64_t(rawPts[offset + 188]), ticks) << path << " PCR at " << offset;
    }

    // The start gate over the whole stream as one operation finds the first video PTS.
    for (const FfprobeSection& s : streams) {
      if (s["codec_type"] != "video") continue;
      VideoStartGate gate;
      const VideoStartGate::Operation op{ClockTime::fromTicks(0), ClockTime::fromTicks(0),
                                         f.flat.data(), f.flat.size(), true};
      ASSERT_TRUE(gate.locate(op)) << path;
      EXPECT_EQ(gate.startTime().ticks(),
                uint64_t(firstOfPid.at(uint16_t(s.number("id")))->number("pts")) * 300)
          << path;
    }
  }
}

uint32_t crcBitByBit(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= uint32_t(data[i]) << 24;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? crc << 1 ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// The PMT sections of every PMT packet of the stream, as {packet offset, section length}.
std::vector<std::pair<size_t, size_t>> pmtSections(const Bytes& ts, uint16_t pmtPid) {
  std::vector<std::pair<size_t, size_t>> found;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const TsProbe probe(ts.data() + at);
    if (probe.pid() != pmtPid || !probe.payloadUnitStart()) continue;
    const PacketBytes s = probe.sectionPayload();
    found.push_back({size_t(s.data - ts.data()), 3 + size_t((s.data[1] & 0x0F) << 8 | s.data[2])});
  }
  return found;
}

TEST(TsReadersAgainstFfprobe, APrivatelyTypedPmtIsNormalisedAndFfprobeReadsIt) {
  Bytes ts = enginetest::readFile(enginetest::fixturePath("ts/h264_aac2.ts"));
  uint16_t pmtPid = 0;
  ASSERT_GE(locatePmt(ts, &pmtPid), 0);
  const auto sections = pmtSections(ts, pmtPid);
  ASSERT_GT(sections.size(), 1u);
  // The test's own rewrite to the private types: video 0x1B -> 0xDB, the first audio 0x0F ->
  // 0xC2, with a CRC of its own.
  // The stream_type bytes of a section's entries.
  auto entries = [](const uint8_t* s, size_t length) {
    std::vector<size_t> at;
    for (size_t e = 12 + ((s[10] & 0x0F) << 8 | s[11]); e + 5 <= length - 4;
         e += 5 + ((s[e + 3] & 0x0F) << 8 | s[e + 4])) {
      at.push_back(e);
    }
    return at;
  };
  for (const auto& [at, length] : sections) {
    uint8_t* s = ts.data() + at;
    const std::vector<size_t> e = entries(s, length);
    ASSERT_EQ(e.size(), 3u);
    ASSERT_EQ(s[e[0]], 0x1B);
    ASSERT_EQ(s[e[1]], 0x0F);
    s[e[0]] = 0xDB;
    s[e[1]] = 0xC2;
    const uint32_t crc = crcBitByBit(s, length - 4);
    for (int i = 0; i < 4; ++i) s[length - 4 + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
  }
  for (const auto& [at, length] : sections) {
    const size_t packet = at / 188 * 188;
    ASSERT_TRUE(TsProbe(ts.data() + packet).normalizePmtStreamTypes());
    const uint8_t* s = ts.data() + at;
    const std::vector<size_t> e = entries(s, length);
    EXPECT_EQ(s[e[0]], 0x1B);
    EXPECT_EQ(s[e[1]], 0x87);
    EXPECT_EQ(s[e[2]], 0x0F);  // the second audio was never private
    const uint32_t crc = crcBitByBit(s, length - 4);
    EXPECT_EQ(uint32_t(s[length - 4]) << 24 | uint32_t(s[length - 3]) << 16 |
                  uint32_t(s[length - 2]) << 8 | s[length - 1],
              crc);
  }
  const std::string out = ::testing::TempDir() + "/normalised.ts";
  std::ofstream(out, std::ios::binary)
      .write(reinterpret_cast<const char*>(ts.data()), std::streamsize(ts.size()));
  const auto streams =
      tsreadtest::sectionsNamed(tsreadtest::ffprobe(out, {"-show_streams"}), "stream");
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[0].number("codec_tag"), 0x1B);
  EXPECT_EQ(streams[1].number("codec_tag"), 0x87);  // a PMT that ffmpeg accepts: its CRC holds
  EXPECT_EQ(streams[2].number("codec_tag"), 0x0F);
  std::remove(out.c_str());
}

}  // namespace
