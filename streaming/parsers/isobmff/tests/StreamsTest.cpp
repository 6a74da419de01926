// The document against ffprobe and ffmpeg on the fragmented MP4 that ffmpeg writes: the
// origin's HLS (fMP4) and DASH streams and the script's one-codec files. Each fragment is
// parsed as the pipeline parses it (initialisation segment + one media segment), and every
// sample is compared with ffprobe's packet at the same file position; the Annex B form of the
// video samples must decode to ffmpeg's frames of the MP4 itself, and the ADTS form of the
// AAC samples must equal ffmpeg's own ADTS output byte for byte. Finally a fragment appended
// in small pieces must give the model of a one-shot parse.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>
#include <sstream>

#include "BoxWriter.h"
#include "enginetest/StreamFixtures.h"
#include "parsers/isobmff/BoxHeader.h"
#include "parsers/isobmff/CodecConfigurationBoxes.h"
#include "parsers/isobmff/FileBoxes.h"
#include "parsers/isobmff/FourCc.h"
#include "parsers/isobmff/SampleEntries.h"

namespace {

using namespace orbel::abr;
using namespace isotest;
using nlohmann::json;

// A fragmented file: its bytes, the initialisation segment's length and the media segments.
struct Track {
  std::string label;
  std::string path;  // of the bytes as one file (for ffprobe and ffmpeg)
  Bytes file;
  size_t initLength = 0;
  std::vector<std::pair<size_t, size_t>> fragments;  // offset, length
};

// The top-level boxes: an independent walk (not the code under test).
std::vector<std::pair<std::string, std::pair<size_t, size_t>>> topLevel(const Bytes& b) {
  std::vector<std::pair<std::string, std::pair<size_t, size_t>>> boxes;
  size_t at = 0;
  while (at + 8 <= b.size()) {
    uint64_t size =
        uint64_t(b[at]) << 24 | uint64_t(b[at + 1]) << 16 | uint64_t(b[at + 2]) << 8 | b[at + 3];
    if (size == 1) {
      size = 0;
      for (int i = 0; i < 8; ++i) size = size << 8 | b[at + 8 + size_t(i)];
    }
    if (size == 0) size = b.size() - at;
    if (size < 8) break;
    boxes.push_back({std::string(b.begin() + long(at) + 4, b.begin() + long(at) + 8), {at, size}});
    at += size;
  }
  return boxes;
}

// A fragmented file cut at its moof boxes.
Track fromFile(const std::string& relative) {
  Track t;
  t.label = relative;
  t.path = enginetest::fixturePath(relative);
  t.file = enginetest::readFile(t.path);
  const auto boxes = topLevel(t.file);
  for (const auto& [type, place] : boxes) {
    if (type == "moof") t.fragments.push_back({place.first, 0});
    if (t.fragments.empty()) t.initLength = place.first + place.second;
  }
  for (size_t i = 0; i < t.fragments.size(); ++i) {
    const size_t end = i + 1 < t.fragments.size() ? t.fragments[i + 1].first : t.file.size();
    t.fragments[i].second = end - t.fragments[i].first;
  }
  return t;
}

// An initialisation segment and media segments, joined into one file.
Track fromSegments(const std::string& label, const std::string& init,
                   const std::vector<std::string>& segments) {
  Track t;
  t.label = label;
  t.file = enginetest::readFile(enginetest::fixturePath(init));
  t.initLength = t.file.size();
  for (const std::string& s : segments) {
    const Bytes b = enginetest::readFile(enginetest::fixturePath(s));
    t.fragments.push_back({t.file.size(), b.size()});
    t.file.insert(t.file.end(), b.begin(), b.end());
  }
  t.path = enginetest::writeTempFile(t.file, ".mp4");
  return t;
}

// The streams with their extradata (-show_data with packets would dump their bytes too).
json ffprobe(const Track& t) {
  return json::parse(enginetest::runProgram({"ffprobe", "-v", "error", "-show_streams",
                                             "-show_data", "-of", "json", t.path}),
                     nullptr, false);
}

// The bytes of ffprobe's hexdump text ("00000000: 0164 001e ...  text").
Bytes hexdumpBytes(const std::string& dump) {
  Bytes b;
  std::istringstream lines(dump);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string hex = line.substr(colon + 2, 40);
    for (size_t i = 0; i + 1 < hex.size(); ++i) {
      if (hex[i] == ' ') continue;
      b.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
      ++i;
    }
  }
  return b;
}

