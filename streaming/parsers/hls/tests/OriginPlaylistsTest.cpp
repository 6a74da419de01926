// The playlists of the engine's stream set (scripts/make_stream_fixtures.sh, made by ffmpeg),
// fetched from the test origin through the message client and loaded into HlsManifest, against
// what the files say (read by a small python3 reader), ffprobe's durations and openssl's
// decryption with the keys and IVs the manifest gives.

#include <gtest/gtest.h>

#include <sstream>

#include "enginetest/HttpFetch.h"
#include "enginetest/OriginServer.h"
#include "enginetest/StreamFixtures.h"
#include "parsers/hls/HlsManifest.h"

namespace orbel::abr {
namespace {

// One line per segment ("seg", playlist, sequence, EXTINF in ms, URI, range length, range
// offset, date-time in ms or -1, discontinuity sequence), then ffprobe's duration
// ("probe", playlist, ms).
constexpr const char* kPlaylistReader = R"PY(
import concurrent.futures, datetime, decimal, json, os, subprocess, sys
root = sys.argv[1]
for rel in sys.argv[2:]:
    seq, disc, dur, length, offset, pdt, last = 0, 0, None, 0, 0, -1, None
    for line in open(os.path.join(root, rel)).read().splitlines():
        if line.startswith("#EXT-X-MEDIA-SEQUENCE:"):
            seq = int(line.split(":", 1)[1])
        elif line.startswith("#EXT-X-DISCONTINUITY-SEQUENCE:"):
            disc = int(line.split(":", 1)[1])
        elif line == "#EXT-X-DISCONTINUITY":
            disc += 1
        elif line.startswith("#EXTINF:"):
            dur = int(decimal.Decimal(line[8:].split(",")[0]) * 1000)
        elif line.startswith("#EXT-X-BYTERANGE:"):
            byterange = line.split(":", 1)[1]
            n, _, at = byterange.partition("@")
            length = int(n)
            offset = int(at) if at else last
        elif line.startswith("#EXT-X-PROGRAM-DATE-TIME:"):
            text = line.split(":", 1)[1]
            pdt = round(datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%f%z").timestamp() * 1000)
        elif line and not line.startswith("#"):
            print("seg\t%s\t%d\t%d\t%s\t%d\t%d\t%d\t%d" % (rel, seq, dur, line, length, offset, pdt, disc))
            last = offset + length
            seq, length, offset = seq + 1, 0, 0
            if pdt >= 0:
                pdt += dur
def probe(rel):
    out = subprocess.run(["ffprobe", "-v", "error", "-allowed_extensions", "ALL", "-show_entries",
                          "format=duration", "-of", "json", os.path.join(root, rel)],
                         capture_output=True, text=True).stdout
    return "probe\t%s\t%d" % (rel, round(float(json.loads(out)["format"]["duration"]) * 1000))
with concurrent.futures.ThreadPoolExecutor(4) as pool:
    for line in pool.map(probe, sys.argv[2:]):
        print(line)
)PY";

// The first 16 bytes of a segment decrypted with a key file and an IV (hex), in hex.
constexpr const char* kDecryptFirstBlock = R"PY(
import subprocess, sys
key = open(sys.argv[1], "rb").read().hex()
for path, iv in zip(sys.argv[2::2], sys.argv[3::2]):
    data = subprocess.run(["openssl", "aes-128-cbc", "-d", "-nopad", "-K", key, "-iv", iv, "-in",
                           path], capture_output=True).stdout
    print(data[:16].hex())
)PY";

struct FileSegment {
  int32_t sequence;
  int32_t durationMs;
  std::string uri;
  uint64_t length;
  uint64_t offset;
  int64_t dateTimeMs;
  int32_t discontinuitySequence;
};

struct FileReading {
  std::map<std::string, std::vector<FileSegment>> segments;
  std::map<std::string, int64_t> probeMs;
};

FileReading readPlaylistFiles(const std::vector<std::string>& playlists) {
  std::vector<std::string> args = {enginetest::fixturesRoot()};
  args.insert(args.end(), playlists.begin(), playlists.end());
  FileReading reading;
  std::istringstream lines(enginetest::runPython(kPlaylistReader, args));
  std::string line;
  while (std::getline(lines, line)) {
    const std::vector<std::string> f = enginetest::splitFields(line);
    if (f.size() == 3 && f[0] == "probe") reading.probeMs[f[1]] = std::stoll(f[2]);
    if (f.size() != 9 || f[0] != "seg") continue;
    reading.segments[f[1]].push_back({std::stoi(f[2]), std::stoi(f[3]), f[4], std::stoull(f[5]),
                                      std::stoull(f[6]), std::stoll(f[7]), std::stoi(f[8])});
  }
  return reading;
}

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

class HlsAgainstTheOrigin : public ::testing::Test {
 protected:
  // One origin for the suite: starting one takes a python start-up.
  static void SetUpTestSuite() {
    origin = new enginetest::OriginServer(enginetest::fixturesRoot());
  }
  static void TearDownTestSuite() {
    delete origin;
    origin = nullptr;
  }

