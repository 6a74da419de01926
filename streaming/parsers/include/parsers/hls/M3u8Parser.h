#pragma once
// One parse of one M3U8 playlist (master or media): lines are classified, tag lines counted
// and handed to their handlers, URI lines turned into segments or representations, and the
// playlist-wide checks run at the end. The first error stops the reading.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "parsers/hls/DateRange.h"
#include "parsers/hls/HlsPlaylistBuilder.h"
#include "parsers/hls/ParseDiagnostics.h"
#include "parsers/hls/RenditionGroupList.h"
#include "parsers/hls/TagScope.h"
#include "parsers/hls/TagTable.h"
#include "base/EpochTime.h"

namespace orbel::abr {

enum class PlaylistType : int32_t { None = 0, Vod = 1, Event = 2 };
// 0 a sliding live window, 1 complete (ENDLIST or VOD), 2 growing (EVENT without ENDLIST).
enum class PlaylistMode : int32_t { Sliding = 0, Complete = 1, Growing = 2 };

// The most entries (segments, variants and renditions) one playlist may name: a longer one is
// refused whole, since every entry is kept (about 0.9 KB each). 65,536 two-second segments
// are 36 hours of media.
constexpr int32_t kMaxPlaylistEntries = 65536;

class M3u8Parser {
 public:
  // The bytes stay the caller's and must live while the parser does.
  M3u8Parser(const uint8_t* data, size_t size, std::shared_ptr<const std::string> playlistUrl,
             TagTable& tagTable, std::shared_ptr<DateRangeList> dateRangeSink = nullptr);
  virtual ~M3u8Parser() = default;
  M3u8Parser(const M3u8Parser&) = delete;
  M3u8Parser& operator=(const M3u8Parser&) = delete;

  void parse();

  bool succeeded() const { return !report_.errorSeen; }
  PlaylistKind playlistKind() const { return builder_.kind(); }
  bool isLive() const { return !endListSeen_ && playlistType_ != PlaylistType::Vod; }
  bool startOffset(int32_t& ms) const;
  bool targetTuningTime(int32_t& ms) const;
  RenditionGroupList takeVariants() const { return variants_; }
  PlaylistMode playlistMode() const { return playlistMode_; }
  int32_t targetDurationMs() const { return targetDurationMs_; }
  int32_t version() const { return version_; }
  // The media playlist as a group list of one entry, named by the playlist URL.
  void buildMediaVariants(RenditionGroupList& out, int32_t mode);

  const std::shared_ptr<SegmentList>& segmentList() const { return segmentList_; }
  ParseDiagnostics& diagnostics() { return report_; }
  const std::vector<DateRangeRecord>& dateRanges() const { return dateRanges_; }

 protected:
  virtual void onSource(const TagLine&) {}
  virtual void onRemote(const TagLine&) {}

 private:
  using Handler = void (M3u8Parser::*)(const TagLine&);
  static const Handler kHandlers[kTagIdCount];

  void handleTag(TextSpan line, TagScope& segmentScope);
  void addEntryUri(TagScope& segmentScope);

  void onUnrecognisedTag(const TagLine& tag);
  void onExtM3u(const TagLine& tag);
  void onExtInf(const TagLine& tag);
  void onByteRange(const TagLine& tag);
  void onTargetDuration(const TagLine& tag);
  void onMediaSequence(const TagLine& tag);
  void onKey(const TagLine& tag);
  void onProgramDateTime(const TagLine& tag);
  void onDateRange(const TagLine& tag);
  void onPlaylistType(const TagLine& tag);
  void onStreamInf(const TagLine& tag);
  void onIFrameStreamInf(const TagLine& tag);
  void onIFramesOnly(const TagLine& tag);
  void onMedia(const TagLine& tag);
  void onEndList(const TagLine& tag);
  void onDiscontinuity(const TagLine& tag);
  void onDiscontinuitySequence(const TagLine& tag);
  void onVersion(const TagLine& tag);
  void onSourceTag(const TagLine& tag) { onSource(tag); }
  void onRemoteTag(const TagLine& tag) { onRemote(tag); }
  void onStart(const TagLine& tag);
  void onMap(const TagLine& tag);

  std::string resolve(TextSpan uri) const;

  const uint8_t* data_;
  size_t size_;
  std::shared_ptr<const std::string> playlistUrl_;
  TagTable& tagTable_;
  std::shared_ptr<SegmentList> segmentList_;
  int32_t targetDurationMs_ = 0;
  bool endListSeen_ = false;
  PlaylistType playlistType_ = PlaylistType::None;
  EpochTime programDateTime_;
  PlaylistMode playlistMode_ = PlaylistMode::Sliding;
  bool extM3uSeen_ = false;
  int32_t entries_ = 0;
  bool targetTuningTimeSet_ = false;
  int32_t targetTuningTimeMs_ = 0;
  bool startOffsetSet_ = false;
  int32_t startOffsetMs_ = 0;
  bool iFramesOnly_ = false;
  bool discontinuityPending_ = false;
  // An EXTINF met since the last URI line, and its duration.
  bool extInfPending_ = false;
  int32_t extInfDurationMs_ = 0;
  std::vector<DateRangeRecord> dateRanges_;
  std::vector<TextSpan> endOnNextClasses_;
  bool programDateTimeSeen_ = false;
  bool dateRangeSeen_ = false;
  ParseDiagnostics report_;
  RenditionGroupList variants_;
  HlsPlaylistBuilder builder_;
  int32_t version_ = 1;
  int32_t mediaSequence_ = 0;
  int32_t discontinuitySequence_ = 0;
  std::shared_ptr<UriEntry> pendingInitSection_;
  std::shared_ptr<DateRangeList> dateRangeSink_;
};

}  // namespace orbel::abr
