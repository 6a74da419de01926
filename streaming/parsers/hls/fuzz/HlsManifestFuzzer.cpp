// Playlist bytes to the loads of an HlsManifest: once as the stream's first playlist, then
// again as the media playlist of each entry it named, followed by the queries a stream
// controller makes. Any input must load or fail cleanly.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "parsers/hls/HlsManifest.h"

using namespace orbel::abr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string base = "http://127.0.0.1:8080/hls/";
  HlsManifest manifest(base, "master.m3u8");
  auto sink = std::make_shared<DateRangeList>();
  manifest.loadWithDateRanges(sink, data, size, base + "master.m3u8", "", "");
  std::vector<std::string> paths;
  for (const auto& group : manifest.variants().groups) {
    for (const auto& entry : group.entries) paths.push_back(entry->name());
  }
  for (int mode = 0; mode < 2; ++mode) {
    manifest.setIFrameMode(mode == 1);
    for (const std::string& path : paths) {
      UriPair location;
      manifest.locationOf(location, path);
      manifest.load(data, size, location.resolved, "", path);
      uint32_t first = 0;
      uint32_t last = 0;
      int32_t startMs = 0;
      uint32_t number = 0;
      if (manifest.segmentRange(first, last, path)) {
        manifest.chooseStartSegment(path, startMs, nullptr, &number);
        SegmentDetails details;
        manifest.segmentDetails(path, number, details);
        SegmentPosition position(first);
        manifest.continuePosition("", path, position);
        manifest.alignPosition(paths.front(), path, position);
        int32_t lastMs = 0;
        manifest.playlistDuration(path, lastMs);
        manifest.segmentAtTime(path, manifest.averageSegmentDuration(path), number);
      }
    }
    std::vector<VariantRecord> variants;
    manifest.variantList(variants);
    std::vector<Rendition> tracks;
    manifest.trackList(tracks);
  }
  if (!sink->empty()) {
    manifest.attachDateRanges(*sink, EpochTime::fromMilliseconds(1767225600000), 2000, 0);
  }
  return 0;
}
