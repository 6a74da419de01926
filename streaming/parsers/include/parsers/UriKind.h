#pragma once

namespace orbel::abr {

// How a reference is written: letters, ":" and "//" (AbsoluteUrl); a leading "/"
// (AbsolutePath); anything else, the empty text included (Relative).
enum class UriKind : int { AbsoluteUrl = 0, AbsolutePath = 1, Relative = 2 };

}  // namespace orbel::abr
