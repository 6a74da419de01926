#pragma once
// Names of the marker files (FlagFile, rpc/FlagFile.h) that the server and the monitor share:
// the server keeps one while downloads are active and one while it is stopped for a suspend;
// the monitor looks for them in the brand's folder below the user data root.

namespace markernames {

inline constexpr const char* kDownloadsMarker = "isActiveDownloads";
inline constexpr const char* kSuspendedMarker = "mediaServerSuspended";

}  // namespace markernames
