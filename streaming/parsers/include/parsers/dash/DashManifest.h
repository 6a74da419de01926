#pragma once
// The DASH side of Manifest: one ManifestDocument kept across every download of the MPD,
// asked per track through a TrackSelector made from the track path. Adds the class of the
// MPD by its profiles (an MPD with no known profile does not load), the default track
// selection, URL resolution of segment entries and the start segment of live presentations.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "parsers/Manifest.h"
#include "parsers/dash/ManifestDocument.h"

namespace orbel::abr {

class ManifestFactory;

// Profile classes: ISO base media segments, MPEG-2 transport-stream segments, none known.
enum : int32_t { kProfileTransportStream = 0, kProfileIsoBmff = 1, kProfileUnknown = 4 };

class DashManifest : public Manifest {
 public:
  DashManifest(const std::string& baseUrl, const std::string& fileName, int32_t kind = 1,
               int32_t durationOffsetMs = 0, int16_t extra = 0);

  void accept(ManifestVisitor& visitor) override { visitor.visitDash(*this); }
  // `date` is the response's Date header (possibly empty); the other texts are not used.
  bool load(const uint8_t* data, size_t size, const std::string& unused, const std::string& date,
            const std::string& trackPath) override;
  int32_t presentationKind() const override { return document_->isStatic(); }
  bool segmentRange(uint32_t& first, uint32_t& last, const std::string& trackPath) const override;
  int32_t containerKind(const std::string& trackPath) const override;
  int32_t averageSegmentDuration(const std::string& trackPath) const override;
  int32_t segmentCount(const std::string& trackPath) const override;
  void segmentEntry(UriEntry& entry, const std::string& baseUrl, const std::string& trackPath,
                    uint32_t number, std::shared_ptr<const HlsKey>& key,
                    std::string& text) const override;
  void indexEntry(UriEntry& entry, const std::string& baseUrl, const std::string& trackPath,
                  uint32_t number) const override;
  bool isPlayable() const override;
  bool continuePosition(const std::string& url, const std::string& trackPath,
                        SegmentPosition& position) override;
  int32_t formatKind() const override { return 1; }
  void locationOf(UriPair& location, const std::string& trackPath) const override;
  int32_t liveStartDistance() const override { return segmentMargin() + 2; }
  int32_t segmentMargin() const override { return 4; }
  bool reservedFlag() const override { return false; }
  void trackList(std::vector<Rendition>& tracks) const override;
  bool segmentStartTime(const std::string& trackPath, uint32_t number,
                        int32_t& startMs) const override;
  bool segmentAtTime(const std::string& trackPath, int32_t timeMs, uint32_t& number) const override;
  bool formatFlag() const override { return true; }
  bool hasVideo() const override;
  void variantList(std::vector<VariantRecord>& variants) const override;
  bool chooseStartSegment(const std::string& trackPath, int32_t& startMs,
                          const StartOptions* options, uint32_t* number) const override;

  // The DASH stream's own queries.
  UriEntry initializationEntry(const std::string& trackPath) const;
  uint64_t availabilityStartMs() const { return document_->availabilityStartMs(); }
  uint64_t timelineStartMs() const { return document_->timelineStartMs(); }
  uint64_t publishTimeMs() const { return document_->publishTimeMs(); }
  uint64_t timeShiftBufferDepth() const { return document_->timeShiftBufferDepth(); }
  int32_t refreshIntervalMs() const;
  int32_t segmentDuration(const std::string& trackPath, uint32_t number) const;
  // The presentation's duration in ms (less the duration offset while live), and the
  // duration of the last available segment.
  int32_t presentationDuration(const std::string& trackPath, int32_t& lastDurationMs) const;
  bool isPeriodStart(const std::string& trackPath, uint32_t number) const;
  // Whether the track's segment index is known (always, except SegmentBase before its index),
  // asked of the first period that has segment information for the track.
  bool firstSourceAnswer(const std::string& trackPath) const;
  // Hands in the bytes of the track's index range (to the same period's segment information);
  // false when they are no usable 'sidx' or the track takes no index.
  bool sourceHandles(const std::string& trackPath,
                     const std::shared_ptr<const std::vector<uint8_t>>& indexBytes);
  // 0 transport stream, 1 fragmented MP4, 2 timed text (TTML), by the track's container.
  int32_t formatCode(const std::string& trackPath) const { return containerKind(trackPath); }
  // The newest segment of a live presentation; false for a static one or without segments.
  bool liveEdge(const std::string& trackPath, uint32_t& number) const;
  // After a 404 of a live presentation: true when neither segment n nor n + 1 is known.
  bool needsRefresh(const std::string& trackPath, uint32_t number) const;
  // The key ids ("cenc:default_KID") and the protection boxes ("cenc:pssh") of the track's
  // adaptation set in the first period; empty without periods. The lists belong to the
  // period: a reference holds until the next load.
  const std::vector<KeyId>& periodDetail(const std::string& trackPath) const;
  const std::vector<ProtectionBox>& periodList(const std::string& trackPath) const;

  TrackSelector selectorOf(const std::string& trackPath) const;
  int32_t profileClass() const { return profileClass_; }
  const std::string& manifestUrl() const { return manifestUrl_; }
  const ManifestDocument& document() const { return *document_; }
  int16_t extra() const { return extra_; }

 private:
  std::string manifestUrl_;
  std::string documentUrl_;
  int16_t extra_;
  std::shared_ptr<ManifestDocument> document_;
  int32_t profileClass_ = kProfileUnknown;
  TrackSelector defaultSelection_;
};

// The creator filed in the ManifestFactory: null when memory runs out.
Manifest* createDashManifest(int32_t kind, const std::string& baseUrl, const std::string& fileName,
                             int32_t durationOffsetMs, int16_t extra);
// "text/xml" and the extension "mpd", both rank 0.
void registerDashManifest(ManifestFactory& factory);

}  // namespace orbel::abr