struct Packet {
  int64_t dts = 0;
  int64_t duration = -1;
  uint64_t size = 0;
  bool key = false;
};

// ffprobe's packets of one stream by file position (CSV lines: stream_index, dts, duration,
// size, pos, flags; without their data).
std::map<uint64_t, Packet> packetsOf(const Track& t, int stream) {
  const std::string text = enginetest::runProgram(
      {"ffprobe", "-v", "error", "-ignore_editlist", "1", "-show_entries",
       "packet=stream_index,dts,duration,size,pos,flags", "-of", "csv=p=0", t.path});
  std::map<uint64_t, Packet> packets;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::vector<std::string> f = enginetest::splitFields(line, ',');
    if (f.size() < 6 || std::stoi(f[0]) != stream) continue;
    Packet k;
    k.dts = std::stoll(f[1]);
    if (f[2] != "N/A") k.duration = std::stoll(f[2]);
    k.size = std::stoull(f[3]);
    k.key = f[5][0] == 'K';
    packets[std::stoull(f[4])] = k;
  }
  return packets;
}

// One document per fragment, as the pipeline makes it.
struct Fragment {
  Fragment(const Track& t, size_t index) : document(1) {
    document.append(t.file.data(), t.initLength);
    document.append(t.file.data() + t.fragments[index].first, t.fragments[index].second);
  }
  IsoBmffDocument document;
};

const IsoBox* sampleEntry(const IsoBmffDocument& d) {
  BoxList found;
  if (!findBoxByPath(d.root(), {"moov", "trak", "mdia", "minf", "stbl", "stsd"}, found) ||
      found.empty()) {
    return nullptr;
  }
  const auto* entries = found.front()->children();
  return entries && !entries->empty() && !entries->front().boxes.empty()
             ? entries->front().boxes.front().get()
             : nullptr;
}

