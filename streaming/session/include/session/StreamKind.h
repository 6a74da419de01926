#pragma once
// Track kinds (0 audio, 1 video, 2 subtitles) to and from the codes the streams use.

#include <cstdint>

namespace orbel::abr {

constexpr int32_t toStreamKind(int32_t kind) { return kind == 1 ? 0 : kind == 2 ? 2 : 1; }
constexpr int32_t fromStreamKind(int32_t code) { return code == 0 ? 1 : code == 2 ? 2 : 0; }

}  // namespace orbel::abr