  // Fetches `path` through the message client and loads it into `manifest`.
  bool fetchInto(HlsManifest& manifest, const std::string& path,
                 const std::string& trackPath = "") {
    const enginetest::FetchResult r = enginetest::fetch(origin_.url(path));
    EXPECT_EQ(r.status, 200) << path;
    const std::vector<uint8_t> body = r.body();
    return manifest.load(body.data(), body.size(), origin_.url(path), "", trackPath);
  }
  static std::string folderOf(const std::string& path) {
    return path.substr(0, path.rfind('/') + 1);
  }

  static enginetest::OriginServer* origin;
  enginetest::OriginServer& origin_ = *origin;
};

enginetest::OriginServer* HlsAgainstTheOrigin::origin = nullptr;

const char* const kLonePath = "Bitrate/100000000";

TEST_F(HlsAgainstTheOrigin, MediaPlaylistsReadAsTheFilesAndFfprobeSay) {
  ASSERT_TRUE(origin_.running());
  const std::vector<std::string> playlists = {
      "hls/v0.m3u8",       "hls/v1.m3u8",       "hls/v2.m3u8",          "single/index.m3u8",
      "fmp4/index.m3u8",   "aes/iv.m3u8",       "aes/noiv.m3u8",        "aes/derived.m3u8",
      "pdt/index.m3u8",    "joined/index.m3u8", "iframes/iframes.m3u8", "iframes/index.m3u8",
      "packed/index.m3u8", "subs/v0/index.m3u8"};
  const FileReading files = readPlaylistFiles(playlists);
  ASSERT_EQ(files.segments.size(), playlists.size());
  for (const std::string& rel : playlists) {
    SCOPED_TRACE(rel);
    HlsManifest manifest(origin_.url("/" + folderOf(rel)), rel.substr(rel.rfind('/') + 1));
    ASSERT_TRUE(fetchInto(manifest, "/" + rel));
    const MasterEntry* entry = manifest.variants().firstLoadedEntry(false);
    ASSERT_NE(entry, nullptr);
    const auto& segments = entry->segments->segments;
    const std::vector<FileSegment>& expected = files.segments.at(rel);
    ASSERT_EQ(segments.size(), expected.size());
    int64_t totalMs = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
      const HlsSegment& s = segments[i];
      const FileSegment& e = expected[i];
      EXPECT_EQ(s.sequence, e.sequence);
      EXPECT_EQ(s.durationMs, e.durationMs);
      EXPECT_EQ(s.uri->uri.written, e.uri);
      EXPECT_EQ(s.uri->uri.resolved, origin_.url("/" + folderOf(rel) + e.uri));
      EXPECT_EQ(s.uri->rangeLength, e.length);
      EXPECT_EQ(s.uri->rangeStart, e.offset);
      EXPECT_EQ((s.uri->flags & kUriByteRange) != 0, e.length != 0);
      EXPECT_EQ(s.startTime.isValid() ? s.startTime.milliseconds() : -1, e.dateTimeMs);
      EXPECT_EQ(s.discontinuitySequence, e.discontinuitySequence);
      totalMs += s.durationMs;
    }
    // ffprobe's duration of the whole playlist, within one video frame and an AAC frame.
    EXPECT_NEAR(static_cast<double>(totalMs), static_cast<double>(files.probeMs.at(rel)), 70.0);
    int32_t lastMs = 0;
    EXPECT_EQ(manifest.playlistDuration(kLonePath, lastMs), totalMs);
    EXPECT_FALSE(entry->segments->iFramesOnly != (rel == "iframes/iframes.m3u8"));
  }
}