// The stream fields, the codec configuration and every sample of every fragment against
// ffprobe; `checked` false for a file with two tracks, whose first track only is modelled.
void compareWithFfprobe(const Track& t, bool checked = true) {
  SCOPED_TRACE(t.label);
  ASSERT_FALSE(t.fragments.empty());
  const json probe = ffprobe(t);
  ASSERT_TRUE(probe.contains("streams"));
  const json& stream = probe["streams"][0];
  const std::map<uint64_t, Packet> packets = packetsOf(t, 0);
  size_t matched = 0;
  for (size_t f = 0; f < t.fragments.size(); ++f) {
    SCOPED_TRACE("fragment " + std::to_string(f));
    Fragment fragment(t, f);
    IsoBmffDocument& d = fragment.document;
    ASSERT_TRUE(d.parse());
    EXPECT_EQ(d.runChecks(), checked);
    if (!checked) ASSERT_TRUE(d.buildFragmentModel());
    const FragmentTrackInfo& track = d.track();
    EXPECT_EQ("1/" + std::to_string(track.timescale), stream["time_base"].get<std::string>());
    const std::string kind = stream["codec_type"].get<std::string>();
    EXPECT_EQ(d.trackKind(), kind == "audio" ? TrackKind::kAudio : TrackKind::kVideo);
    const std::string language = stream.contains("tags") && stream["tags"].contains("language")
                                     ? stream["tags"]["language"].get<std::string>()
                                     : "und";
    EXPECT_EQ(d.language(), language);
    // The handler's name as ffprobe reads it (the bytes up to the terminating zero).
    BoxList handlers;
    ASSERT_TRUE(findBoxByPath(d.root(), {"moov", "trak", "mdia", "hdlr"}, handlers));
    const std::string name = static_cast<const HandlerBox*>(handlers.front())->name;
    if (stream.contains("tags") && stream["tags"].contains("handler_name")) {
      EXPECT_EQ(name.substr(0, name.find('\0')), stream["tags"]["handler_name"].get<std::string>());
    }
    const IsoBox* entry = sampleEntry(d);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->type(), stream["codec_tag_string"].get<std::string>());
    const FormatDescription& description = *d.formatDescription();
    if (kind == "video") {
      EXPECT_EQ(description.visualInfo.width, stream["width"].get<int>());
      EXPECT_EQ(description.visualInfo.height, stream["height"].get<int>());
    } else {
      const auto* audio = static_cast<const AudioSampleEntry*>(entry);
      const int rate = std::stoi(stream["sample_rate"].get<std::string>());
      const int channels = stream["channels"].get<int>();
      if (const auto* aac = dynamic_cast<const AacFormatDescription*>(&description)) {
        EXPECT_EQ(int(aac->rate()), rate);
        EXPECT_EQ(int(aac->channels()), channels);
        const auto* esds = static_cast<const EsDescriptorBox*>(entry->firstChild("esds"));
        ASSERT_NE(esds, nullptr);
        EXPECT_EQ(esds->decoderConfig.channelConfiguration, channels);
      } else {
        EXPECT_EQ(int(audio->sampleRate), rate);
        if (const auto* dac3 = static_cast<const Ac3SpecificBox*>(entry->firstChild("dac3"))) {
          EXPECT_EQ(int(ac3ChannelCount(dac3->acmod, dac3->lfeon)), channels);
        }
      }
    }
    // The codec configuration record is ffmpeg's extradata.
    const Bytes extradata = stream.contains("extradata")
                                ? hexdumpBytes(stream["extradata"].get<std::string>())
                                : Bytes{};
    if (const IsoBox* avcc = entry->firstChild("avcC")) {
      EXPECT_EQ(bytesOf(avcc->payloadCursor()), extradata);
      const auto* config = static_cast<const AvcConfigurationBox*>(avcc);
      // Each parameter set as the record lists it.
      Bytes rebuilt = Bytes(extradata.begin(), extradata.begin() + 5);
      size_t sps = 0;
      for (const ParameterSetEntry& set : config->parameterSets) sps += (set.nalHeader & 0x1F) == 7;
      u8(rebuilt, 0xE0 | uint32_t(sps));
      size_t i = 0;
      for (const ParameterSetEntry& set : config->parameterSets) {
        if (i++ == sps) u8(rebuilt, uint32_t(config->parameterSets.size() - sps));
        u16(rebuilt, uint32_t(set.data.size() + 1));
        u8(rebuilt, set.nalHeader);
        const Bytes data = bytesOf(set.data);
        rebuilt.insert(rebuilt.end(), data.begin(), data.end());
      }
      EXPECT_EQ(rebuilt, Bytes(extradata.begin(), extradata.begin() + long(rebuilt.size())));
      EXPECT_EQ(description.parameterSets->size(), config->parameterSets.size());
    }
    if (const IsoBox* hvcc = entry->firstChild("hvcC")) {
      EXPECT_EQ(bytesOf(hvcc->payloadCursor()), extradata);
      const auto* config = static_cast<const HevcConfigurationBox*>(hvcc);
      Bytes arrays;
      u8(arrays, uint32_t(config->nalArrays.size()));
      size_t units = 0;
      for (const NalArrayEntry& a : config->nalArrays) {
        u8(arrays, uint32_t(a.arrayCompleteness) << 7 | a.nalUnitType);
        u16(arrays, uint32_t(a.unitLengths.size()));
        BufferCursor c = a.data;
        for (uint16_t length : a.unitLengths) {
          u16(arrays, length);
          const Bytes unit = bytesOf(BufferCursor::window(c, length));
          arrays.insert(arrays.end(), unit.begin(), unit.end());
          c.advance(length);
          ++units;
        }
      }
      ASSERT_GE(extradata.size(), 22u);
      EXPECT_EQ(arrays, Bytes(extradata.begin() + 22, extradata.end()));
      EXPECT_EQ(description.parameterSets->size(), units);
      EXPECT_EQ(config->lengthSizeMinusOne, 3);
    }

    // Every sample against the packet at its position.
    uint64_t decodeTime = track.baseMediaDecodeTime;
    uint64_t total = 0;
    size_t samples = 0;
    for (auto s = d.beginSamples(), e = d.endSamples(); s != e; ++s, ++samples) {
      const uint64_t pos = uint64_t(s->data.currentData() - t.file.data());
      const auto it = packets.find(pos);
      ASSERT_NE(it, packets.end()) << "no packet at " << pos;
      const Packet& p = it->second;
      EXPECT_EQ(s->size.value, p.size) << pos;
      // ffprobe gives the stream's last packet the codec's frame duration, not the run's.
      if (p.duration >= 0 && pos != packets.rbegin()->first) {
        EXPECT_EQ(s->duration.value, uint64_t(p.duration)) << pos;
      }
      EXPECT_EQ(int64_t(decodeTime), p.dts) << pos;
      EXPECT_EQ(s->isSync(), p.key) << pos;
      decodeTime += s->duration.value;
      total += s->duration.value;
      ++matched;
    }
    EXPECT_GT(samples, 0u);
    EXPECT_EQ(track.totalDuration, total);
    EXPECT_NEAR(double(d.decodeTimeScaled(1000000)),
                double(track.baseMediaDecodeTime) * 1e6 / track.timescale, 1e-3);
    EXPECT_NEAR(double(d.durationScaled(1000)), double(total) * 1e3 / track.timescale, 1e-6);
  }
  EXPECT_EQ(matched, packets.size());
}

