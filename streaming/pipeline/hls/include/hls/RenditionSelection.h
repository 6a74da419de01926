#pragma once
// Which audio and subtitle renditions of an HLS master playlist the stream follows: the list
// goes to the element as flat descriptions, whose enable flags it may change; the first
// enabled subtitle rendition and the first enabled audio rendition are chosen (an audio
// rendition without a URI is carried in the variant itself, so no audio track follows it).
// The answer tells which choice changed: bit value 2 audio, bit value 1 subtitles. The choice
// reads the renditions as the shared presentation model has them (`PresentationRendition`),
// and so does the element's side (`RenditionListener`, `RenditionDescription`).

#include <cstdint>
#include <string>
#include <vector>

#include "parsers/hls/Rendition.h"
#include "pipeline/stream/PresentationModel.h"

namespace orbel::abr {

struct TrackSelection {
  std::string audioUrl;
  std::string subtitleUrl;
  // The chosen audio is carried in the variant (a rendition without a URI, or the variant's
  // own audio track that no rendition names).
  bool variantAudio = false;
};

// A master playlist's renditions in the presentation model (`path` the resolved URI of the
// rendition's playlist, empty for audio the variant carries).
std::vector<PresentationRendition> presentationRenditions(const std::vector<Rendition>& renditions);

// Chooses anew from `renditions` (after `listener`, when there is one, has seen them) into
// `selection`; `enabled` receives the enable flag of each rendition. `variantAudio`, when
// given and no audio rendition is listed, is listed last: the audio the variant itself
// carries. The result is the change bits against the previous selection.
int32_t selectRenditions(const std::vector<PresentationRendition>& renditions,
                         RenditionListener* listener, TrackSelection& selection,
                         std::vector<bool>& enabled,
                         const RenditionDescription* variantAudio = nullptr);
int32_t selectRenditions(const std::vector<Rendition>& renditions, RenditionListener* listener,
                         TrackSelection& selection, std::vector<bool>& enabled,
                         const RenditionDescription* variantAudio = nullptr);

// The renditions chosen follow the variant's groups (its AUDIO and SUBTITLES attributes): a
// chosen rendition of another group gives way to its equivalent among the enabled renditions
// of the variant's group: the one of the same name, else of the same language, else the
// group's default, else its first. A group the variant does not name, or one without an
// enabled rendition, leaves the choice as it is. `enabled` as `selectRenditions` gives it. The
// result is the change bits.
int32_t followVariantGroups(const std::vector<PresentationRendition>& renditions,
                            const std::vector<bool>& enabled, const std::string& audioGroup,
                            const std::string& subtitlesGroup, TrackSelection& selection);
int32_t followVariantGroups(const std::vector<Rendition>& renditions,
                            const std::vector<bool>& enabled, const std::string& audioGroup,
                            const std::string& subtitlesGroup, TrackSelection& selection);

}  // namespace orbel::abr
