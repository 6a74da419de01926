#pragma once
// The renderer plug-in's settings (the configuration of the brand the page names).

namespace renderersettings {

// The largest width and height of a picture the link takes (default 8192); a picture above
// it is dropped.
inline constexpr const char* kMaximumPictureSide = "renderer.maximumPictureSide";

}  // namespace renderersettings
