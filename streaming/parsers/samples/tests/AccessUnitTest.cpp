// Access units and frames for the HLS pipeline: start codes found across packet borders, the
// origin's transport streams cut into access units byte-equal to ffmpeg's raw H.264 and into
// ADTS frames with ffprobe's times, scrambled packets, and the audio splitter's faults (a
// frame length below its header, no known frame count).

#include <gtest/gtest.h>

#include <sstream>

#include "TsPackets.h"
#include "enginetest/StreamFixtures.h"
#include "parsers/isobmff/SampleRecord.h"
#include "parsers/samples/AccessUnitAssembler.h"
#include "parsers/samples/FrameAssembler.h"
#include "parsers/samples/PesRouter.h"
#include "parsers/samples/SubsampleMap.h"

namespace {

using namespace orbel::abr;
using Bytes = std::vector<uint8_t>;

Bytes bytesOfSpans(const std::vector<Span>& spans) {
  Bytes b;
  for (const Span& s : spans) b.insert(b.end(), s.data, s.data + s.length);
  return b;
}

// A packet record over a payload (no PES start).
TsPacketInfo payloadPacket(const Bytes& payload, uint16_t pid = 0x100) {
  TsPacketInfo p;
  p.pid = pid;
  p.payload = {payload.data(), uint32_t(payload.size())};
  return p;
}

// The units of an assembler as (header, bytes) pairs.
std::vector<std::pair<uint8_t, Bytes>> unitsOf(const AccessUnit& unit) {
  std::vector<std::pair<uint8_t, Bytes>> out;
  for (const NalEntry& e : unit.nalUnits) out.emplace_back(e.headerByte, bytesOfSpans(e.spans));
  return out;
}

TEST(AccessUnits, StartCodesAcrossPacketBorders) {
  struct Case {
    const char* name;
    std::vector<Bytes> payloads;
    std::vector<std::pair<uint8_t, Bytes>> units;
  };
  const Case cases[] = {
      {"one payload",
       {{0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x65, 1, 2}},
       {{0x09, {0xF0, 0}}, {0x65, {1, 2}}}},
      {"a code split 00 | 00 01",
       {{0, 0, 1, 0x67, 7, 7, 0}, {0, 1, 0x68, 8}},
       {{0x67, {7, 7}}, {0x68, {8}}}},
      {"a code split 00 00 | 01",
       {{0, 0, 1, 0x67, 7, 0, 0}, {1, 0x68, 8}},
       {{0x67, {7}}, {0x68, {8}}}},
      {"a payload ending in 00 00 01",
       {{0, 0, 1, 0x67, 7, 0, 0, 1}, {0x68, 8, 9}},
       {{0x67, {7}}, {0x68, {8, 9}}}},
      {"a code over three payloads of one byte",
       {{0, 0, 1, 0x67, 7}, {0}, {0}, {1}, {0x68}},
       {{0x67, {7}}, {0x68, {}}}},
      {"bytes before the first code are no unit", {{5, 5, 0, 0, 1, 0x41, 3}}, {{0x41, {3}}}},
  };
  for (const Case& c : cases) {
    AccessUnitAssembler a;
    for (const Bytes& p : c.payloads)
      a.addPacket(payloadPacket(p), ClockTime::invalid(), ClockTime::invalid());
    a.flush();
    ASSERT_EQ(a.finished().size(), 1u) << c.name;
    EXPECT_EQ(unitsOf(*a.finished().front()), c.units) << c.name;
  }
}

TEST(AccessUnits, ScrambledPacketsAreSkippedAndFlagged) {
  AccessUnitAssembler a;
  const Bytes clear = {0, 0, 1, 0x65, 1};
  const Bytes secret = {9, 9, 9};
  TsPacketInfo p = payloadPacket(clear);
  p.pts = ClockTime::fromPcr(9000, 0);
  a.addPacket(p, ClockTime::fromPcr(8000, 0), p.pts);
  TsPacketInfo s = payloadPacket(secret);
  s.scramblingControl = 2;
  a.addPacket(s, ClockTime::invalid(), ClockTime::invalid());
  EXPECT_TRUE(a.scrambledSeen());
  ASSERT_NE(a.current(), nullptr);
  EXPECT_EQ(unitsOf(*a.current()), (std::vector<std::pair<uint8_t, Bytes>>{{0x65, {1}}}));
  EXPECT_EQ(a.current()->clock.ticks(), ClockTime::fromPcr(8000, 0).ticks());
  a.flush();
  EXPECT_FALSE(a.scrambledSeen());
}

// ffprobe's PID of the first stream of a type.
uint16_t pidOf(const std::string& path, const char* type) {
  const std::string text = enginetest::runProgram(
      {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,id", "-of", "csv=p=0", path});
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::vector<std::string> f = enginetest::splitFields(line, ',');
    if (f.size() >= 2 && f[0] == type) return uint16_t(std::stoi(f[1], nullptr, 16));
  }
  return 0;
}

// ffprobe's packets of a stream type: (pts, size) in order.
std::vector<std::pair<int64_t, uint64_t>> packetsOf(const std::string& path, const char* type) {
  const std::string text = enginetest::runProgram({"ffprobe", "-v", "error", "-select_streams",
                                                   type[0] == 'v' ? "v" : "a", "-show_entries",
                                                   "packet=pts,size", "-of", "csv=p=0", path});
  std::vector<std::pair<int64_t, uint64_t>> packets;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::vector<std::string> f = enginetest::splitFields(line, ',');
    if (f.size() >= 2) packets.emplace_back(std::stoll(f[0]), std::stoull(f[1]));
  }
  return packets;
}

TEST(AccessUnits, TransportStreamsGiveFfmpegsAccessUnitsAndAdtsFrames) {
  for (const char* name : {"joined/a0.ts", "joined/b1.ts"}) {
    SCOPED_TRACE(name);
    const std::string path = enginetest::fixturePath(name);
    const Bytes segment = enginetest::readFile(path);
    const uint16_t video = pidOf(path, "video");
    const uint16_t audio = pidOf(path, "audio");
    ASSERT_NE(video, 0);
    ASSERT_NE(audio, 0);
    AccessUnitAssembler units;
    AudioFrameAssembler frames;
    PesRouter router(&units, &frames);
    router.setPids(video, audio);
    EXPECT_EQ(router.pidA(), video);
    for (const TsPacketInfo& p : samplestest::readTsPackets(segment)) router.onPacket(p);
    router.flush();

    // Each access unit's elementary-stream bytes: the PES header entry's bytes after the
    // header, then every unit with a three-byte start code.
    Bytes es;
    std::vector<uint64_t> sizes;
    for (const auto& unit : units.finished()) {
      const size_t before = es.size();
      ASSERT_FALSE(unit->nalUnits.empty());
      EXPECT_EQ(unit->nalUnits.front().headerByte, 0xE0);
      const Bytes pes = bytesOfSpans(unit->nalUnits.front().spans);
      ASSERT_GE(pes.size(), 5u);
      es.insert(es.end(), pes.begin() + 5 + pes[4], pes.end());
      for (size_t i = 1; i < unit->nalUnits.size(); ++i) {
        es.insert(es.end(), {0, 0, 1, unit->nalUnits[i].headerByte});
        const Bytes b = bytesOfSpans(unit->nalUnits[i].spans);
        es.insert(es.end(), b.begin(), b.end());
      }
      sizes.push_back(es.size() - before);
      EXPECT_TRUE(unit->pts.isValid());
      EXPECT_TRUE(unit->clock.isValid());
    }
    const std::string raw = enginetest::runProgram(
        {"ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-c", "copy", "-f", "h264", "-"});
    ASSERT_GT(raw.size(), 1000u);
    EXPECT_TRUE(es == Bytes(raw.begin(), raw.end())) << es.size() << " vs " << raw.size();
    std::vector<uint64_t> probed;
    for (const auto& [pts, size] : packetsOf(path, "video")) probed.push_back(size);
    EXPECT_EQ(sizes, probed);
    std::vector<int64_t> audioPts;
    std::vector<uint64_t> audioSizes;
    for (const auto& [pts, size] : packetsOf(path, "audio")) {
      audioPts.push_back(pts);
      audioSizes.push_back(size);
    }

    // Audio: one record per ADTS frame, each within one 90 kHz tick of ffprobe's time.
    ASSERT_EQ(frames.finished().size(), audioPts.size());
    Bytes adts;
    for (size_t i = 0; i < audioPts.size(); ++i) {
      const FrameRecord& f = *frames.finished()[i];
      const int64_t ticks = int64_t(f.pts.ticks());
      EXPECT_LE(std::abs(ticks - audioPts[i] * 300), 300) << i;
      EXPECT_EQ(f.pesLength, audioSizes[i]) << i;
      const Bytes b = bytesOfSpans(f.spans);
      adts.insert(adts.end(), b.begin(), b.end());
    }
    const std::string ffAdts = enginetest::runProgram(
        {"ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-c", "copy", "-f", "adts", "-"});
    EXPECT_TRUE(adts == Bytes(ffAdts.begin(), ffAdts.end()));
  }
}

// An ADTS frame of `length` bytes (header included), protection absent, 48 kHz stereo.
Bytes adtsFrame(uint32_t length, uint8_t fill = 0x21) {
  Bytes f = {0xFF,
             0xF1,
             0x4C,
             uint8_t(0x80 | (length >> 11)),
             uint8_t(length >> 3),
             uint8_t((length << 5) | 0x1F),
             0xFC};
  f.resize(std::max<uint32_t>(length, 7), fill);
  return f;
}

// A PES start packet over an ADTS payload.
struct Pes {
  Pes(const Bytes& frames, uint64_t pts90k) {
    bytes = {0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1};
    const uint32_t length = uint32_t(frames.size() + 8);
    bytes[4] = uint8_t(length >> 8), bytes[5] = uint8_t(length);
    bytes.insert(bytes.end(), frames.begin(), frames.end());
    packet.pid = 0x101;
    packet.payload = {bytes.data(), uint32_t(bytes.size())};
    packet.pesStart = true;
    packet.streamId = 0xC0;
    packet.pesPacketLength = uint16_t(length);
    packet.pesHeaderDataLength = 5;
    packet.pts = ClockTime::fromPcr(pts90k, 0);
  }
  Bytes bytes;
  TsPacketInfo packet;
};

std::vector<uint64_t> ptsOf(AudioFrameAssembler& a) {
  std::vector<uint64_t> out;
  for (const auto& f : a.finished()) out.push_back(f->pts.toPts());
  return out;
}

TEST(AudioFrames, APesOfFourFramesIsSpreadUpToTheNextPes) {
  Bytes four;
  for (int i = 0; i < 4; ++i) {
    const Bytes f = adtsFrame(100 + uint32_t(i));
    four.insert(four.end(), f.begin(), f.end());
  }
  Pes first(four, 0);
  Pes second(adtsFrame(50), 7680);
  AudioFrameAssembler a;
  a.addPacket(first.packet, ClockTime::invalid(), first.packet.pts);
  a.addPacket(second.packet, ClockTime::invalid(), second.packet.pts);
  EXPECT_EQ(ptsOf(a), (std::vector<uint64_t>{0, 1920, 3840, 5760}));
  EXPECT_EQ(a.finished()[2]->pesLength, 102u);
  // The one-frame PES stays whole.
  a.flush();
  EXPECT_EQ(a.finished().size(), 5u);
  EXPECT_EQ(bytesOfSpans(a.finished().back()->spans), adtsFrame(50));
}

TEST(AudioFrames, AFlushKeepsThePerFrameTime) {
  Bytes four, three;
  for (int i = 0; i < 4; ++i) {
    const Bytes f = adtsFrame(60);
    four.insert(four.end(), f.begin(), f.end());
    if (i < 3) three.insert(three.end(), f.begin(), f.end());
  }
  Pes a1(four, 0), a2(three, 7680);
  AudioFrameAssembler a;
  a.addPacket(a1.packet, ClockTime::invalid(), a1.packet.pts);
  a.addPacket(a2.packet, ClockTime::invalid(), a2.packet.pts);
  a.flush();
  EXPECT_EQ(ptsOf(a), (std::vector<uint64_t>{0, 1920, 3840, 5760, 7680, 9600, 11520}));
  EXPECT_EQ(a.frameCount(), 3);
  EXPECT_EQ(a.frameDuration().toPts(), 5760u);
}

TEST(AudioFrames, WithoutAnEarlierSplitFramesAre1024SamplesApart) {
  Bytes two = adtsFrame(80);
  const Bytes f = adtsFrame(80);
  two.insert(two.end(), f.begin(), f.end());
  Pes only(two, 900);
  AudioFrameAssembler a;
  a.addPacket(only.packet, ClockTime::invalid(), only.packet.pts);
  a.flush();  // no following time, no frame count known: no division by zero
  EXPECT_EQ(ptsOf(a), (std::vector<uint64_t>{900, 900 + 1920}));
}

TEST(AudioFrames, AFrameLengthBelowItsHeaderEndsTheSplit) {
  // A corrupt second header claims 3 bytes: the cut would not advance.
  Bytes data = adtsFrame(40);
  const Bytes bad = {0xFF, 0xF1, 0x4C, 0x80, 0x00, 0x7F, 0xFC, 1, 2, 3};
  data.insert(data.end(), bad.begin(), bad.end());
  const Bytes tail = adtsFrame(30);
  data.insert(data.end(), tail.begin(), tail.end());
  Pes pes(data, 0);
  AudioFrameAssembler a;
  a.addPacket(pes.packet, ClockTime::invalid(), pes.packet.pts);
  a.flush();
  ASSERT_EQ(a.finished().size(), 1u);  // the rest stays with the first frame: nothing lost
  EXPECT_EQ(bytesOfSpans(a.finished()[0]->spans), data);
  // Zero-length headers everywhere: the same.
  Bytes zeros = adtsFrame(7);
  for (int i = 0; i < 20; ++i) zeros.insert(zeros.end(), {0xFF, 0xF1, 0x4C, 0x80, 0, 0x1F, 0xFC});
  Pes z(zeros, 0);
  AudioFrameAssembler b;
  b.addPacket(z.packet, ClockTime::invalid(), z.packet.pts);
  b.flush();
  EXPECT_EQ(spanBytes(b.finished().front()->spans) +
                (b.finished().size() > 1 ? spanBytes(b.finished().back()->spans) : 0),
            zeros.size());
}

TEST(FrameAssembler, AnMp4SampleBecomesOneRecordWithItsMap) {
  auto description = std::make_shared<AvcFormatDescription>();
  description->lengthSize = 4;
  const Bytes sample = {0, 0, 0, 3, 0x65, 1, 2};
  BufferCursor c;
  c.appendData(sample.data(), sample.size());
  SampleRecord record(description, c);
  record.conversion = kRequestStartCodes;
  auto map = std::make_shared<SubsampleMap>(std::vector<SubsampleRange>{{5, 2, 0, 0}});
  FrameAssembler f;
  f.addSample(record, nullptr, ClockTime::fromPcr(90, 0), ClockTime::fromPcr(180, 0), map);
  f.flush();
  ASSERT_EQ(f.finished().size(), 1u);
  const FrameRecord& r = *f.finished().front();
  EXPECT_EQ(bytesOfSpans(r.spans), (Bytes{0, 0, 0, 1, 0x65, 1, 2}));
  ASSERT_NE(r.subsampleMap, nullptr);
  EXPECT_NE(r.subsampleMap.get(), map.get());
  EXPECT_EQ(r.subsampleMap->totalBytes(), 7u);
  EXPECT_EQ(r.subsampleMap->entries().back().firstByte, 0x65);
  EXPECT_FALSE(r.isKey);  // no flags: not a sync sample
}

TEST(AccessUnits, AnMp4SampleBecomesAUnitOfItsNalUnits) {
  auto description = std::make_shared<AvcFormatDescription>();
  description->lengthSize = 4;
  const Bytes sample = {0, 0, 0, 2, 0x09, 0xF0, 0, 0, 0, 3, 0x65, 1, 2};
  BufferCursor c;
  c.appendData(sample.data(), sample.size());
  SampleRecord record(description, c);
  AccessUnitAssembler a;
  a.addSample(record, ClockTime::fromPcr(1, 0), ClockTime::fromPcr(2, 0));
  a.flush();
  ASSERT_EQ(a.finished().size(), 1u);
  const auto units = unitsOf(*a.finished().front());
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0], (std::pair<uint8_t, Bytes>{kSamplePlaceholderHeader, {}}));
  EXPECT_EQ(units[1], (std::pair<uint8_t, Bytes>{0x09, {0xF0}}));
  EXPECT_EQ(units[2], (std::pair<uint8_t, Bytes>{0x65, {1, 2}}));
  EXPECT_EQ(a.finished().front()->clock.ticks(), 300u);
}

