#pragma once
// The HLS side of Manifest: the variant list of the last master playlist (or of a lone media
// playlist) with the media playlists attached to its entries, answering by track path. Adds
// the I-frame mode (the only state other threads touch, under its lock), EXT-X-START, the
// mapping of segment numbers between variants and the date-range hand-over.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "parsers/Manifest.h"
#include "parsers/hls/DateRange.h"
#include "parsers/hls/M3u8Parser.h"
#include "parsers/hls/RenditionGroupList.h"
#include "parsers/hls/TagTable.h"

namespace orbel::abr {

class ManifestFactory;

// Where EXT-X-START values came from.
enum class StartSource : int32_t { None = 0, Master = 1, Media = 2 };

struct SegmentDetails {
  std::shared_ptr<const HlsKey> key;
  std::string text;  // the media playlist's resolved URL
  int32_t durationMs = 0;
  EpochTime dateTime;
  uint16_t number = 0;
  int32_t startMs = -1;  // the sum of the durations before the segment; -1 without an entry
  std::string uriText;   // the segment's URI as written
  bool discontinuity = false;  // an EXT-X-DISCONTINUITY comes before it
  UriEntry entry;
  UriEntry initSection;
};

class HlsManifest : public Manifest {
 public:
  HlsManifest(const std::string& baseUrl, const std::string& fileName, int32_t kind = 2,
              int32_t durationOffsetMs = 0, int16_t extra = 0);

  void accept(ManifestVisitor& visitor) override { visitor.visitHls(*this); }
  bool load(const uint8_t* data, size_t size, const std::string& url, const std::string& unused,
            const std::string& trackPath) override;
  int32_t presentationKind() const override { return static_cast<int32_t>(playlistMode_); }
  bool segmentRange(uint32_t& first, uint32_t& last, const std::string& trackPath) const override;
  int32_t averageSegmentDuration(const std::string& trackPath) const override;
  int32_t segmentCount(const std::string& trackPath) const override;
  void segmentEntry(UriEntry& entry, const std::string& baseUrl, const std::string& trackPath,
                    uint32_t number, std::shared_ptr<const HlsKey>& key,
                    std::string& text) const override;
  bool isPlayable() const override { return valid_; }
  bool continuePosition(const std::string& url, const std::string& trackPath,
                        SegmentPosition& position) override;
  int32_t formatKind() const override { return 2; }
  void locationOf(UriPair& location, const std::string& trackPath) const override;
  int32_t liveStartDistance() const override { return segmentMargin(); }
  int32_t segmentMargin() const override { return 3; }
  bool reservedFlag() const override { return false; }
  void trackList(std::vector<Rendition>& tracks) const override;
  bool segmentStartTime(const std::string& trackPath, uint32_t number,
                        int32_t& startMs) const override;
  bool segmentAtTime(const std::string& trackPath, int32_t timeMs, uint32_t& number) const override;
  void alignPosition(const std::string& fromPath, const std::string& toPath,
                     SegmentPosition& position) const override;
  void variantList(std::vector<VariantRecord>& variants) const override;
  bool chooseStartSegment(const std::string& trackPath, int32_t& startMs,
                          const StartOptions* options, uint32_t* number) const override;

  std::unique_ptr<M3u8Parser> createParser(const uint8_t* data, size_t size,
                                           const std::string& playlistUrl);

  bool loadWithDateRanges(std::shared_ptr<DateRangeList> sink, const uint8_t* data, size_t size,
                          const std::string& url, const std::string& unused,
                          const std::string& trackPath);
  std::shared_ptr<const DateRangeDescriptor> attachDateRanges(const DateRangeList& list,
                                                              EpochTime referenceTime,
                                                              int32_t lengthMs, int32_t offsetMs);
  void setIFrameMode(bool on);
  bool iFrameMode() const;
  int32_t variantCount(bool iFrames) const { return variants_.countEntries(iFrames); }
  bool hasPlaylist(const std::string& trackPath) const;
  UriPair variantInfo(const std::string& trackPath, uint16_t& number) const;
  bool segmentDetails(const std::string& trackPath, uint32_t number, SegmentDetails& out) const;
  bool segmentOfEntry(const std::string& trackPath, const UriEntry& entry, int32_t& startMs) const;
  bool segmentFlag(const std::string& trackPath, uint32_t number) const;
  int32_t playlistDuration(const std::string& trackPath, int32_t& lastDurationMs) const;
  void dateTimeRange(uint64_t& first, uint64_t& end, const std::string& trackPath) const;
  StartSource startOffset(int32_t& ms) const;
  StartSource targetTuningTime(int32_t& ms) const;
  bool isLive() const { return isLive_; }
  // Every entry's media playlist URL with its rendition kind (1 for variants).
  void mediaGroups(std::map<std::string, int32_t>& out) const { variants_.kindByUrl(out); }

  const RenditionGroupList& variants() const { return variants_; }
  const std::string& playlistUrl() const { return playlistUrl_; }
  TagTable& tagTable() { return tagTable_; }
  // Every parse reports to this listener as well (null: none).
  void setDiagnosticsListener(DiagnosticsListener* listener) { listener_ = listener; }

 private:
  // The segment list of the entry for the track path under the current mode.
  const SegmentList* listOf(const std::string& trackPath) const;

  int32_t targetTuningTimeMs_ = 0;
  StartSource targetTuningTimeSource_ = StartSource::None;
  int32_t startOffsetMs_ = 0;
  StartSource startOffsetSource_ = StartSource::None;
  bool iFrameMode_ = false;
  mutable std::mutex modeLock_;
  std::string lastTrackPath_;
  std::shared_ptr<DateRangeEndMap> dateRangeEnds_ = std::make_shared<DateRangeEndMap>();
  std::shared_ptr<DateRangeList> dateRangeSink_ = std::make_shared<DateRangeList>();
  TagTable tagTable_;
  bool valid_ = false;
  PlaylistMode playlistMode_ = PlaylistMode::Complete;
  bool isLive_ = false;
  int32_t targetDurationMs_ = 0;
  RenditionGroupList variants_;
  std::string playlistUrl_;
  std::string bitratePath_;
  std::string fileName_;
  DiagnosticsListener* listener_ = nullptr;
};

// The creator filed in the ManifestFactory: null when memory runs out.
Manifest* createHlsManifest(int32_t kind, const std::string& baseUrl, const std::string& fileName,
                            int32_t durationOffsetMs, int16_t extra);
// "application/vnd.apple.mpegurl" (rank 2), "audio/mpegurl" (3) and the extension "m3u8" (2).
void registerHlsManifest(ManifestFactory& factory);

}  // namespace orbel::abr
