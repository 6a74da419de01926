// The audio and subtitle choice of the HLS stream.

#include "hls/RenditionSelection.h"

#include <algorithm>

namespace orbel::abr {

std::vector<RenditionDescription> describeRenditions(const std::vector<Rendition>& renditions) {
  std::vector<RenditionDescription> list;
  list.reserve(renditions.size());
  for (const Rendition& r : renditions) {
    RenditionDescription d;
    d.name = r.name();
    d.language = r.language();
    d.type = r.kind();
    d.isDefault = (r.flags() & kRenditionDefault) != 0;
    d.autoselect = (r.flags() & kRenditionAutoselect) != 0;
    d.group = r.groupId();
    d.uri = r.uri().resolved;
    list.push_back(std::move(d));
  }
  return list;
}

int32_t selectRenditions(const std::vector<Rendition>& renditions, RenditionListener* listener,
                         TrackSelection& selection, std::vector<bool>& enabled,
                         const RenditionDescription* variantAudio) {
  const TrackSelection previous = selection;
  std::vector<RenditionDescription> list = describeRenditions(renditions);
  if (variantAudio != nullptr &&
      std::none_of(list.begin(), list.end(), [](const RenditionDescription& d) {
        return d.type == static_cast<int32_t>(RenditionKind::Audio);
      })) {
    list.push_back(*variantAudio);
    list.back().type = static_cast<int32_t>(RenditionKind::Audio);
    list.back().uri.clear();
  }
  if (listener != nullptr) listener->renditionList(list);
  enabled.assign(list.size(), true);
  TrackSelection chosen;
  bool audioChosen = false;
  bool subtitleChosen = false;
  for (size_t i = 0; i < list.size(); ++i) {
    const RenditionDescription& d = list[i];
    enabled[i] = d.enabled;
    if (!d.enabled) continue;
    if (d.type == static_cast<int32_t>(RenditionKind::Subtitles) && !subtitleChosen) {
      chosen.subtitleUrl = d.uri;
      subtitleChosen = true;
    } else if (d.type == static_cast<int32_t>(RenditionKind::Audio) && !audioChosen) {
      // Without a URI the audio is the variant's own: no audio track.
      chosen.audioUrl = d.uri;
      chosen.variantAudio = d.uri.empty();
      audioChosen = true;
    }
  }
  selection = chosen;
  int32_t changed = 0;
  // The variant's own audio turned on or off is an audio change as well.
  if (chosen.audioUrl != previous.audioUrl || chosen.variantAudio != previous.variantAudio)
    changed |= kAudioSelectionChanged;
  if (chosen.subtitleUrl != previous.subtitleUrl) changed |= kSubtitleSelectionChanged;
  return changed;
}

namespace {

// The equivalent of the rendition at `url` in `group`; its URL, or `url` itself.
std::string equivalentIn(const std::vector<Rendition>& renditions, const std::vector<bool>& enabled,
                          RenditionKind kind, const std::string& group, const std::string& url) {
  if (group.empty() || url.empty()) return url;
  const Rendition* current = nullptr;
  for (const Rendition& r : renditions)
    if (r.kind() == static_cast<int32_t>(kind) && r.uri().resolved == url) current = &r;
  if (current == nullptr || current->groupId() == group) return url;
  const Rendition* byName = nullptr;
  const Rendition* byLanguage = nullptr;
  const Rendition* byDefault = nullptr;
  const Rendition* first = nullptr;
  for (size_t i = 0; i < renditions.size(); ++i) {
    const Rendition& r = renditions[i];
    if (r.kind() != static_cast<int32_t>(kind) || r.groupId() != group ||
        r.uri().resolved.empty() || (i < enabled.size() && !enabled[i]))
      continue;
    if (byName == nullptr && r.name() == current->name()) byName = &r;
    if (byLanguage == nullptr && !r.language().empty() && r.language() == current->language())
      byLanguage = &r;
    if (byDefault == nullptr && (r.flags() & kRenditionDefault) != 0) byDefault = &r;
    if (first == nullptr) first = &r;
  }
  for (const Rendition* r : {byName, byLanguage, byDefault, first})
    if (r != nullptr) return r->uri().resolved;
  return url;
}

}  // namespace

int32_t followVariantGroups(const std::vector<Rendition>& renditions,
                            const std::vector<bool>& enabled, const std::string& audioGroup,
                            const std::string& subtitlesGroup, TrackSelection& selection) {
  int32_t changed = 0;
  const std::string audio =
      equivalentIn(renditions, enabled, RenditionKind::Audio, audioGroup, selection.audioUrl);
  if (audio != selection.audioUrl) {
    selection.audioUrl = audio;
    changed |= kAudioSelectionChanged;
  }
  const std::string subtitles = equivalentIn(renditions, enabled, RenditionKind::Subtitles,
                                              subtitlesGroup, selection.subtitleUrl);
  if (subtitles != selection.subtitleUrl) {
    selection.subtitleUrl = subtitles;
    changed |= kSubtitleSelectionChanged;
  }
  return changed;
}

}  // namespace orbel::abr
