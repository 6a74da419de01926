#pragma once
// The transfer sessions' own texts: the configuration keys of the download retries and of the
// playlist switch (library option 37), and the suffix that a session of the local streaming
// server adds to its published URL. Nothing else of the sessions spells one of them out.

namespace varn::xfernames {

// Download retries: the pause before a retry in milliseconds, and how many times in a row one
// retryable status may repeat before the download gives up. A value that is not a whole
// decimal number gives the default.
inline constexpr const char* kRetryIntervalKey = "transfer.download.retryIntervalMs";
inline constexpr const char* kRetryIntervalDefault = "10000";
inline constexpr unsigned kRetryIntervalDefaultMs = 10000;
inline constexpr const char* kMaxRetriesKey = "transfer.download.maxRetries";
inline constexpr const char* kMaxRetriesDefault = "5";
inline constexpr unsigned kMaxRetriesDefaultCount = 5;

// Option 37 is switched on by the marker, or by a configured code equal to the expected code
// (itself a setting, so that no code is built into the program).
inline constexpr const char* kPlaylistMarkerKey = "transfer.session.playlistMarker";
inline constexpr const char* kPlaylistCodeKey = "transfer.session.playlistCode";
inline constexpr const char* kPlaylistExpectedCodeKey = "transfer.session.playlistExpectedCode";
inline constexpr const char* kPlaylistExpectedCodeDefault = "7153860215";

// The published URL of a streaming-server session gets "?" (or "&" after a query the library
// gave it), "content=" and the kind of its import type; a downloaded asset's stored content
// gets no suffix.
inline constexpr const char* kUrlSuffixHead = "?";
inline constexpr const char* kUrlSuffixNextHead = "&";
inline constexpr const char* kUrlSuffixKey = "content=";
inline constexpr const char* kUrlSuffixLinear = "live";  // linear and linear-event assets
inline constexpr const char* kUrlSuffixVod = "vod";
inline constexpr const char* kUrlSuffixOther = "other";

// The project whose source streams open content number 985763; every other opens 5767168.
inline constexpr const char* kSourceStreamProject = "VELKA";
inline constexpr unsigned long long kSourceStreamNumberOfProject = 985763;
inline constexpr unsigned long long kSourceStreamNumber = 0x580000;

}  // namespace varn::xfernames