TEST_F(HlsAgainstTheOrigin, SingleFileRangesCoverTheFile) {
  HlsManifest manifest(origin_.url("/single/"), "index.m3u8");
  ASSERT_TRUE(fetchInto(manifest, "/single/index.m3u8"));
  const auto& segments = manifest.variants().firstLoadedEntry(false)->segments->segments;
  ASSERT_GE(segments.size(), 3u);
  uint64_t end = 0;
  for (const HlsSegment& s : segments) {
    EXPECT_EQ(s.uri->rangeStart, end);
    end = s.uri->rangeStart + s.uri->rangeLength;
  }
  EXPECT_EQ(end, enginetest::readFile(enginetest::fixturePath("single/index.ts")).size());
  // The origin serves each range as the playlist names it.
  const HlsSegment& second = segments[1];
  const enginetest::FetchResult piece =
      enginetest::fetch(second.uri->uri.resolved, second.uri->rangeStart,
                        second.uri->rangeStart + second.uri->rangeLength - 1);
  EXPECT_EQ(piece.status, 206);
  const std::vector<uint8_t> bytes = piece.body();
  ASSERT_EQ(bytes.size(), second.uri->rangeLength);
  EXPECT_EQ(bytes[0], 0x47);
}

TEST_F(HlsAgainstTheOrigin, InitSectionsOfFragmentedSegments) {
  HlsManifest manifest(origin_.url("/fmp4/"), "index.m3u8");
  ASSERT_TRUE(fetchInto(manifest, "/fmp4/index.m3u8"));
  const auto& segments = manifest.variants().firstLoadedEntry(false)->segments->segments;
  ASSERT_FALSE(segments.empty());
  for (const HlsSegment& s : segments) {
    ASSERT_NE(s.initSection, nullptr);
    EXPECT_EQ(s.initSection->uri.resolved, origin_.url("/fmp4/init.mp4"));
    EXPECT_EQ(s.initSection, segments[0].initSection);  // one record for all
  }
  SegmentDetails details;
  ASSERT_TRUE(manifest.segmentDetails(kLonePath, 1, details));
  EXPECT_EQ(details.initSection.uri.written, "init.mp4");
  const enginetest::FetchResult init = enginetest::fetch(details.initSection.uri.resolved);
  const std::vector<uint8_t> head = init.body();
  ASSERT_GE(head.size(), 8u);
  EXPECT_EQ(std::string(head.begin() + 4, head.begin() + 8), "ftyp");
}

TEST_F(HlsAgainstTheOrigin, KeysAndIvsDecryptTheSegments) {
  struct Case {
    const char* playlist;
    const char* plain;  // the segment folder's names: derived -> the zero-IV noiv segments
  };
  std::vector<std::string> args = {enginetest::fixturePath("aes/key.bin")};
  std::vector<std::string> names;
  for (const char* rel : {"aes/iv.m3u8", "aes/noiv.m3u8", "aes/derived.m3u8"}) {
    SCOPED_TRACE(rel);
    HlsManifest manifest(origin_.url("/aes/"), std::string(rel).substr(4));
    ASSERT_TRUE(fetchInto(manifest, std::string("/") + rel));
    const auto& segments = manifest.variants().firstLoadedEntry(false)->segments->segments;
    ASSERT_EQ(segments.size(), 3u);
    for (const HlsSegment& s : segments) {
      ASSERT_NE(s.key, nullptr);
      EXPECT_EQ(s.key->method, HlsKeyMethod::Aes128);
      EXPECT_EQ(s.key->uri, origin_.url("/aes/key.bin"));
      ASSERT_EQ(s.key->iv.size(), 16u);
      if (std::string(rel) == "aes/iv.m3u8") {
        EXPECT_EQ(hex(s.key->iv), "000102030405060708090a0b0c0d0e0f");
      } else if (std::string(rel) == "aes/derived.m3u8") {
        EXPECT_EQ(s.key->iv, makeSequenceIv(static_cast<uint32_t>(s.sequence)));
        EXPECT_EQ(s.key->lines,
                  std::vector<std::string>{"#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\""});
      } else {
        EXPECT_EQ(hex(s.key->iv), std::string(32, '0'));
      }
      args.push_back(enginetest::fixturePath("aes/" + s.uri->uri.written));
      args.push_back(hex(s.key->iv));
      names.push_back(s.uri->uri.written);
    }
  }
  std::istringstream lines(enginetest::runPython(kDecryptFirstBlock, args));
  std::vector<std::string> blocks;
  std::string line;
  while (std::getline(lines, line)) blocks.push_back(line);
  ASSERT_EQ(blocks.size(), names.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].substr(0, 2), "47") << names[i];
    // The derived-IV segments decrypt to the same bytes as the zero-IV ones they were made of.
    if (i >= 6) EXPECT_EQ(blocks[i], blocks[i - 3]) << names[i];
  }
  // The plain packets: the counter of the first packet is the segment number.
  EXPECT_EQ(blocks[7].substr(6, 2), "11");
}

