// The sample planner against ffmpeg and ffprobe: the parameter sets it announces are the NAL
// units that ffmpeg's trace_headers reads bit for bit, the AAC configuration is the one
// ffmpeg's ADTS-to-ASC conversion writes, transport-stream samples carry ffprobe's times, and
// fragmented-MP4 samples come in 100 ms windows at ffprobe's decoding and presentation times.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "Ffprobe.h"
#include "PipelineTestSupport.h"
#include "delivery/SamplePlanner.h"
#include "enginetest/StreamFixtures.h"
#include "parsers/isobmff/IsoBmffDocument.h"
#include "pipeline/mp4/Mp4TrackFilter.h"

namespace {

using namespace orbel::abr;
using pipelinetest::Bytes;

Bytes bytesOf(const std::vector<ByteSpan>& spans) {
  Bytes out;
  for (const ByteSpan& s : spans) out.insert(out.end(), s.data, s.data + s.length);
  return out;
}

// The NAL unit's RBSP: emulation prevention bytes removed, trailing zero bytes dropped.
Bytes rbspOf(uint8_t header, const Bytes& body) {
  Bytes out{header};
  int zeros = 0;
  for (uint8_t b : body) {
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out.push_back(b);
  }
  while (out.size() > 1 && out.back() == 0) out.pop_back();
  return out;
}

// The SPS and PPS of the first packet that trace_headers shows them in, rebuilt from the
// bits it prints for every syntax element.
std::vector<Bytes> traceParameterSets(const std::string& path) {
  const std::string text = enginetest::runProgram(
      {"sh", "-c",
       "ffmpeg -hide_banner -nostats -i '" + path +
           "' -map 0:v -c copy -bsf:v trace_headers -f null - 2>&1"});
  std::istringstream lines(text);
  std::vector<Bytes> sets;
  std::string bits;
  bool inSet = false, inPacket = false;
  auto close = [&] {
    if (inSet) {
      Bytes b((bits.size() + 7) / 8, 0);
      for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') b[i / 8] |= uint8_t(0x80 >> (i % 8));
      sets.push_back(b);
    }
    inSet = false;
    bits.clear();
  };
  for (std::string line; std::getline(lines, line);) {
    const size_t tag = line.find("] ");
    if (line.find("[trace_headers") == std::string::npos || tag == std::string::npos) continue;
    const std::string rest = line.substr(tag + 2);
    if (rest.rfind("Packet:", 0) == 0) {
      close();
      if (inPacket && !sets.empty()) break;
      inPacket = true;
      continue;
    }
    if (!inPacket) continue;
    if (rest == "Sequence Parameter Set" || rest == "Picture Parameter Set") {
      close();
      inSet = true;
      continue;
    }
    if (!inSet) continue;
    std::istringstream f(rest);
    std::string position, name, value;
    if (!(f >> position >> name >> value) || !std::isdigit(static_cast<unsigned char>(position[0]))) {
      close();
      continue;
    }
    bits += value;
  }
  close();
  return sets;
}

class RecordingDecoder : public SessionCallbacks {
 public:
  void codecConfiguration(const NalRef* nals, uint32_t count, const uint8_t (&aac)[2]) override {
    ++configurations;
    for (uint32_t i = 0; i < count; ++i)
      parameterSets.push_back(rbspOf(nals[i].type, bytesOf({nals[i].spans, nals[i].spans + nals[i].count})));
    config[0] = aac[0];
    config[1] = aac[1];
  }
  int configurations = 0;
  std::vector<Bytes> parameterSets;
  uint8_t config[2] = {0, 0};
};

// ffprobe's stream PIDs of a transport stream by codec type.
uint16_t pidOf(const std::string& path, const std::string& type) {
  for (const auto& s : tsreadtest::sectionsNamed(
           tsreadtest::ffprobe(path, {"-show_entries", "stream=id,codec_type"}), "stream"))
    if (s["codec_type"] == type) return uint16_t(s.number("id"));
  return 0;
}

// The AudioSpecificConfig that ffmpeg writes when it moves the ADTS stream into MP4.
Bytes ffmpegAudioSpecificConfig(const std::string& path) {
  const std::string out = enginetest::writeTempFile({}, ".mp4");
  enginetest::runProgram({"ffmpeg", "-v", "error", "-y", "-i", path, "-map", "0:a", "-c", "copy",
                          "-bsf:a", "aac_adtstoasc", out});
  const std::string text =
      enginetest::runProgram({"ffprobe", "-v", "error", "-show_streams", "-show_data", out});
  // "extradata=\n00000000: 1210 56e5 00   ....\n"
  const size_t at = text.find("extradata=");
  Bytes asc;
  if (at == std::string::npos) return asc;
  std::istringstream lines(text.substr(at));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && line.size() > 10 && line[8] == ':') {
    const std::string hex = line.substr(10, 40);
    std::string digits;
    for (char c : hex)
      if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
      asc.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return asc;
}

// Seven ADTS header bytes (ISO/IEC 14496-3 1.A.2.2.1) without CRC, then a few payload bytes.
Bytes adtsFrame(uint8_t profile, uint8_t frequencyIndex, uint8_t channels) {
  const uint32_t length = 7 + 4;
  Bytes b = {0xFF, 0xF1, uint8_t(profile << 6 | frequencyIndex << 2 | channels >> 2),
             uint8_t((channels & 3) << 6 | (length >> 11 & 3)), uint8_t(length >> 3),
             uint8_t((length & 7) << 5 | 0x1F), 0xFC, 1, 2, 3, 4};
  return b;
}

TEST(AacConfigFromAdts, ProfileIndexAndChannelsGiveTheTwoConfigurationBytes) {
  struct Case {
    uint8_t profile, index, channels, first, second;
  };
  // audio object type = profile + 1 (5 bits), index (4 bits), channels (4 bits), 000.
  const Case cases[] = {{1, 4, 2, 0x12, 0x10}, {1, 3, 2, 0x11, 0x90}, {0, 11, 1, 0x0D, 0x88},
                        {2, 8, 6, 0x1C, 0x30}};
  for (const Case& c : cases) {
    const Bytes frame = adtsFrame(c.profile, c.index, c.channels);
    std::vector<Sample> audio(2);
    const Bytes junk = {0x00, 0x11};
    audio[0].spans = {{junk.data(), uint32_t(junk.size())}};  // not a header: passed over
    audio[1].spans = {{frame.data(), 3}, {frame.data() + 3, uint32_t(frame.size() - 3)}};
    uint8_t out[2] = {0, 0};
    ASSERT_TRUE(aacConfigFromAdts(audio, out));
    EXPECT_EQ(out[0], c.first) << int(c.profile) << " " << int(c.index);
    EXPECT_EQ(out[1], c.second) << int(c.profile) << " " << int(c.index);
  }
  uint8_t out[2] = {7, 7};
  EXPECT_FALSE(aacConfigFromAdts({}, out));
}

std::shared_ptr<SegmentMediaOperation> segmentOperation(const Bytes& bytes, size_t cut,
                                                        Bytes& first, Bytes& second,
                                                        int32_t durationMs) {
  first.assign(bytes.begin(), bytes.begin() + long(cut));
  second.assign(bytes.begin() + long(cut), bytes.end());
  auto op = pipelinetest::mediaOperation(
      pipelinetest::fragmentOver(first, &second, durationMs, 2, 0));
  op->setStartsSequence(true);
  return op;
}

std::vector<const DeliveryOp*> opsOf(const DeliveryPlan& plan) {
  std::vector<const DeliveryOp*> out;
  for (const DeliveryOp* op : plan.ops()) out.push_back(op);
  return out;
}

TEST(SamplePlannerOnSegments, ParameterSetsAreTraceHeadersNalUnitsAndTimesFfprobes) {
  for (const char* name : {"hls/v0_seg1.ts", "ts/h264_aac2.ts"}) {
    SCOPED_TRACE(name);
    const std::string path = enginetest::fixturePath(name);
    const Bytes bytes = enginetest::readFile(path);
    ASSERT_GT(bytes.size(), 188u * 50);
    const uint16_t video = pidOf(path, "video");
    ASSERT_NE(video, 0);
    const uint16_t audio = pidOf(path, "audio");

    SamplePlanner planner(ClockTime::invalid());
    planner.setStreamPids(audio, video);
    EXPECT_EQ(planner.videoPid(), video);
    Bytes first, second;
    // A cut inside a packet: the packet across the border is read whole.
    auto op = segmentOperation(bytes, bytes.size() / 3 + 61, first, second, 2000);
    planner.plan(*op);
    ASSERT_TRUE(op->plan());
    const DeliveryPlan& plan = *op->plan();
    ASSERT_FALSE(plan.empty());
    EXPECT_EQ(plan.firstOp()->kind, DeliveryOpKind::kFragmentStart);

    RecordingDecoder decoder;
    SampleSink sink{&decoder, 0};
    ASSERT_TRUE(announceCodecConfig(sink, opsOf(plan)));
    EXPECT_EQ(decoder.configurations, 1);
    const std::vector<Bytes> expected = traceParameterSets(path);
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(decoder.parameterSets, expected);
    if (audio != 0) {
      const Bytes asc = ffmpegAudioSpecificConfig(path);
      ASSERT_GE(asc.size(), 2u);
      EXPECT_EQ(decoder.config[0], asc[0]);
      EXPECT_EQ(decoder.config[1], asc[1]);
    }

    // Every video access unit in order at ffprobe's presentation time, one per data op.
    std::vector<int64_t> ptsList;
    for (const auto& p : tsreadtest::sectionsNamed(
             tsreadtest::ffprobe(path, {"-select_streams", "v", "-show_entries", "packet=pts"}),
             "packet"))
      ptsList.push_back(p.number("pts"));
    std::vector<int64_t> planned;
    size_t audioSamples = 0;
    for (const DeliveryOp* d : plan.ops()) {
      const auto* s = static_cast<const SampleOp*>(d);
      if (d->kind != DeliveryOpKind::kData) continue;
      ASSERT_EQ(s->batch->video.size(), 1u);
      planned.push_back(int64_t(s->batch->video.front().presentationTime.toPts()));
      EXPECT_TRUE(ClockTime::equals(d->time, s->batch->video.front().presentationTime));
      for (const Sample& a : s->batch->audio) {
        EXPECT_FALSE(ClockTime::isAfter(a.presentationTime, d->time));
        ++audioSamples;
      }
    }
    EXPECT_EQ(planned, ptsList);
    if (audio != 0) EXPECT_GT(audioSamples, 0u);
    EXPECT_EQ(uint32_t(planned.size() > 0 ? 1 : 0), 1u);
  }
}

TEST(SamplePlanner, TransportStreamWithoutSamplesEndsAndStartsAtOldTimePlusDuration) {
  Bytes bytes;
  for (int i = 0; i < 20; ++i) {
    const Bytes p = pipelinetest::tsPacket(0x300, i * 900);
    bytes.insert(bytes.end(), p.begin(), p.end());
  }
  SamplePlanner planner(ClockTime::fromMilliseconds(5000));
  planner.setStreamPids(0x101, 0x100);
  Bytes a, b;
  auto op = segmentOperation(bytes, 188 * 7, a, b, 2000);
  op->setStartsSequence(false);
  planner.plan(*op);
  ASSERT_TRUE(op->plan());
  const auto ops = op->plan()->ops();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0]->kind, DeliveryOpKind::kFragmentEnd);
  EXPECT_EQ(ops[1]->kind, DeliveryOpKind::kFragmentStart);
  EXPECT_EQ(ops[0]->time.toMilliseconds(), 7000);
  EXPECT_EQ(ops[1]->time.toMilliseconds(), 7000);
}

