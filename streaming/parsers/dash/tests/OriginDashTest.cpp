// The engine's DASH streams (scripts/make_stream_fixtures.sh, made by ffmpeg) fetched from the
// test origin and read by DashManifest: every address and range it computes is fetched with
// curl, init plus each segment is probed with ffprobe, and each segment's start and duration
// are compared with ffprobe's packet times.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "enginetest/HttpFetch.h"
#include "enginetest/OriginServer.h"
#include "enginetest/StreamFixtures.h"
#include "parsers/UrlHelpers.h"
#include "parsers/dash/DashManifest.h"
#include "parsers/hls/SegmentList.h"

namespace orbel::abr {
namespace {

// For each file: its path, "ok" when ffprobe reported nothing on its error stream (else
// "bad"), the first packet's time and the last packet's end, in ms, on the media timeline
// (edit lists ignored, as the MPD's times are).
constexpr const char* kPacketProbe = R"PY(
import concurrent.futures, subprocess, sys
def probe(path):
    run = subprocess.run(["ffprobe", "-v", "error", "-ignore_editlist", "1", "-show_entries",
                          "packet=pts_time,duration_time",
                          "-of", "csv=p=0", path], capture_output=True, text=True)
    rows = [r.split(",") for r in run.stdout.split()]
    times = [float(r[0]) for r in rows if r and r[0] not in ("", "N/A")]
    ends = [float(r[0]) + (float(r[1]) if len(r) > 1 and r[1] not in ("", "N/A") else 0)
            for r in rows if r and r[0] not in ("", "N/A")]
    state = "ok" if run.returncode == 0 and not run.stderr.strip() and times else "bad"
    first = round(min(times) * 1000) if times else -1
    end = round(max(ends) * 1000) if ends else -1
    return "%s\t%s\t%d\t%d" % (path, state, first, end)
with concurrent.futures.ThreadPoolExecutor(4) as pool:
    for line in pool.map(probe, sys.argv[1:]):
        print(line)
)PY";

struct Downloaded {
  int status = 0;
  std::vector<uint8_t> bytes;
};

// One GET with curl, with the entry's range when it has one (also from byte 0).
Downloaded download(const UriEntry& entry) {
  const std::string out = enginetest::writeTempFile({}, ".bin");
  std::vector<std::string> argv = {"curl", "-s", "-o", out, "-w", "%{http_code}"};
  if (entry.flags & kUriByteRange) {
    argv.push_back("-r");
    argv.push_back(std::to_string(entry.rangeStart) + "-" +
                   std::to_string(entry.rangeStart + entry.rangeLength - 1));
  }
  argv.push_back(entry.uri.resolved);
  Downloaded d;
  d.status = std::atoi(enginetest::runProgram(argv).c_str());
  d.bytes = enginetest::readFile(out);
  return d;
}

struct Probed {
  std::string state;
  int64_t firstMs = -1, endMs = -1;
};

std::map<std::string, Probed> probeAll(const std::vector<std::string>& files) {
  std::map<std::string, Probed> out;
  std::istringstream lines(enginetest::runPython(kPacketProbe, files));
  std::string line;
  while (std::getline(lines, line)) {
    const auto f = enginetest::splitFields(line);
    if (f.size() == 4) out[f[0]] = {f[1], std::stoll(f[2]), std::stoll(f[3])};
  }
  return out;
}

class OriginDash : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    origin = new enginetest::OriginServer(enginetest::fixturesRoot());
  }
  static void TearDownTestSuite() {
    delete origin;
    origin = nullptr;
  }
  static enginetest::OriginServer* origin;

  std::unique_ptr<DashManifest> loadFromOrigin(const std::string& path) {
    const std::string url = origin->url(path);
    const enginetest::FetchResult r = enginetest::fetch(url);
    EXPECT_EQ(r.status, 200) << url;
    auto manifest = std::make_unique<DashManifest>(getUrlBase(url), getUrlFileName(url));
    const std::vector<uint8_t> body = r.body();
    EXPECT_TRUE(manifest->load(body.data(), body.size(), url, r.header("Date"), "")) << url;
    return manifest;
  }

  // Fetches the track's index (when it has one), init and every segment, probes init plus
  // each segment and compares the manifest's start and duration of each segment with the
  // packets' within `toleranceMs`; `durations` false where the MPD gives only a nominal one.
  void checkTrack(DashManifest& manifest, const std::string& path, int toleranceMs, bool durations,
                  uint32_t expectedSegments) {
    SCOPED_TRACE(path);
    const std::string base = manifest.document().effectiveBaseUrl();
    if (!manifest.firstSourceAnswer(path)) {
      UriEntry index;
      manifest.indexEntry(index, base, path, 0);
      ASSERT_FALSE(index.uri.resolved.empty());
      const Downloaded d = download(index);
      EXPECT_EQ(d.status, 206);
      ASSERT_TRUE(manifest.sourceHandles(path, std::make_shared<const std::vector<uint8_t>>(d.bytes)));
      ASSERT_TRUE(manifest.firstSourceAnswer(path));
    }
    const UriEntry init = manifest.initializationEntry(path);
    ASSERT_FALSE(init.uri.resolved.empty());
    const Downloaded initBytes = download(init);
    EXPECT_TRUE(initBytes.status == 200 || initBytes.status == 206) << init.uri.resolved;
    EXPECT_EQ(initBytes.status == 206, (init.flags & kUriByteRange) != 0);
    ASSERT_FALSE(initBytes.bytes.empty());

    uint32_t first = 0, last = 0;
    ASSERT_TRUE(manifest.segmentRange(first, last, path));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last + 1, expectedSegments);
    std::vector<std::string> files;
    std::vector<int32_t> starts, lengths;
    for (uint32_t n = first; n <= last; ++n) {
      UriEntry entry;
      std::shared_ptr<const HlsKey> key;
      std::string text;
      manifest.segmentEntry(entry, base, path, n, key, text);
      ASSERT_FALSE(entry.uri.resolved.empty()) << n;
      const Downloaded segment = download(entry);
      EXPECT_EQ(segment.status, (entry.flags & kUriByteRange) ? 206 : 200) << entry.uri.resolved;
      ASSERT_FALSE(segment.bytes.empty());
      if (entry.flags & kUriByteRange) EXPECT_EQ(segment.bytes.size(), entry.rangeLength);
      std::vector<uint8_t> joined = initBytes.bytes;
      joined.insert(joined.end(), segment.bytes.begin(), segment.bytes.end());
      files.push_back(enginetest::writeTempFile(joined, ".mp4"));
      int32_t start = -1;
      EXPECT_TRUE(manifest.segmentStartTime(path, n, start));
      starts.push_back(start);
      lengths.push_back(manifest.segmentDuration(path, n));
    }
    const auto probed = probeAll(files);
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "segment " << i);
      ASSERT_EQ(probed.count(files[i]), 1u);
      const Probed& p = probed.at(files[i]);
      EXPECT_EQ(p.state, "ok");
      EXPECT_NEAR(starts[i], p.firstMs, toleranceMs);
      if (durations) EXPECT_NEAR(lengths[i], p.endMs - p.firstMs, toleranceMs);
    }
  }
};

