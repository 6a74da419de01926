#pragma once
// The video variants an HLS playlist offers, in the presentation model: what the HLS stream
// chooses among as it plays, and what the HLS maker tells the session of a playlist before it
// makes the playlist's stream (the session reads no playlist itself).

#include <vector>

#include "pipeline/stream/PresentationModel.h"
#include "pipeline/stream/StreamEvents.h"
#include "session/ProtocolSelector.h"

namespace orbel::abr {

class HlsManifest;

// The variant streams of a loaded playlist (its I-frame ones with `iframes`) in the
// playlist's order, each with the audio and subtitle groups its entry names; a lone media
// playlist is one variant of unknown bitrate. Audio-only variants are left out.
std::vector<PresentationVariant> presentationVariantsOf(const HlsManifest& manifest, bool iframes);

// What the fetched playlist of `request` offers: its variants and, for a lone media
// playlist, its target duration. False (and `offered` untouched) when the request has no
// body or the body is no valid playlist.
bool readOfferedVariants(const MediaStreamRequest& request, OfferedVariants& offered);

}  // namespace orbel::abr