TEST(SamplePlanner, DurationOnlyOperationMovesOnlyTheTimeline) {
  SamplePlanner planner(ClockTime::invalid());
  auto op = SegmentMediaOperation::durationOnly(1, 300);
  planner.plan(*op);
  ASSERT_TRUE(op->plan());
  EXPECT_TRUE(op->plan()->empty());
}

struct ProbeSample {
  int64_t dts, pts;
};

TEST(SamplePlannerOnSegments, Mp4SamplesComeInHundredMillisecondWindowsAtFfprobesTimes) {
  const Bytes init = enginetest::readFile(enginetest::fixturePath("fmp4/init.mp4"));
  SamplePlanner planner(ClockTime::invalid());
  for (const char* name : {"fmp4/seg0.m4s", "fmp4/seg1.m4s"}) {
    SCOPED_TRACE(name);
    const Bytes media = enginetest::readFile(enginetest::fixturePath(name));
    Bytes file = init;
    file.insert(file.end(), media.begin(), media.end());
    const std::string path = enginetest::writeTempFile(file, ".mp4");
    std::istringstream lines(enginetest::runProgram(
        {"ffprobe", "-v", "error", "-ignore_editlist", "1", "-show_entries",
         "packet=stream_index,dts,pts", "-of", "csv=p=0", path}));
    std::vector<ProbeSample> probe;
    for (std::string line; std::getline(lines, line);) {
      const auto f = enginetest::splitFields(line, ',');
      if (f.size() >= 3 && f[0] == "0") probe.push_back({std::stoll(f[2]), std::stoll(f[1])});
    }
    ASSERT_GT(probe.size(), 10u);

    auto document = std::make_shared<IsoBmffDocument>(1);
    document->append(init.data(), init.size());
    document->append(media.data(), media.size());
    ASSERT_TRUE(document->parse());
    ASSERT_TRUE(document->buildFragmentModel());
    const uint32_t timescale = document->track().timescale;
    auto fragment = std::make_shared<DownloadedFragment>(FragmentRequest{});
    fragment->setIsoDocument(document);
    auto op = pipelinetest::mediaOperation(fragment);
    op->setStartsSequence(true);
    op->setEndIsCounted(true);
    planner.plan(*op);
    ASSERT_TRUE(op->plan());
    const auto ops = op->plan()->ops();
    ASSERT_GE(ops.size(), 4u);
    EXPECT_EQ(ops.front()->kind, DeliveryOpKind::kFragmentStart);
    EXPECT_EQ(ops[ops.size() - 2]->kind, DeliveryOpKind::kFragmentEnd);
    EXPECT_EQ(ops.back()->kind, DeliveryOpKind::kCountedEnd);
    EXPECT_EQ(fragment->durationRank(), 4);

    auto us = [&](int64_t t) { return ClockTime::fromMicroseconds(t * 1000000 / timescale); };
    size_t next = 0, dataOps = 0;
    for (const DeliveryOp* d : ops) {
      if (d->kind != DeliveryOpKind::kData) continue;
      ++dataOps;
      const auto& video = static_cast<const SampleOp*>(d)->batch->video;
      ASSERT_FALSE(video.empty());
      EXPECT_TRUE(ClockTime::equals(d->time, video.front().decodingTime));
      for (const Sample& s : video) {
        ASSERT_LT(next, probe.size());
        EXPECT_TRUE(ClockTime::equals(s.decodingTime, us(probe[next].dts))) << next;
        EXPECT_TRUE(ClockTime::equals(s.presentationTime, us(probe[next].pts))) << next;
        EXPECT_LT(ClockTime::difference(s.decodingTime, d->time).toMilliseconds(), 100);
        ++next;
      }
      // The window is full: the next op's first sample lies 100 ms or more after this start.
      if (next < probe.size())
        EXPECT_GE(ClockTime::difference(us(probe[next].dts), d->time).toMilliseconds(), 100);
    }
    EXPECT_EQ(next, probe.size());
    EXPECT_GE(dataOps, 15u);  // 2 s of samples
    EXPECT_LE(dataOps, 21u);
  }
}

