// One parse of a generated 10,000-segment live media playlist (date-time, a key, EXTINF and a
// URI per segment) by M3u8Parser, against raw line splitting of the same bytes (memchr for
// each LF). Both sides first agree on the number of lines; runs alternate; one thread. Prints
// the medians in ms per parse and the ratio (parser / splitting): what reading the playlist
// into segments costs over finding its lines.
//
//   engine_hls_parse [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "parsers/hls/M3u8Parser.h"
#include "parsers/hls/TagTable.h"

#include "Median.h"

namespace {

using sentrava::bench::median;

using Clock = std::chrono::steady_clock;
constexpr int kSegments = 10000;

std::string livePlaylist() {
  std::string text =
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:1000000\n"
      "#EXT-X-PROGRAM-DATE-TIME:2026-12-17T07:21:51.086Z\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/k/1234\","
      "IV=0x000102030405060708090a0b0c0d0e0f\n";
  for (int i = 0; i < kSegments; ++i) {
    text += "#EXTINF:2.000000,\n";
    text +=
        "https://cdn.example/live/channel7/1080p/segment_" + std::to_string(1000000 + i) + ".ts\n";
  }
  return text;
}

uint32_t splitLines(const std::string& text) {
  uint32_t lines = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
    p = lf == nullptr ? end : static_cast<const char*>(lf) + 1;
    ++lines;
  }
  return lines;
}

uint32_t parse(const std::string& text, orbel::abr::TagTable& table, size_t& segments) {
  auto url = std::make_shared<const std::string>("https://cdn.example/live/channel7/1080p.m3u8");
  orbel::abr::M3u8Parser parser(reinterpret_cast<const uint8_t*>(text.data()), text.size(), url,
                                table);
  parser.parse();
  segments = parser.succeeded() && parser.segmentList() ? parser.segmentList()->segments.size() : 0;
  return static_cast<uint32_t>(parser.diagnostics().lineNumber);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  const std::string text = livePlaylist();
  orbel::abr::TagTable table;
  orbel::abr::buildTagTable(table);
  size_t segments = 0;
  const uint32_t parsedLines = parse(text, table, segments);
  const uint32_t splitCount = splitLines(text);
  if (parsedLines != splitCount || segments != kSegments) {
    std::printf("mismatch: parser %u lines, %zu segments; splitting %u lines\n", parsedLines,
                segments, splitCount);
    return 1;
  }
  std::vector<double> parseMs, splitMs;
  volatile uint32_t sink = 0;
  auto ms = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    sink = sink + parse(text, table, segments);
    auto t1 = Clock::now();
    sink = sink + splitLines(text);
    auto t2 = Clock::now();
    parseMs.push_back(ms(t0, t1));
    splitMs.push_back(ms(t1, t2));
  }
  const double p = median(parseMs), s = median(splitMs);
  std::printf("%d-segment live playlist, %zu bytes, %u lines (medians of %d runs)\n", kSegments,
              text.size(), splitCount, runs);
  std::printf("parse %.3f ms, line splitting %.3f ms, ratio (parse / splitting) %.1f\n", p, s,
              p / s);
  return 0;
}
