#pragma once
// The entries of a master playlist: video variants (EXT-X-STREAM-INF and its URI line),
// I-frame variants (EXT-X-I-FRAME-STREAM-INF) and renditions (EXT-X-MEDIA of TYPE AUDIO or
// SUBTITLES). Each names its media playlist and, once that has been loaded, holds its
// segments; each is known by its track path.

#include <cstdint>
#include <memory>
#include <string>

#include "parsers/UriEntry.h"
#include "parsers/hls/Rendition.h"
#include "parsers/hls/SegmentList.h"
#include "parsers/hls/TagTable.h"

namespace orbel::abr {

enum class MasterEntryKind : int32_t { Variant = 0, IFrameVariant = 1, Rendition = 2 };

class MasterEntry {
 public:
  MasterEntry(std::shared_ptr<UriEntry> uri, std::string nameAttr, uint16_t numericId)
      : uriEntry(std::move(uri)), nameAttribute(std::move(nameAttr)), id(numericId) {}
  virtual ~MasterEntry() = default;
  MasterEntry(const MasterEntry&) = delete;
  MasterEntry& operator=(const MasterEntry&) = delete;

  virtual std::string name() const { return trackPath; }
  virtual MasterEntryKind kind() const = 0;

  std::shared_ptr<UriEntry> uriEntry;     // the media playlist: resolved URL, URI as written
  std::string nameAttribute;              // NAME as the tag gave it
  std::shared_ptr<SegmentList> segments;  // null until the media playlist is loaded
  PlaylistKind playlistKind = PlaylistKind::Undecided;
  int32_t targetDurationMs = 0;
  std::string trackPath;
  uint16_t id;
};

class HlsVariant : public MasterEntry {
 public:
  HlsVariant(std::shared_ptr<UriEntry> uri, std::string nameAttr, uint16_t numericId,
             int32_t bandwidthValue, int32_t widthValue, int32_t heightValue);
  MasterEntryKind kind() const override { return MasterEntryKind::Variant; }

  int32_t bandwidth;
  int32_t width;
  int32_t height;
  std::string audioCodec;
  std::string videoCodec;
  std::string audioGroup;
  std::string videoGroup;
  std::string subtitlesGroup;
};

class HlsIFrameVariant : public HlsVariant {
 public:
  using HlsVariant::HlsVariant;
  MasterEntryKind kind() const override { return MasterEntryKind::IFrameVariant; }
};

class HlsRendition : public MasterEntry {
 public:
  // The rendition's index becomes the numeric id; its track path names the entry.
  HlsRendition(std::shared_ptr<UriEntry> uri, std::string nameAttr, uint16_t numericId,
               const Rendition& media);
  MasterEntryKind kind() const override { return MasterEntryKind::Rendition; }
  // The audio codec of a variant of the rendition's group: the tail of its track path.
  void setCodec(std::string codec);

  Rendition rendition;
};

}  // namespace orbel::abr