TEST_F(HlsAgainstTheOrigin, MasterPlaylistVariantsAndTheAudioRendition) {
  HlsManifest manifest(origin_.url("/hls/"), "master.m3u8");
  ASSERT_TRUE(fetchInto(manifest, "/hls/master.m3u8"));
  std::vector<VariantRecord> variants;
  manifest.variantList(variants);
  ASSERT_EQ(variants.size(), 2u);  // the audio-only variant is left out
  EXPECT_EQ(variants[0].bandwidth, 400400);
  EXPECT_EQ(variants[0].width, 320);
  EXPECT_EQ(variants[0].height, 240);
  EXPECT_EQ(variants[1].bandwidth, 202400);
  EXPECT_EQ(variants[1].width, 160);
  EXPECT_EQ(variants[1].height, 120);
  const auto* v0 =
      static_cast<const HlsVariant*>(manifest.variants().findEntry("Bitrate/400400", false));
  ASSERT_NE(v0, nullptr);
  EXPECT_EQ(v0->videoCodec, "avc1.42c00d");
  EXPECT_EQ(v0->audioCodec, "mp4a.40.2");
  EXPECT_EQ(v0->audioGroup, "group_aud");
  std::vector<Rendition> tracks;
  manifest.trackList(tracks);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].trackPath(),
            "Media/audio/eng/" + std::to_string(tracks[0].index()) + "/0/mp4a.40.2");
  EXPECT_EQ(tracks[0].tail(), "mp4a.40.2");  // linked from the variants' CODECS
  EXPECT_EQ(tracks[0].uri().resolved, origin_.url("/hls/v2.m3u8"));
  EXPECT_EQ(tracks[0].flags(), kRenditionDefault);
  // Each variant's playlist attaches to its entry.
  for (const VariantRecord& v : variants) {
    const std::string path = bitratePathOf(v);
    UriPair location;
    manifest.locationOf(location, path);
    ASSERT_TRUE(fetchInto(manifest, "/hls/" + location.written, path));
    EXPECT_EQ(manifest.segmentCount(path), 3);
  }
  ASSERT_TRUE(fetchInto(manifest, "/hls/v2.m3u8", tracks[0].trackPath()));
  EXPECT_EQ(manifest.segmentCount(tracks[0].trackPath()), 4);
}

TEST_F(HlsAgainstTheOrigin, IFramePlaylistsUnderTheIFrameMode) {
  HlsManifest manifest(origin_.url("/iframes/"), "master.m3u8");
  ASSERT_TRUE(fetchInto(manifest, "/iframes/master.m3u8"));
  EXPECT_EQ(manifest.variantCount(true), 1);
  manifest.setIFrameMode(true);
  ASSERT_TRUE(fetchInto(manifest, "/iframes/iframes.m3u8", "Bitrate/300000"));
  uint32_t first = 0;
  uint32_t last = 0;
  ASSERT_TRUE(manifest.segmentRange(first, last, "Bitrate/300000"));
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(last, 2u);
  EXPECT_TRUE(manifest.variants().findEntry("Bitrate/300000", true)->segments->iFramesOnly);
  manifest.setIFrameMode(false);
  EXPECT_FALSE(manifest.segmentRange(first, last, "Bitrate/300000"));
}

TEST_F(HlsAgainstTheOrigin, JoinedPlaylistsAlignAcrossTheirDiscontinuity) {
  HlsManifest manifest(origin_.url("/joined/"), "master.m3u8");
  ASSERT_TRUE(fetchInto(manifest, "/joined/master.m3u8"));
  ASSERT_TRUE(fetchInto(manifest, "/joined/index.m3u8", "Bitrate/300000"));
  ASSERT_TRUE(fetchInto(manifest, "/joined/shifted.m3u8", "Bitrate/200000"));
  const auto& segments = manifest.variants().findEntry("Bitrate/300000", false)->segments->segments;
  ASSERT_EQ(segments.size(), 6u);
  const int32_t run[] = {0, 0, 0, 1, 2, 3};
  const int32_t reverse[] = {-3, -2, -1, 0, 0, 0};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(segments[i].runPosition, run[i]) << i;
    EXPECT_EQ(segments[i].reverseRunPosition, reverse[i]) << i;
    EXPECT_EQ(segments[i].discontinuity, i == 3) << i;
    EXPECT_EQ(manifest.segmentFlag("Bitrate/300000", static_cast<uint32_t>(i)), i == 3) << i;
  }
  for (uint32_t n = 0; n < 6; ++n) {
    SegmentPosition position(n);
    manifest.alignPosition("Bitrate/300000", "Bitrate/200000", position);
    EXPECT_EQ(position.get(), n + 5) << n;
    manifest.alignPosition("Bitrate/200000", "Bitrate/300000", position);
    EXPECT_EQ(position.get(), n) << n;
  }
}

}  // namespace
}  // namespace orbel::abr