TEST(Streams, DashTracksMatchFfprobe) {
  for (const char* kind : {"timeline", "number"}) {
    for (int stream = 0; stream < 2; ++stream) {
      std::vector<std::string> chunks;
      for (int n = 1; n <= 4; ++n) {
        char name[80];
        std::snprintf(name, sizeof name, "dash/%s/chunk-stream%d-%05d.m4s", kind, stream, n);
        if (!enginetest::readFile(enginetest::fixturesRoot() + "/" + name).empty()) {
          chunks.push_back(name);
        }
      }
      compareWithFfprobe(fromSegments(
          std::string(kind) + " " + std::to_string(stream),
          "dash/" + std::string(kind) + "/init-stream" + std::to_string(stream) + ".m4s", chunks));
    }
  }
}

TEST(Streams, FragmentedFilesOfEachCodecMatchFfprobe) {
  for (const char* name : {"h264.mp4", "aac.mp4", "hevc.mp4", "ac3.mp4", "eac3.mp4"}) {
    compareWithFfprobe(fromFile(std::string("fragmented/") + name));
  }
}

TEST(Streams, HlsFmp4SegmentsCarryTwoTracksAndFailTheOneTrackCheck) {
  // ffmpeg's HLS fMP4 muxes video and audio into one track fragment each per moof: the
  // document's checks want one track; the model still reads the first.
  compareWithFfprobe(fromSegments("hls fmp4", "fmp4/init.mp4",
                                  {"fmp4/seg0.m4s", "fmp4/seg1.m4s", "fmp4/seg2.m4s"}),
                     false);
}

std::vector<std::string> frameHashes(const std::string& text) {
  std::vector<std::string> hashes;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    hashes.push_back(line.substr(line.rfind(',') + 1));
  }
  return hashes;
}

// Every sample of every fragment through getBytes with the requests.
Bytes allSampleBytes(const Track& t, uint32_t requests) {
  Bytes all;
  for (size_t f = 0; f < t.fragments.size(); ++f) {
    Fragment fragment(t, f);
    EXPECT_TRUE(fragment.document.parse() && fragment.document.runChecks());
    for (auto s = fragment.document.beginSamples(), e = fragment.document.endSamples(); s != e;
         ++s) {
      const Bytes b = bytesOf(s->getBytes(requests));
      all.insert(all.end(), b.begin(), b.end());
    }
  }
  return all;
}

TEST(Streams, AnnexBSamplesDecodeToTheFramesOfTheMp4) {
  for (const auto& [name, format] :
       {std::pair<const char*, const char*>{"h264.mp4", "h264"}, {"hevc.mp4", "hevc"}}) {
    SCOPED_TRACE(name);
    const Track t = fromFile(std::string("fragmented/") + name);
    const Bytes annexB = allSampleBytes(t, kRequestParameterSets | kRequestStartCodes);
    const std::string raw = enginetest::writeTempFile(annexB, std::string(".") + format);
    const auto ours = frameHashes(enginetest::runProgram(
        {"ffmpeg", "-v", "error", "-f", format, "-i", raw, "-f", "framemd5", "-"}));
    const auto direct = frameHashes(
        enginetest::runProgram({"ffmpeg", "-v", "error", "-i", t.path, "-f", "framemd5", "-"}));
    ASSERT_GT(direct.size(), 20u);
    EXPECT_EQ(ours, direct);
  }
}

