#pragma once
// The DASH stream's view of its MPD: the queries the walk by segment number asks, in plain
// values. Kept apart from the stream's own source, which speaks the session's types.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orbel::abr {

class DashManifest;
struct PresentationRendition;
struct PresentationVariant;

// Where a segment, index or initialisation segment is: its URL and byte range.
struct DashLocator {
  std::string url;
  bool hasRange = false;
  uint64_t first = 0;
  uint64_t length = 0;
  // The initialisation cache's key: the URL and its range.
  std::string key() const;
};

class DashPresentation {
 public:
  explicit DashPresentation(const std::string& documentUrl);
  ~DashPresentation();

  bool load(const uint8_t* data, size_t size, const std::string& date);
  bool playable() const;
  bool isDynamic() const;
  int32_t updatePeriodMs() const;
  bool indexKnown(const std::string& path) const;
  bool takeIndex(const std::string& path, std::shared_ptr<const std::vector<uint8_t>> bytes);
  DashLocator indexLocator(const std::string& path) const;
  DashLocator initialisationLocator(const std::string& path) const;
  DashLocator mediaLocator(const std::string& path, uint32_t number) const;
  bool range(const std::string& path, uint32_t& first, uint32_t& last) const;
  bool startTime(const std::string& path, uint32_t number, int32_t& startMs) const;
  int32_t duration(const std::string& path, uint32_t number) const;
  bool numberAt(const std::string& path, int32_t timeMs, uint32_t& number) const;
  bool liveStart(const std::string& path, int32_t& startMs, uint32_t& number) const;
  bool liveEdge(const std::string& path, uint32_t& number) const;
  int32_t averageDuration(const std::string& path) const;
  // A static presentation's length (ms): its mediaPresentationDuration, else the sum of the
  // track's segment durations; 0 when neither is known.
  int32_t presentationDurationMs(const std::string& path) const;
  int32_t formatCode(const std::string& path) const;
  // The video representations and the audio and subtitle tracks, in the shared model's form.
  void variants(std::vector<PresentationVariant>& out) const;
  void tracks(std::vector<PresentationRendition>& out) const;
  // The key of a video walk before any representation was chosen (no representation has it).
  static std::string unknownVideoKey();
  const DashManifest& manifest() const { return *manifest_; }

 private:
  std::string documentUrl_;
  std::unique_ptr<DashManifest> manifest_;
};

}  // namespace orbel::abr