enginetest::OriginServer* OriginDash::origin = nullptr;

std::string audioPath(const DashManifest& manifest) {
  std::vector<Rendition> tracks;
  manifest.trackList(tracks);
  for (const Rendition& r : tracks) {
    if (r.kind() == static_cast<int32_t>(RenditionKind::Audio)) return r.trackPath();
  }
  return {};
}

// Video segments are cut at key frames: their times are exact. ffmpeg's audio segments are cut
// at AAC frames (21.3 ms); its timelines are true to a frame, the other forms give a nominal
// duration, so audio starts are checked to one frame and audio durations only on timelines.
constexpr int kExact = 1;
constexpr int kAudioFrame = 22;

TEST_F(OriginDash, TemplateWithTimeline) {
  ASSERT_TRUE(origin->running());
  auto manifest = loadFromOrigin("/dash/timeline.mpd");
  checkTrack(*manifest, "Bitrate/0", kExact, true, 3);
  const std::string audio = audioPath(*manifest);
  ASSERT_FALSE(audio.empty());
  checkTrack(*manifest, audio, kAudioFrame, true, 4);
}

TEST_F(OriginDash, TemplateWithNumber) {
  auto manifest = loadFromOrigin("/dash/number.mpd");
  checkTrack(*manifest, "Bitrate/0", kExact, true, 3);
  checkTrack(*manifest, audioPath(*manifest), kAudioFrame, false, 3);
}

TEST_F(OriginDash, SegmentList) {
  auto manifest = loadFromOrigin("/dash/list.mpd");
  checkTrack(*manifest, "Bitrate/0", kExact, true, 3);
  checkTrack(*manifest, audioPath(*manifest), kAudioFrame, false, 4);
}

TEST_F(OriginDash, SegmentListWithMediaRanges) {
  auto manifest = loadFromOrigin("/dash/single.mpd");
  checkTrack(*manifest, "Bitrate/0", kExact, true, 3);
  checkTrack(*manifest, audioPath(*manifest), kAudioFrame, false, 4);
}

TEST_F(OriginDash, SegmentBaseOverAGlobalIndex) {
  auto manifest = loadFromOrigin("/dash/base.mpd");
  checkTrack(*manifest, "Bitrate/0", kExact, true, 6);  // one fragment per 1 s key frame
  // Every request reached the origin (the log holds the ranges of index, init and media).
  size_t ranged = 0;
  for (const auto& e : origin->requestLog()) {
    if (e.path == "/dash/base.mp4" && e.range != "-") ++ranged;
  }
  EXPECT_GE(ranged, 5u);
}