TEST(SamplePlannerOnSegments, AudioAndVideoFragmentsInTurnKeepTheirOwnTimelines) {
  // 4 s segments (longer than the timeline's 3 s jump limit) that carry video and audio,
  // each segment read as each track: audio, then video, as the groups hand them on.
  const enginetest::TempFolder folder("planner");
  ASSERT_FALSE(folder.path().empty());
  const std::string& dir = folder.path();
  ASSERT_TRUE(enginetest::makeMuxedFragmentedHls(dir, "64x48"));
  const Bytes init = enginetest::readFile(dir + "/init.mp4");
  SamplePlanner planner(ClockTime::invalid());
  bool first = true;
  // The three segments, then the first two again as after a seek back to the start (the
  // audio first of its kind, the video starting the sequence).
  for (int step = 0; step < 5; ++step) {
    const int n = step < 3 ? step : step - 3;
    if (step == 3) first = true;
    const Bytes media = enginetest::readFile(dir + "/seg" + std::to_string(n) + ".m4s");
    ASSERT_FALSE(media.empty());
    for (uint32_t track : {2u, 1u}) {  // the audio track, then the video track
      SCOPED_TRACE(std::to_string(step) + " " + std::to_string(track));
      Mp4TrackFilter filter(track);
      const Bytes filteredInit = filter.filterInitialisation(init.data(), init.size());
      auto document = std::make_shared<IsoBmffDocument>(1);
      document->append(filteredInit.data(), filteredInit.size());
      std::vector<BufferSegment> pieces;
      filter.filter(media.data(), media.size(), pieces);
      for (const BufferSegment& p : pieces) document->appendSegment(p);
      ASSERT_TRUE(document->parse());
      ASSERT_TRUE(document->buildFragmentModel());
      ASSERT_GT(document->durationMilliseconds(), 3000u);
      auto fragment = std::make_shared<DownloadedFragment>(FragmentRequest{});
      fragment->setIsoDocument(document);
      auto op = pipelinetest::mediaOperation(fragment);
      op->setStartsSequence(first && track == 1);
      op->setFirstOfKind(first);
      planner.plan(*op);
      ASSERT_TRUE(op->plan());
      const DeliveryOp* data = nullptr;
      for (const DeliveryOp* d : op->plan()->ops())
        if (d->kind == DeliveryOpKind::kData && data == nullptr) data = d;
      ASSERT_NE(data, nullptr);
      const auto& batch = *static_cast<const SampleOp*>(data)->batch;
      const Sample& s = track == 1 ? batch.video.front() : batch.audio.front();
      // The fragment's own decode time: no kind's fragment moved the other's timeline.
      EXPECT_EQ(s.decodingTime.toMilliseconds(),
                int64_t(document->decodeTimeMicroseconds() / 1000));
      fragment->setIsoDocument(nullptr);
    }
    first = false;
  }
}

}  // namespace

