// The codes of the errors a player reports (severity 3).
#pragma once

#include <cstdint>

namespace player {

inline constexpr int32_t kPipelineFailedCode = 0x170000;   // the pipeline failed
inline constexpr int32_t kMissingPipelineCode = 0x170001;  // no pipeline or source for this

}  // namespace player
