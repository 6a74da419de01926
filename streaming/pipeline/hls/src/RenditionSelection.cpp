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

}  // namespace orbel::abr
