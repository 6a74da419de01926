// The audio and subtitle choice of the HLS stream.

#include "hls/RenditionSelection.h"

#include <algorithm>

namespace orbel::abr {

std::vector<PresentationRendition> presentationRenditions(const std::vector<Rendition>& renditions) {
  std::vector<PresentationRendition> list;
  list.reserve(renditions.size());
  for (const Rendition& r : renditions) list.push_back(presentationRenditionOf(r, r.uri().resolved));
  return list;
}

int32_t selectRenditions(const std::vector<PresentationRendition>& renditions,
                         RenditionListener* listener, TrackSelection& selection,
                         std::vector<bool>& enabled, const RenditionDescription* variantAudio) {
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
std::string equivalentIn(const std::vector<PresentationRendition>& renditions,
                         const std::vector<bool>& enabled, RenditionKind kind,
                         const std::string& group, const std::string& url) {
  if (group.empty() || url.empty()) return url;
  const PresentationRendition* current = nullptr;
  for (const PresentationRendition& r : renditions)
    if (r.kind == static_cast<int32_t>(kind) && r.path == url) current = &r;
  if (current == nullptr || current->group == group) return url;
  const PresentationRendition* byName = nullptr;
  const PresentationRendition* byLanguage = nullptr;
  const PresentationRendition* byDefault = nullptr;
  const PresentationRendition* first = nullptr;
  for (size_t i = 0; i < renditions.size(); ++i) {
    const PresentationRendition& r = renditions[i];
    if (r.kind != static_cast<int32_t>(kind) || r.group != group || r.path.empty() ||
        (i < enabled.size() && !enabled[i]))
      continue;
    if (byName == nullptr && r.name == current->name) byName = &r;
    if (byLanguage == nullptr && !r.language.empty() && r.language == current->language)
      byLanguage = &r;
    if (byDefault == nullptr && r.isDefault) byDefault = &r;
    if (first == nullptr) first = &r;
  }
  for (const PresentationRendition* r : {byName, byLanguage, byDefault, first})
    if (r != nullptr) return r->path;
  return url;
}

}  // namespace

int32_t followVariantGroups(const std::vector<PresentationRendition>& renditions,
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

int32_t selectRenditions(const std::vector<Rendition>& renditions, RenditionListener* listener,
                         TrackSelection& selection, std::vector<bool>& enabled,
                         const RenditionDescription* variantAudio) {
  return selectRenditions(presentationRenditions(renditions), listener, selection, enabled,
                          variantAudio);
}

int32_t followVariantGroups(const std::vector<Rendition>& renditions,
                            const std::vector<bool>& enabled, const std::string& audioGroup,
                            const std::string& subtitlesGroup, TrackSelection& selection) {
  return followVariantGroups(presentationRenditions(renditions), enabled, audioGroup,
                             subtitlesGroup, selection);
}

}  // namespace orbel::abr