TEST(Streams, AdtsSamplesEqualFfmpegsAdtsOutput) {
  std::vector<Track> tracks = {fromFile("fragmented/aac.mp4")};
  tracks.push_back(fromSegments(
      "dash audio", "dash/timeline/init-stream1.m4s",
      {"dash/timeline/chunk-stream1-00001.m4s", "dash/timeline/chunk-stream1-00002.m4s",
       "dash/timeline/chunk-stream1-00003.m4s", "dash/timeline/chunk-stream1-00004.m4s"}));
  for (const Track& t : tracks) {
    SCOPED_TRACE(t.label);
    const Bytes ours = allSampleBytes(t, kRequestFrameHeader);
    const std::string adts = enginetest::runProgram(
        {"ffmpeg", "-v", "error", "-i", t.path, "-c:a", "copy", "-f", "adts", "-"});
    ASSERT_GT(adts.size(), 1000u);
    EXPECT_TRUE(ours == Bytes(adts.begin(), adts.end())) << ours.size() << " vs " << adts.size();
  }
}

// What a parse gives, to compare parses.
struct Model {
  uint32_t timescale;
  uint64_t baseMediaDecodeTime;
  uint64_t totalDuration;
  TrackKind kind;
  std::string language;
  uint32_t codecTag;
  std::vector<std::tuple<const uint8_t*, uint32_t, uint32_t, uint32_t>> samples;
  bool operator==(const Model&) const = default;
};

Model modelOf(const IsoBmffDocument& d) {
  Model m{d.track().timescale,
          d.track().baseMediaDecodeTime,
          d.track().totalDuration,
          d.trackKind(),
          d.language(),
          d.formatDescription()->codecTag,
          {}};
  for (auto s = d.beginSamples(), e = d.endSamples(); s != e; ++s) {
    m.samples.emplace_back(s->data.currentData(), s->size.value, s->duration.value, s->flags.value);
  }
  return m;
}

const DocumentCheck* lengthCheck(const IsoBmffDocument& d) {
  for (const auto& c : d.checks()) {
    if (c->name() == "Fragment Length") return c.get();
  }
  return nullptr;
}

// Appends the first fragment in pieces (0: random sizes), parsing and checking after each,
// and compares the model with a one-shot parse.
void parseInPieces(const Track& t, size_t piece) {
  SCOPED_TRACE(t.label + " in pieces of " + std::to_string(piece));
  std::mt19937 random(28);
  Fragment whole(t, 0);
  ASSERT_TRUE(whole.document.parse() && whole.document.runChecks());
  const Model expected = modelOf(whole.document);

  IsoBmffDocument d(1);
  d.append(t.file.data(), t.initLength);
  const uint8_t* at = t.file.data() + t.fragments[0].first;
  const uint8_t* end = at + t.fragments[0].second;
  bool sawIncompleteMdat = false;
  while (at < end) {
    size_t n = piece != 0 ? piece : std::uniform_int_distribution<size_t>(1, 3000)(random);
    n = std::min<size_t>(n, size_t(end - at));
    d.append(at, n);
    at += n;
    if (!d.parse()) continue;
    const bool passed = d.runChecks();
    if (d.status() == BoxParseStatus::kIncompleteMediaData) {
      sawIncompleteMdat = true;
      ASSERT_NE(lengthCheck(d), nullptr);
      EXPECT_FALSE(lengthCheck(d)->strict());
      EXPECT_TRUE(passed);
    }
  }
  EXPECT_TRUE(sawIncompleteMdat);
  ASSERT_EQ(d.status(), BoxParseStatus::kOk);
  ASSERT_NE(lengthCheck(d), nullptr);
  EXPECT_TRUE(lengthCheck(d)->strict());
  ASSERT_TRUE(d.runChecks());
  EXPECT_TRUE(modelOf(d) == expected);
}

TEST(Streams, AFragmentInOneBytePiecesGivesTheModelOfAOneShotParse) {
  parseInPieces(fromFile("fragmented/aac.mp4"), 1);
}

TEST(Streams, AFragmentInLargerPiecesGivesTheModelOfAOneShotParse) {
  const Track audio = fromSegments("dash audio", "dash/timeline/init-stream1.m4s",
                                   {"dash/timeline/chunk-stream1-00001.m4s"});
  const Track video = fromFile("fragmented/h264.mp4");
  parseInPieces(audio, 7);
  parseInPieces(audio, 0);
  parseInPieces(video, 752);
  parseInPieces(video, 0);
}

}  // namespace