namespace mp4stream {

// One track of a DASH presentation: its initialisation segment and media segments.
struct TrackFiles {
  Bytes init;
  std::vector<Bytes> segments;
};

TrackFiles trackFiles(const std::string& folder, int stream, int segments) {
  TrackFiles t;
  t.init = enginetest::readFile(folder + "/init-stream" + std::to_string(stream) + ".m4s");
  for (int n = 1; n <= segments; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "/chunk-stream%d-%05d.m4s", stream, n);
    t.segments.push_back(enginetest::readFile(folder + name));
  }
  return t;
}

// A DASH presentation ffmpeg makes here: H.264 High with two B-frames (composition offsets,
// samples out of presentation order) and AAC, 2 s segments.
std::string highProfilePresentation() {
  static const std::string folder = [] {
    const std::string marker = enginetest::writeTempFile({}, ".dir");
    const std::string dir = marker + ".d";
    enginetest::runProgram(
        {"sh", "-c",
         "mkdir -p '" + dir + "' && ffmpeg -nostdin -v error -f lavfi -i "
         "testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=550:sample_rate=48000 -t 6 "
         "-c:v libx264 -profile:v high -pix_fmt yuv420p -g 50 -bf 2 -c:a aac -ac 2 -f dash "
         "-seg_duration 2 -use_timeline 1 -use_template 1 "
         "-adaptation_sets 'id=0,streams=v id=1,streams=a' '" + dir + "/manifest.mpd'"});
    return dir;
  }();
  return folder;
}

