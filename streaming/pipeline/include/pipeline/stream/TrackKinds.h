#pragma once
// Track kinds (0 audio, 1 video, 2 subtitles), the order in which every walk over them goes,
// and the transfer stream ids they use.

#include <array>
#include <cstdint>

namespace orbel::abr {

// Video, audio, subtitles.
inline constexpr std::array<int32_t, 3> kTrackKindList = {1, 0, 2};

// Kind 0 uses id 1, kind 2 id 2, any other kind id 0.
constexpr int32_t kindToStreamId(int32_t kind) { return kind == 0 ? 1 : kind == 2 ? 2 : 0; }
// Id 1 is kind 0, id 2 kind 2, any other id kind 1.
constexpr int32_t streamIdToKind(int32_t id) { return id == 1 ? 0 : id == 2 ? 2 : 1; }

}  // namespace orbel::abr
