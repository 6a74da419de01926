// A simulated 24-hour live DASH presentation: 43,200 two-second segments, the MPD refreshed
// every 2 s of a simulated clock that only this program moves (the response's Date header is
// made from it). Each MPD lists the last 30 segments of a set-level SegmentTimeline (video in
// three representations, audio); every refresh loads it into one DashManifest, which keeps
// the whole history so that segment numbers stay put, and asks what the DASH stream asks
// (range, the newest segment's entry and start, the initialisation, the continuation of the
// previous segment). Against: pugixml's parse alone of the same bytes (XmlDocument), the
// floor any MPD reader pays. Both sides alternate, one thread. Prints the medians per refresh
// over the first and the last hour and the whole run, the ratio (ours / parse), and the
// resident memory at the start and at the end of the run.
//
//   engine_dash_live [segments]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "parsers/XmlDocument.h"
#include "parsers/dash/DashManifest.h"

#include "Median.h"

namespace {

using sentrava::bench::median;
using Clock = std::chrono::steady_clock;
using namespace orbel::abr;

constexpr int64_t kStartSeconds = 1797508800;  // 2026-12-17T12:00:00Z, the simulated start
constexpr int kWindow = 30;
constexpr uint64_t kTimescale = 90000;
constexpr uint64_t kSegmentTicks = 2 * kTimescale;

std::string httpDate(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// The MPD as the origin serves it when `count` segments exist.
std::string liveMpd(int count) {
  const int first = count > kWindow ? count - kWindow : 0;
  const std::string timeline = "<SegmentTimeline><S t=\"" + std::to_string(first * kSegmentTicks) +
                               "\" d=\"" + std::to_string(kSegmentTicks) + "\" r=\"" +
                               std::to_string(count - first - 1) + "\"/></SegmentTimeline>";
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
      "profiles=\"urn:mpeg:dash:profile:isoff-live:2011\" "
      "type=\"dynamic\" availabilityStartTime=\"2026-12-17T12:00:00Z\" publishTime=\"" +
      std::to_string(count) +
      "\" minimumUpdatePeriod=\"PT2S\" timeShiftBufferDepth=\"PT60S\" "
      "suggestedPresentationDelay=\"PT6S\" minBufferTime=\"PT4S\">\n"
      " <Period id=\"live\" start=\"PT0S\">\n"
      "  <AdaptationSet id=\"1\" contentType=\"video\" mimeType=\"video/mp4\" "
      "segmentAlignment=\"true\">\n"
      "   <SegmentTemplate timescale=\"90000\" initialization=\"v/$RepresentationID$/init.mp4\" "
      "media=\"v/$RepresentationID$/$Number%08d$.m4s\" startNumber=\"1\">" +
      timeline +
      "</SegmentTemplate>\n"
      "   <Representation id=\"720p\" bandwidth=\"3000000\" codecs=\"avc1.64001f\" width=\"1280\" "
      "height=\"720\"/>\n"
      "   <Representation id=\"540p\" bandwidth=\"1500000\" codecs=\"avc1.4d401f\" width=\"960\" "
      "height=\"540\"/>\n"
      "   <Representation id=\"360p\" bandwidth=\"800000\" codecs=\"avc1.42c01e\" width=\"640\" "
      "height=\"360\"/>\n"
      "  </AdaptationSet>\n"
      "  <AdaptationSet id=\"2\" contentType=\"audio\" mimeType=\"audio/mp4\" lang=\"eng\">\n"
      "   <Role schemeIdUri=\"urn:mpeg:dash:role:2011\" value=\"main\"/>\n"
      "   <SegmentTemplate timescale=\"90000\" initialization=\"a/init.mp4\" "
      "media=\"a/$Number%08d$.m4s\" startNumber=\"1\">" +
      timeline +
      "</SegmentTemplate>\n"
      "   <Representation id=\"aac\" bandwidth=\"128000\" codecs=\"mp4a.40.2\"/>\n"
      "  </AdaptationSet>\n"
      " </Period>\n"
      "</MPD>\n";
  return text;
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

}  // namespace

int main(int argc, char** argv) {
  const int segments = argc > 1 ? std::atoi(argv[1]) : 43200;
  DashManifest manifest("https://live.example/channel7/", "live.mpd");
  std::vector<double> ours, parse;
  ours.reserve(segments);
  parse.reserve(segments);
  std::string previous;
  long startKiB = 0;
  uint64_t checksum = 0;
  for (int count = 1; count <= segments; ++count) {
    const int64_t now = kStartSeconds + 2 * count;  // the simulated clock, moved by 2 s
    const std::string mpd = liveMpd(count);
    const std::string date = httpDate(now);
    const auto* bytes = reinterpret_cast<const uint8_t*>(mpd.data());

    // The floor: the XML parse alone (alternating which side runs first).
    auto floorRun = [&] {
      const auto t0 = Clock::now();
      XmlDocument xml;
      const bool ok = xml.load(bytes, mpd.size());
      parse.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      if (!ok) std::abort();
    };
    if (count % 2 == 0) floorRun();

    const auto t0 = Clock::now();
    if (!manifest.load(bytes, mpd.size(), "", date, "")) {
      std::fprintf(stderr, "load failed at %d\n", count);
      return 1;
    }
    uint32_t first = 0, last = 0;
    if (!manifest.segmentRange(first, last, "Bitrate/3000000")) return 1;
    UriEntry entry;
    std::shared_ptr<const HlsKey> key;
    std::string text;
    manifest.segmentEntry(entry, "", "Bitrate/3000000", last, key, text);
    int32_t startMs = 0;
    manifest.segmentStartTime("Bitrate/3000000", last, startMs);
    const UriEntry init = manifest.initializationEntry("Bitrate/3000000");
    SegmentPosition position;
    if (!previous.empty()) manifest.continuePosition(previous, "Bitrate/3000000", position);
    ours.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (count % 2 != 0) floorRun();

    // The numbers stay put: segment n is always file n + 1 and starts at 2 n s.
    if (last != static_cast<uint32_t>(count - 1) || startMs != static_cast<int32_t>(2000 * last) ||
        (count > 1 && position.get() != last) || init.uri.resolved.empty()) {
      std::fprintf(stderr, "wrong answer at %d: last %u start %d position %u\n", count, last,
                   startMs, position.get());
      return 1;
    }
    checksum += entry.uri.resolved.size() + first;
    previous = entry.uri.resolved;
    if (count == 1) startKiB = residentKiB();
  }
  const long endKiB = residentKiB();
  const size_t hour = std::min<size_t>(1800, ours.size());
  const std::vector<double> firstHour(ours.begin(), ours.begin() + hour);
  const std::vector<double> lastHour(ours.end() - hour, ours.end());
  const double all = median(ours), floor = median(parse);
  std::printf("engine_dash_live: %d refreshes of a %d-segment window, %d segments kept\n", segments,
              kWindow, segments);
  std::printf(
      "  per refresh (load + queries): first hour %.1f us, last hour %.1f us, all %.1f us\n",
      median(firstHour), median(lastHour), all);
  std::printf("  pugixml parse alone: %.1f us; ratio (ours / parse) %.2f\n", floor, all / floor);
  std::printf("  resident memory: %ld KiB at the start, %ld KiB at the end (checksum %llu)\n",
              startKiB, endKiB, static_cast<unsigned long long>(checksum));
  return 0;
}