// ffmpeg's decode of a stream file: one MD5 per picture or audio frame, in output order.
std::vector<std::string> decodedHashes(const Bytes& bytes, const std::string& suffix) {
  const std::string path = enginetest::writeTempFile(bytes, suffix);
  std::istringstream lines(enginetest::runProgram(
      {"ffmpeg", "-v", "error", "-i", path, "-f", "framemd5", "-"}));
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line.substr(line.rfind(',') + 1));
  }
  return out;
}

// ffmpeg's own copy of the track as an ADTS stream.
Bytes ffmpegAdts(const Bytes& file) {
  const std::string in = enginetest::writeTempFile(file, ".mp4");
  const std::string out = enginetest::writeTempFile({}, ".aac");
  enginetest::runProgram({"ffmpeg", "-v", "error", "-y", "-i", in, "-c", "copy", "-f", "adts", out});
  return enginetest::readFile(out);
}

// The first SPS and PPS of ffmpeg's start-code form of the track (its parameter sets moved in
// band), as RBSPs.
std::vector<Bytes> annexBParameterSets(const std::string& path) {
  const std::string out = enginetest::writeTempFile({}, ".h264");
  enginetest::runProgram({"ffmpeg", "-v", "error", "-y", "-i", path, "-map", "0:v", "-c", "copy",
                          "-bsf:v", "h264_mp4toannexb", "-f", "h264", out});
  const Bytes b = enginetest::readFile(out);
  std::vector<size_t> starts;  // first byte after each 00 00 01
  for (size_t i = 0; i + 3 <= b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) starts.push_back(i + 3);
  std::vector<Bytes> sets;
  for (uint8_t wanted : {7, 8}) {
    for (size_t k = 0; k < starts.size(); ++k) {
      if ((b[starts[k]] & 0x1F) != wanted) continue;
      size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : b.size();
      while (end > starts[k] && b[end - 1] == 0) --end;  // a four-byte code's leading zero
      sets.push_back(rbspOf(b[starts[k]], Bytes(b.begin() + long(starts[k]) + 1, b.begin() + long(end))));
      break;
    }
  }
  return sets;
}