TEST_F(OriginDash, RefreshThatDropsTheFirstPeriod) {
  const std::string url = origin->url("/dash/refresh/three-periods.mpd");
  DashManifest manifest(getUrlBase(url), getUrlFileName(url));
  for (const char* name : {"three-periods.mpd", "two-periods.mpd"}) {
    const enginetest::FetchResult r =
        enginetest::fetch(origin->url(std::string("/dash/refresh/") + name));
    const auto body = r.body();
    ASSERT_TRUE(manifest.load(body.data(), body.size(), "", r.header("Date"), "")) << name;
    // Segment 4 is always the second of period b, and its address fetches.
    UriEntry entry;
    std::shared_ptr<const HlsKey> key;
    std::string text;
    manifest.segmentEntry(entry, "", "Bitrate/0", 4, key, text);
    EXPECT_EQ(entry.uri.resolved, origin->url("/dash/number/chunk-stream0-00002.m4s")) << name;
    EXPECT_EQ(download(entry).status, 200);
    int32_t start = 0;
    EXPECT_TRUE(manifest.segmentStartTime("Bitrate/0", 4, start));
    EXPECT_EQ(start, 8000);
  }
  int32_t start = 0;
  EXPECT_FALSE(manifest.segmentStartTime("Bitrate/0", 2, start));  // retired
  EXPECT_EQ(manifest.document().segmentCount(TrackSelector()), 9u);
}

TEST_F(OriginDash, ChangedRepresentationSet) {
  const std::string url = origin->url("/dash/refresh/one-rep.mpd");
  DashManifest manifest(getUrlBase(url), getUrlFileName(url));
  for (const char* name : {"one-rep.mpd", "two-reps.mpd"}) {
    const enginetest::FetchResult r =
        enginetest::fetch(origin->url(std::string("/dash/refresh/") + name));
    const auto body = r.body();
    ASSERT_TRUE(manifest.load(body.data(), body.size(), "", r.header("Date"), "")) << name;
  }
  std::vector<VariantRecord> variants;
  manifest.variantList(variants);
  ASSERT_EQ(variants.size(), 2u);
  EXPECT_EQ(variants[0].bandwidth, 64376);
  UriEntry entry;
  std::shared_ptr<const HlsKey> key;
  std::string text;
  manifest.segmentEntry(entry, "", "Bitrate/64376", 1, key, text);
  EXPECT_EQ(entry.uri.resolved, origin->url("/dash/number/chunk-stream1-00002.m4s"));
  EXPECT_EQ(download(entry).status, 200);
}

long residentKiB() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * 4;
}

// Counts that would expand into billions of segments are never walked: memory stays bounded (a
// walk without allocations would run into the test program's time-out).
TEST_F(OriginDash, HostileManifestsStayBounded) {
  for (const char* name :
       {"d0.mpd", "rmax.mpd", "timescale0.mpd", "width1000.mpd", "percent-n.mpd"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes =
        enginetest::readFile(enginetest::fixturePath(std::string("dash/hostile/") + name));
    ASSERT_FALSE(bytes.empty());
    const long before = residentKiB();
    DashManifest manifest("http://o/", name);
    manifest.load(bytes.data(), bytes.size(), "", "", "");
    uint32_t first = 0, last = 0;
    const bool ranged = manifest.segmentRange(first, last, "Bitrate/0");
    UriEntry entry;
    std::shared_ptr<const HlsKey> key;
    std::string text;
    manifest.segmentEntry(entry, "", "Bitrate/0", ranged ? last : 0, key, text);
    int32_t start = 0;
    uint32_t n = 0;
    manifest.chooseStartSegment("Bitrate/0", start, nullptr, &n);
    SegmentPosition position;
    manifest.continuePosition("http://o/none.m4s", "Bitrate/0", position);
    const std::string written = entry.uri.written;
    if (std::string(name) == "d0.mpd") EXPECT_FALSE(ranged);
    if (std::string(name) == "rmax.mpd") EXPECT_EQ(last, SegmentInfo::kMaxSegments - 1);
    if (std::string(name) == "timescale0.mpd") EXPECT_EQ(last, 4u);
    if (std::string(name) == "width1000.mpd") {
      EXPECT_EQ(written.size(), std::string("http://o/").size() + 1000 + 4);
    }
    if (std::string(name) == "percent-n.mpd") EXPECT_TRUE(written.empty());  // no valid template
    EXPECT_LT(residentKiB() - before, 16 * 1024);  // bounded: no expansion of the counts
  }
}

}  // namespace
}  // namespace orbel::abr
