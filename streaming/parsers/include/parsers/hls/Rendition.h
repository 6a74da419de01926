#pragma once
// One selectable track other than a video variant: an HLS EXT-X-MEDIA rendition or a DASH
// adaptation set, with the track path derived from its kind, language, index and tail.

#include <cstdint>
#include <string>

#include "parsers/UriEntry.h"

namespace orbel::abr {

enum class RenditionKind : int32_t { Audio = 0, Video = 1, Subtitles = 2, Other = 3 };

// Rendition flag bits.
constexpr uint32_t kRenditionDefault = 1;
constexpr uint32_t kRenditionAutoselect = 2;
constexpr uint32_t kRenditionForced = 4;

class Rendition {
 public:
  Rendition() = default;
  Rendition(int32_t kind, std::string name, std::string groupId)
      : kind_(kind), name_(std::move(name)), groupId_(std::move(groupId)) {}

  void setLanguage(std::string language);
  void setIndex(uint16_t index);
  void setTail(std::string tail);
  void setName(std::string name) { name_ = std::move(name); }
  void setGroupId(std::string groupId) { groupId_ = std::move(groupId); }
  void setUri(UriPair uri) { uri_ = std::move(uri); }
  void setFlags(uint32_t flags) { flags_ = flags; }
  void setForced(bool forced) { forced_ = forced; }
  // Audio:     Media/audio/<language>/<index>/0/<tail>
  // Video:     Media/video/unknown/<index>/0
  // Subtitles: Media/subs/<language>/<index>
  // Other:     Media/other/unknown/<index>
  void updateTrackPath();

  int32_t kind() const { return kind_; }
  const std::string& name() const { return name_; }
  const std::string& groupId() const { return groupId_; }
  const UriPair& uri() const { return uri_; }
  const std::string& language() const { return language_; }
  uint32_t flags() const { return flags_; }
  bool forced() const { return forced_; }
  uint16_t index() const { return index_; }
  const std::string& trackPath() const { return trackPath_; }
  const std::string& tail() const { return tail_; }

 private:
  int32_t kind_ = static_cast<int32_t>(RenditionKind::Other);
  std::string name_;
  std::string groupId_;
  UriPair uri_;
  std::string language_;
  uint32_t flags_ = 0;
  bool forced_ = false;
  uint16_t index_ = 0;
  std::string trackPath_;
  std::string tail_;
};

}  // namespace orbel::abr
