#pragma once
// The parsed master playlist: its entries grouped by media playlist URL (groups in the order
// the URLs first occur), and the queries the HLS manifest runs over them. The I-frame flag of
// a query selects I-frame variants when set and every other kind when clear.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "parsers/hls/MasterEntry.h"
#include "parsers/hls/Rendition.h"
#include "parsers/hls/VariantRecord.h"

namespace orbel::abr {

struct ParsedMediaPlaylist {
  bool succeeded = false;
  std::shared_ptr<SegmentList> segments;
  PlaylistKind kind = PlaylistKind::Undecided;
  int32_t targetDurationMs = 0;
};

class RenditionGroupList {
 public:
  struct Group {
    std::string url;
    std::vector<std::shared_ptr<MasterEntry>> entries;
  };

  bool empty() const { return groups.empty(); }

  void renditionTracks(std::vector<Rendition>& out) const;
  // Variants of the flag's kind, without those that name an audio codec and no video codec.
  void variantRecords(std::vector<VariantRecord>& out, bool iFrames) const;
  int32_t countEntries(bool iFrames) const;
  // The first entry of the flag's kind named `name`; null when none.
  MasterEntry* findEntry(const std::string& name, bool iFrames) const;
  // The first entry named `name`, whatever its kind, whose segments are present.
  MasterEntry* findEntryWithSegments(const std::string& name) const;
  std::shared_ptr<SegmentList> segmentsOfEntry(const std::string& name, bool iFrames) const;
  UriPair uriOfEntry(const std::string& name, bool iFrames) const;
  // The first entry of the flag's kind with a non-empty segment list, and its position.
  MasterEntry* firstLoadedEntry(bool iFrames, size_t* position = nullptr) const;
  void kindByUrl(std::map<std::string, int32_t>& out) const;
  // Gives the entry `name` (or the group's first entry for an empty name) of the group of
  // `url` the parsed playlist, when the parse succeeded. False when no such entry exists.
  bool adoptParsedPlaylist(const std::string& url, const std::string& name,
                           const ParsedMediaPlaylist& parsed);
  bool audioCodecForGroup(const std::string& groupId, std::string& out) const;
  // Audio renditions take the audio codec of a variant of their group as their tail.
  void linkVariantRenditions();

  std::vector<Group> groups;
  std::string text;
  int32_t version = -1;  // the playlist version at the first entry
};

}  // namespace orbel::abr
