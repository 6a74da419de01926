#pragma once
// A presentation as both media streams offer it, whatever its manifest's format (an HLS master
// playlist, a DASH MPD): the variants the video may come from, the audio and subtitle
// renditions that may go with it, and the element's look at them (a rendition list whose
// enable flags it may change, and its yes or no to each variant).

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace orbel::abr {

class Rendition;

// One video variant (an HLS variant stream, a DASH video representation): `key` is the track
// path the stream addresses it by, `bitrate` its bandwidth in bits per second, the groups the
// audio and subtitle renditions that go with it belong to (empty: any, or none named).
struct PresentationVariant {
  std::string key;
  std::string name;
  uint64_t bitrate = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::string audioGroup;
  std::string subtitlesGroup;
};

// One audio or subtitle rendition: `kind` a track kind (0 audio, 2 subtitles), `path` the
// track path its segments are found by, `index` its place in the manifest's list.
struct PresentationRendition {
  int32_t kind = 0;
  int32_t index = 0;
  bool isDefault = false;
  bool autoselect = false;
  std::string name;
  std::string group;
  std::string language;
  std::string path;
};

// A manifest's rendition record (an HLS EXT-X-MEDIA, a DASH adaptation set) in the model, its
// segments found by `path`.
PresentationRendition presentationRenditionOf(const Rendition& rendition, std::string path);

// One rendition as the element sees it.
struct RenditionDescription {
  std::string name;
  std::string language;
  int32_t type = 0;  // 0 audio, 1 video, 2 subtitles
  bool isDefault = false;
  bool autoselect = false;
  std::string group;
  std::string uri;
  bool enabled = true;
};

// The element's look at the list: it may clear or set `enabled` of each entry.
class RenditionListener {
 public:
  virtual ~RenditionListener() = default;
  virtual void renditionList(std::vector<RenditionDescription>& list) = 0;
  // Whether the video may come from a variant of this bandwidth and picture size (the
  // element's adaptive limits; 0 for a size the manifest does not give). Every one may unless
  // the listener says otherwise.
  virtual bool variantAllowed(int64_t bandwidth, int32_t width, int32_t height) {
    (void)bandwidth, (void)width, (void)height;
    return true;
  }
};

// Whether the listener lets the video come from the variant (every one may without one).
inline bool variantAllowed(RenditionListener* listener, const PresentationVariant& variant) {
  return listener == nullptr ||
         listener->variantAllowed(static_cast<int64_t>(std::min<uint64_t>(variant.bitrate, INT64_MAX)),
                                  variant.width, variant.height);
}

// The renditions as the element is shown them, every one enabled.
inline std::vector<RenditionDescription> describeRenditions(
    const std::vector<PresentationRendition>& renditions) {
  std::vector<RenditionDescription> list;
  list.reserve(renditions.size());
  for (const PresentationRendition& r : renditions) {
    RenditionDescription d;
    d.name = r.name;
    d.language = r.language;
    d.type = r.kind;
    d.isDefault = r.isDefault;
    d.autoselect = r.autoselect;
    d.group = r.group;
    d.uri = r.path;
    list.push_back(std::move(d));
  }
  return list;
}

// The change bits of a new rendition choice.
constexpr int32_t kAudioSelectionChanged = 2;
constexpr int32_t kSubtitleSelectionChanged = 1;

}  // namespace orbel::abr
