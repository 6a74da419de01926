#pragma once
// The engine's fixed texts, in one place: the engine, the session core and the server side
// that builds stream URLs include this header, so that both ends agree.

#include <string_view>

namespace orbel::abr::texts {

// The language value meaning "no wish, take the stream's default".
inline constexpr std::string_view kDefaultLanguage = "default";

// Configuration keys of the engine.
inline constexpr std::string_view kMaxTuningTimeKey = "abr.maxTuningTime";
inline constexpr std::string_view kConfigValue1Key = "abr.configValue1";
inline constexpr std::string_view kConfigValue2Key = "abr.configValue2";
// Where the rate information of the last session is saved (hex text).
inline constexpr std::string_view kSessionStateKey = "abr.sessionState";

// A URL whose path ends so carries fragmented MP4.
inline constexpr std::string_view kFragmentedMp4Suffix = ".fmp4";
// The stream-mode query parameter and its values 0 to 4 ("" = absent).
inline constexpr std::string_view kStreamModeParameter = "abrmode";
inline constexpr std::string_view kStreamModeValues[5] = {"none", "vod", "live", "open", "event"};
// Everything from this marker on is cut from the URL handed to the session. It stays in the
// path (no '?' or '#'), so that what follows it can mark the URL's kind: a playlist's URL with
// the marker and the fragmented-MP4 suffix after it is of kind 2, and the session fetches the
// playlist itself.
inline constexpr std::string_view kUrlCutMarker = "~abr";
// The scheme the session asks about (callback slot 18).
inline constexpr std::string_view kLocalScheme = "file";
// The time stamp of a subtitle segment: the header line, then the MPEG-TS time after it.
inline constexpr std::string_view kSubtitleTimeMap = "X-TIMESTAMP-MAP";
inline constexpr std::string_view kSubtitleMpegTime = "MPEGTS:";

}  // namespace orbel::abr::texts
