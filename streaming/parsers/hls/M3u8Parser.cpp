#include "parsers/hls/M3u8Parser.h"

#include "parsers/UrlHelpers.h"
#include "parsers/hls/M3u8LineReader.h"
#include "parsers/hls/TrackPath.h"

namespace orbel::abr {

namespace {

constexpr int32_t kMediaRepresentationBandwidth = 100000000;

}  // namespace

const M3u8Parser::Handler M3u8Parser::kHandlers[kTagIdCount] = {
    &M3u8Parser::onUnrecognisedTag,        // 0
    &M3u8Parser::onExtM3u,                 // 1 EXTM3U
    &M3u8Parser::onExtInf,                 // 2 EXTINF
    &M3u8Parser::onByteRange,              // 3 EXT-X-BYTERANGE
    &M3u8Parser::onTargetDuration,         // 4 EXT-X-TARGETDURATION
    &M3u8Parser::onMediaSequence,          // 5 EXT-X-MEDIA-SEQUENCE
    &M3u8Parser::onKey,                    // 6 EXT-X-KEY
    &M3u8Parser::onProgramDateTime,        // 7 EXT-X-PROGRAM-DATE-TIME
    &M3u8Parser::onDateRange,              // 8 EXT-X-DATERANGE
    nullptr,                               // 9 EXT-X-ALLOW-CACHE: only counted
    &M3u8Parser::onPlaylistType,           // 10 EXT-X-PLAYLIST-TYPE
    &M3u8Parser::onStreamInf,              // 11 EXT-X-STREAM-INF
    &M3u8Parser::onIFrameStreamInf,        // 12 EXT-X-I-FRAME-STREAM-INF
    &M3u8Parser::onIFramesOnly,            // 13 EXT-X-I-FRAMES-ONLY
    &M3u8Parser::onMedia,                  // 14 EXT-X-MEDIA
    &M3u8Parser::onEndList,                // 15 EXT-X-ENDLIST
    &M3u8Parser::onDiscontinuity,          // 16 EXT-X-DISCONTINUITY
    &M3u8Parser::onDiscontinuitySequence,  // 17 EXT-X-DISCONTINUITY-SEQUENCE
    &M3u8Parser::onVersion,                // 18 EXT-X-VERSION
    &M3u8Parser::onSourceTag,              // 19 EXT-X-SOURCE
    &M3u8Parser::onRemoteTag,              // 20 EXT-X-REMOTE
    &M3u8Parser::onStart,                  // 21 EXT-X-START
    &M3u8Parser::onMap,                    // 22 EXT-X-MAP
};

M3u8Parser::M3u8Parser(const uint8_t* data, size_t size,
                       std::shared_ptr<const std::string> playlistUrl, TagTable& tagTable,
                       std::shared_ptr<DateRangeList> dateRangeSink)
    : data_(data),
      size_(size),
      playlistUrl_(playlistUrl != nullptr ? std::move(playlistUrl)
                                          : std::make_shared<const std::string>()),
      tagTable_(tagTable),
      report_(playlistUrl_),
      builder_(segmentList_, variants_, report_),
      dateRangeSink_(std::move(dateRangeSink)) {}

std::string M3u8Parser::resolve(TextSpan uri) const { return resolveUri(uri, *playlistUrl_); }

void M3u8Parser::parse() {
  programDateTimeSeen_ = false;
  dateRangeSeen_ = false;
  TagScope playlistScope(1, tagTable_, report_, true);
  TagScope segmentScope(2, tagTable_, report_, false);
  M3u8LineReader reader(data_, size_);
  while (!reader.atEnd() && !report_.errorSeen) {
    const TextSpan line = reader.nextLine();
    report_.lineNumber = static_cast<int32_t>(reader.lineCount());
    const LineClass type = classifyLine(line);
    switch (type.kind) {
      case LineKind::Blank:
        if (type.leadingBlank) report_.reportIgnored("Blank line with whitespace.");
        break;
      case LineKind::Comment:
        if (type.leadingBlank) report_.reportIgnored("Comment with leading whitespace.");
        break;
      case LineKind::Tag: handleTag(line, segmentScope); break;
      case LineKind::Uri: {
        if (++entries_ > kMaxPlaylistEntries) {
          report_.reportError("Playlist names more than 65536 entries.");
          break;
        }
        auto entry = std::make_shared<UriEntry>(UriPair{resolve(line), line.toString()});
        builder_.addUri(entry, pendingInitSection_, mediaSequence_, targetDurationMs_, version_,
                        iFramesOnly_, discontinuityPending_, discontinuitySequence_);
        discontinuityPending_ = false;
        extInfPending_ = false;
        segmentScope.close(builder_.kind());
        break;
      }
    }
  }
  if (playlistType_ == PlaylistType::Vod) endListSeen_ = true;
  if (!report_.errorSeen) builder_.finish();
  segmentScope.close(builder_.kind());
  playlistScope.close(builder_.kind());
  if (dateRangeSeen_ && !programDateTimeSeen_) {
    report_.reportError(
        "If a playlist contains an EXT-X-DATERANGE tag, it MUST also contain at least one "
        "EXT-X-PROGRAM-DATE-TIME tag.");
  }
  if (checkEndOnNextOverlap(dateRanges_, endOnNextClasses_)) {
    report_.reportError(
        "If a DATERANGE tag contains END-ON-NEXT=YES, other date ranges with the same CLASS "
        "attribute must not overlap.");
  }
  if (!report_.errorSeen) variants_.linkVariantRenditions();
}

void M3u8Parser::handleTag(TextSpan line, TagScope& segmentScope) {
  const int32_t level = segmentScope.isArmed() ? 2 : 1;
  const TagLine tag(line, tagTable_, segmentScope, level, report_);
  const TagDefinition& definition = *tag.definition;
  const auto id = static_cast<int32_t>(definition.id);
  if (!definition.isExtension || extM3uSeen_) {
    if (id >= 0 && id < kTagIdCount && kHandlers[id] != nullptr) (this->*kHandlers[id])(tag);
  } else {
    report_.reportWarning("Extension tag found, but EXTM3U not specified. Tag will be ignored.");
  }
  if (definition.id == TagId::Media) {
    // A rendition handed over by this tag (audio, video, subtitles) is added at once;
    // closed captions name no playlist of their own.
    HlsRepresentationBuilder& master = builder_.representations();
    if (master.mediaPending() &&
        master.media().kind() < static_cast<int32_t>(RenditionKind::Other)) {
      auto entry = std::make_shared<UriEntry>(master.media().uri());
      int32_t sequence = mediaSequence_;
      builder_.addUri(entry, nullptr, sequence, targetDurationMs_, version_, iFramesOnly_, false,
                      0);
      segmentScope.close(builder_.kind());
    }
  } else if (definition.id == TagId::IFrameStreamInf) {
    HlsRepresentationBuilder& master = builder_.representations();
    if (!master.iFramePending()) return;  // the handler did not run: nothing to add
    auto entry = std::make_shared<UriEntry>(master.iFrameUri());
    int32_t sequence = mediaSequence_;
    builder_.addUri(entry, nullptr, sequence, targetDurationMs_, version_, iFramesOnly_, false, 0);
    segmentScope.close(builder_.kind());
  }
}

bool M3u8Parser::startOffset(int32_t& ms) const {
  if (startOffsetSet_) ms = startOffsetMs_;
  return startOffsetSet_;
}

bool M3u8Parser::targetTuningTime(int32_t& ms) const {
  if (targetTuningTimeSet_) ms = targetTuningTimeMs_;
  return targetTuningTimeSet_;
}

void M3u8Parser::buildMediaVariants(RenditionGroupList& out, int32_t mode) {
  variants_ = RenditionGroupList();
  out = RenditionGroupList();
  if (mode < 0 || mode > 2) return;
  auto uri = std::make_shared<UriEntry>(UriPair{*playlistUrl_, std::string()});
  const int32_t bandwidth = mode == 2 ? 0 : kMediaRepresentationBandwidth;
  auto entry = std::make_shared<HlsVariant>(uri, std::string(), HlsRepresentationBuilder::kFirstId,
                                            bandwidth, 0, 0);
  entry->segments = segmentList_ != nullptr ? segmentList_ : std::make_shared<SegmentList>();
  entry->playlistKind = PlaylistKind::Media;
  entry->targetDurationMs = targetDurationMs_;
  out.groups.push_back({*playlistUrl_, {std::move(entry)}});
}

}  // namespace orbel::abr
