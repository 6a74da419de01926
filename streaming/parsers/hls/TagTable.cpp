#include "parsers/hls/TagTable.h"

#include <string_view>

#include "parsers/hls/AttributeList.h"
#include "parsers/hls/ParseDiagnostics.h"

namespace orbel::abr {

void TagDefinition::countOccurrence(int32_t level, ParseDiagnostics& report) {
  for (int32_t i = 0; i <= level && i < 3; ++i) ++occurrences[i];
  if (multiplicity > Multiplicity::OncePerSegment) return;
  if (occurrences[level] >= 2) report.reportError("Multiplicity constraints of tag exceeded.");
}

void TagDefinition::checkMandatory(int32_t scope, ParseDiagnostics& report, PlaylistKind kind) {
  if (static_cast<int32_t>(multiplicity) == scope && occurrences[scope] == 0) {
    const bool missing = (mandatory == Mandatory::InMedia && kind == PlaylistKind::Media) ||
                         (mandatory == Mandatory::InMaster && kind == PlaylistKind::Master) ||
                         mandatory == Mandatory::Always;
    if (missing) {
      std::string message = "Mandatory tag ";
      message += name;
      message += " is not present in M3u8 document.";
      report.reportError(message);
    }
  }
  for (int32_t i = scope; i < 3; ++i) occurrences[i] = 0;
}

void TagTable::add(const TagDefinition& row) {
  rows_[row.name] = row;
  ordered_.clear();
  for (auto& [name, definition] : rows_) ordered_.push_back(&definition);
}

TagDefinition& TagTable::find(TextSpan line) {
  trimLeadingBlanks(line);
  const char* from = line.data();
  if (!line.empty() && line.data()[0] == '#') ++from;
  const TextSpan name = line.sub(from, line.find(':'));
  const auto it = rows_.find(name.view());
  return it == rows_.end() ? fallback_ : it->second;
}

void buildTagTable(TagTable& table) {
  using M = Multiplicity;
  using R = Mandatory;
  const TagDefinition rows[] = {
      {"EXTM3U", TagId::ExtM3u, false, M::OncePerPlaylist, R::Optional},
      {"EXTINF", TagId::ExtInf, false, M::OncePerSegment, R::Optional},
      {"EXT-X-BYTERANGE", TagId::ByteRange, true, M::OncePerSegment, R::Optional},
      {"EXT-X-TARGETDURATION", TagId::TargetDuration, true, M::OncePerPlaylist, R::InMedia},
      {"EXT-X-MEDIA-SEQUENCE", TagId::MediaSequence, true, M::OncePerPlaylist, R::Optional},
      {"EXT-X-KEY", TagId::Key, true, M::ManyPerSegment, R::Optional},
      {"EXT-X-MAP", TagId::Map, true, M::OncePerSegment, R::Optional},
      {"EXT-X-PROGRAM-DATE-TIME", TagId::ProgramDateTime, true, M::OncePerSegment, R::Optional},
      {"EXT-X-DATERANGE", TagId::DateRange, true, M::Unlimited, R::Optional},
      {"EXT-X-ALLOW-CACHE", TagId::AllowCache, true, M::OncePerPlaylist, R::Optional},
      {"EXT-X-PLAYLIST-TYPE", TagId::PlaylistType, true, M::OncePerScope, R::Optional},
      {"EXT-X-STREAM-INF", TagId::StreamInf, true, M::OncePerSegment, R::InMaster},
      {"EXT-X-I-FRAME-STREAM-INF", TagId::IFrameStreamInf, true, M::Unlimited, R::Optional},
      {"EXT-X-I-FRAMES-ONLY", TagId::IFramesOnly, true, M::OncePerPlaylist, R::Optional},
      {"EXT-X-MEDIA", TagId::Media, true, M::Unlimited, R::Optional},
      {"EXT-X-ENDLIST", TagId::EndList, true, M::OncePerPlaylist, R::Optional},
      {"EXT-X-DISCONTINUITY", TagId::Discontinuity, true, M::OncePerSegment, R::Optional},
      {"EXT-X-DISCONTINUITY-SEQUENCE", TagId::DiscontinuitySequence, true, M::Unlimited,
       R::Optional},
      {"EXT-X-VERSION", TagId::Version, true, M::OncePerPlaylist, R::Optional},
      {"EXT-X-SOURCE", TagId::Source, true, M::OncePerPlaylist, R::Optional},
      {"EXT-X-REMOTE", TagId::Remote, true, M::Unlimited, R::Optional},
      {"EXT-X-START", TagId::Start, true, M::OncePerPlaylist, R::Optional},
  };
  for (const TagDefinition& row : rows) table.add(row);
}

}  // namespace orbel::abr
