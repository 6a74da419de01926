#pragma once
// Decides whether a playlist is a media playlist (segments) or a master playlist
// (representations) and routes each URI accordingly; holds the key in force.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "parsers/hls/HlsKey.h"
#include "parsers/hls/HlsRepresentationBuilder.h"
#include "parsers/hls/HlsSegmentBuilder.h"
#include "parsers/hls/ParseDiagnostics.h"
#include "parsers/hls/RenditionGroupList.h"
#include "parsers/hls/TagTable.h"

namespace orbel::abr {

class HlsPlaylistBuilder {
 public:
  HlsPlaylistBuilder(std::shared_ptr<SegmentList>& list, RenditionGroupList& groups,
                     ParseDiagnostics& report)
      : list_(list),
        groups_(groups),
        segments_(list, report),
        representations_(groups),
        report_(report) {}

  PlaylistKind kind() const { return kind_; }
  // Makes the playlist a media (respectively master) playlist, or reports the mix.
  HlsSegmentBuilder& mediaSegments();
  HlsRepresentationBuilder& representations();
  // The representation builder without deciding the kind.
  HlsRepresentationBuilder& representationState() { return representations_; }

  void addUri(const std::shared_ptr<UriEntry>& uri, const std::shared_ptr<UriEntry>& initSection,
              int32_t& mediaSequence, int32_t targetDurationMs, int32_t version, bool iFramesOnly,
              bool discontinuity, int32_t discontinuitySequence);
  void addKey(HlsKeyMethod method, std::string uri, std::vector<uint8_t> iv);
  void recordKeyLine(TextSpan attributes);
  void finish();

  const std::shared_ptr<const HlsKey>& currentKey() const { return key_; }

 private:
  void addMediaSegment(const std::shared_ptr<UriEntry>& uri,
                       const std::shared_ptr<UriEntry>& initSection, int32_t& mediaSequence,
                       int32_t targetDurationMs, int32_t version, bool iFramesOnly,
                       bool discontinuity, int32_t discontinuitySequence);

  PlaylistKind kind_ = PlaylistKind::Undecided;
  std::shared_ptr<SegmentList>& list_;
  RenditionGroupList& groups_;
  HlsSegmentBuilder segments_;
  HlsRepresentationBuilder representations_;
  ParseDiagnostics& report_;
  std::shared_ptr<const HlsKey> key_;
  bool ivPerSegment_ = false;
  std::vector<std::string> pendingKeyLines_;
};

}  // namespace orbel::abr