TEST(PesRouter, RoutesTwoPidsAndKeepsTheLastPcr) {
  AccessUnitAssembler video;
  AudioFrameAssembler audio;
  PesRouter router(&video, &audio);
  const Bytes payload = {0, 0, 1, 0x65, 4};
  TsPacketInfo pat = payloadPacket(payload, 0);  // PID 0 with nothing set: not routed
  router.onPacket(pat);
  EXPECT_EQ(video.current(), nullptr);
  router.setPids(0x100, 0);
  router.setPids(0, 0x101);
  EXPECT_EQ(router.pidA(), 0x100);
  EXPECT_EQ(router.pidB(), 0x101);
  TsPacketInfo withPcr = payloadPacket(payload, 0x1FF);
  withPcr.pcr = ClockTime::fromPcr(1000, 7);
  router.onPacket(withPcr);
  EXPECT_EQ(router.lastPcr().ticks(), 300007u);
  // The first packet starts a unit by its scan; the next gives it the last PCR.
  router.onPacket(payloadPacket(payload, 0x100));
  router.onPacket(payloadPacket(payload, 0x100));
  ASSERT_NE(video.current(), nullptr);
  EXPECT_EQ(video.current()->clock.ticks(), 300007u);
  router.flush();
  EXPECT_EQ(video.finished().size(), 1u);
}

}  // namespace

namespace {

using namespace orbel::abr;

TEST(AccessUnits, AZeroHeaderByteBeforeACodeDoesNotOverlapIt) {
  // 00 00 01 00 | 00 01 41: the zero header byte is the unit's, the next code follows it.
  const std::vector<uint8_t> payload = {0, 0, 1, 0, 0, 0, 1, 0x41, 5};
  AccessUnitAssembler a;
  TsPacketInfo p;
  p.pid = 0x100;
  p.payload = {payload.data(), uint32_t(payload.size())};
  a.addPacket(p, ClockTime::invalid(), ClockTime::invalid());
  a.flush();
  ASSERT_EQ(a.finished().size(), 1u);
  const AccessUnit& unit = *a.finished().front();
  ASSERT_EQ(unit.nalUnits.size(), 2u);
  EXPECT_EQ(unit.nalUnits[0].headerByte, 0);
  EXPECT_EQ(unit.nalUnits[1].headerByte, 0x41);
  EXPECT_EQ(spanBytes(unit.nalUnits[0].spans), 0u);
  EXPECT_EQ(spanBytes(unit.nalUnits[1].spans), 1u);
}

}  // namespace