// ffprobe's count of key-frame packets of the file's video.
size_t keyPackets(const std::string& path) {
  std::istringstream lines(enginetest::runProgram(
      {"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=flags", "-of",
       "csv=p=0", path}));
  size_t n = 0;
  for (std::string line; std::getline(lines, line);) n += line.find('K') != std::string::npos;
  return n;
}

}  // namespace mp4stream

// Each MP4 sample comes out as what the element's decoders read: a sync video sample leads with
// the track's SPS and PPS (so the access units in start-code form decode, without the
// initialisation segment, to ffmpeg's pictures of the track), an AAC sample with its ADTS
// header (the samples joined are ffmpeg's ADTS copy of the track byte for byte); the first
// segment's ops announce both configurations.
TEST(SamplePlannerOnSegments, Mp4SamplesBecomeTheStreamsTheDecodersRead) {
  struct Case {
    const char* name;
    std::string folder;
    int stream, segments;
    bool video;
  };
  const Case cases[] = {
      {"baseline video", enginetest::fixturePath("dash/timeline"), 0, 3, true},
      {"AAC audio", enginetest::fixturePath("dash/timeline"), 1, 4, false},
      {"high profile video with B-frames", mp4stream::highProfilePresentation(), 0, 3, true},
      {"AAC audio beside it", mp4stream::highProfilePresentation(), 1, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const mp4stream::TrackFiles track = mp4stream::trackFiles(c.folder, c.stream, c.segments);
    ASSERT_FALSE(track.init.empty());
    Bytes whole = track.init;
    for (const Bytes& s : track.segments) {
      ASSERT_FALSE(s.empty());
      whole.insert(whole.end(), s.begin(), s.end());
    }
    const std::string wholePath = enginetest::writeTempFile(whole, ".mp4");

    SamplePlanner planner(ClockTime::invalid());
    Bytes stream;
    size_t syncSamples = 0;
    for (size_t i = 0; i < track.segments.size(); ++i) {
      auto document = std::make_shared<IsoBmffDocument>(1);
      document->append(track.init.data(), track.init.size());
      document->append(track.segments[i].data(), track.segments[i].size());
      ASSERT_TRUE(document->parse());
      ASSERT_TRUE(document->buildFragmentModel());
      auto fragment = std::make_shared<DownloadedFragment>(FragmentRequest{});
      fragment->setIsoDocument(document);
      auto op = pipelinetest::mediaOperation(fragment);
      op->setStartsSequence(i == 0);
      planner.plan(*op);
      ASSERT_TRUE(op->plan());
      if (i == 0) {
        RecordingDecoder decoder;
        SampleSink sink{&decoder, 0};
        ASSERT_TRUE(announceCodecConfig(sink, opsOf(*op->plan())));
        if (c.video) {
          const std::vector<Bytes> sets = mp4stream::annexBParameterSets(wholePath);
          EXPECT_EQ(sets.size(), 2u);
          EXPECT_EQ(decoder.parameterSets, sets);
        } else {
          // The AudioSpecificConfig of the track's own sample entry, as ffmpeg reads it.
          const Bytes asc = ffmpegAudioSpecificConfig(wholePath);
          ASSERT_GE(asc.size(), 2u);
          EXPECT_EQ(decoder.config[0], asc[0]);
          EXPECT_EQ(decoder.config[1], asc[1]);
        }
      }
      for (const DeliveryOp* d : op->plan()->ops()) {
        if (d->kind != DeliveryOpKind::kData) continue;
        const SampleBatch& batch = *static_cast<const SampleOp*>(d)->batch;
        EXPECT_EQ(c.video ? batch.audio.size() : batch.video.size(), 0u);
        for (const Sample& s : batch.video) {
          // The first entry stands for the sample itself (no NAL unit).
          ASSERT_GE(s.nalUnits.size(), 2u);
          EXPECT_EQ(s.nalUnits[0].headerByte, kSamplePlaceholderHeader);
          if (s.flags & 1) {
            ++syncSamples;
            ASSERT_GE(s.nalUnits.size(), 4u);
            EXPECT_EQ(s.nalUnits[1].headerByte & 0x1F, 7);
            EXPECT_EQ(s.nalUnits[2].headerByte & 0x1F, 8);
          }
          for (size_t n = 1; n < s.nalUnits.size(); ++n) {
            stream.insert(stream.end(), {0, 0, 0, 1, s.nalUnits[n].headerByte});
            for (const Span& span : s.nalUnits[n].spans)
              stream.insert(stream.end(), span.data, span.data + span.length);
          }
        }
        for (const Sample& s : batch.audio) {
          const Bytes frame = bytesOf(s.spans);
          ASSERT_GE(frame.size(), 7u);
          // aac_frame_length covers the whole frame.
          EXPECT_EQ(size_t((frame[3] & 3) << 11 | frame[4] << 3 | frame[5] >> 5), frame.size());
          stream.insert(stream.end(), frame.begin(), frame.end());
        }
      }
    }
    if (c.video) {
      EXPECT_EQ(syncSamples, mp4stream::keyPackets(wholePath));
      const auto want = mp4stream::decodedHashes(whole, ".mp4");
      ASSERT_FALSE(want.empty());
      EXPECT_EQ(mp4stream::decodedHashes(stream, ".h264"), want);
    } else {
      const Bytes want = mp4stream::ffmpegAdts(whole);
      ASSERT_FALSE(want.empty());
      EXPECT_EQ(stream.size(), want.size());
      EXPECT_TRUE(stream == want);
    }
  }
}
