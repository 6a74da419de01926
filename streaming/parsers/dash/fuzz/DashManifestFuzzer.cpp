// The MPD reader and its addressing over arbitrary bytes: a load, a refresh with the same
// bytes, then every query of the first segments, their times, the track list, the first period's
// protection lists and an index.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "parsers/dash/DashManifest.h"

using namespace orbel::abr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DashManifest manifest("http://o.example/dash/", "live.mpd");
  manifest.load(data, size, std::string(), "Wed, 01 Mar 2017 10:20:30 GMT", std::string());
  manifest.load(data, size, std::string(), std::string(), std::string());
  const ManifestDocument& document = manifest.document();
  const auto indexBytes = std::make_shared<const std::vector<uint8_t>>(data, data + size);
  for (const std::string path : {"Bitrate/0", "Media/audio/und/0/0/", "Media/video/unknown/1/0"}) {
    uint32_t first = 0, last = 0;
    if (manifest.segmentRange(first, last, path)) {
      for (uint32_t n = first; n <= last && n < first + 4; ++n) {
        UriEntry entry;
        std::shared_ptr<const HlsKey> key;
        std::string text;
        manifest.segmentEntry(entry, "http://o.example/", path, n, key, text);
        manifest.indexEntry(entry, "http://o.example/", path, n);
        int32_t start = 0;
        manifest.segmentStartTime(path, n, start);
        manifest.segmentDuration(path, n);
      }
    }
    uint32_t n = 0;
    manifest.segmentAtTime(path, 10000, n);
    int32_t start = 0;
    manifest.chooseStartSegment(path, start, nullptr, &n);
    int32_t lastDuration = 0;
    manifest.presentationDuration(path, lastDuration);
    manifest.initializationEntry(path);
    manifest.containerKind(path);
    manifest.segmentCount(path);
    manifest.averageSegmentDuration(path);
    manifest.periodDetail(path);
    manifest.periodList(path);
    manifest.firstSourceAnswer(path);
    // A segment index made of the input's own bytes.
    manifest.sourceHandles(path, indexBytes);
    manifest.sourceHandles(path, nullptr);
    manifest.firstSourceAnswer(path);
  }
  SegmentPosition position;
  manifest.continuePosition("http://o.example/dash/x.m4s", "Bitrate/0", position);
  std::vector<Rendition> tracks;
  manifest.trackList(tracks);
  std::vector<VariantRecord> variants;
  manifest.variantList(variants);
  manifest.isPlayable();
  manifest.hasVideo();
  (void)document;
  return 0;
}
