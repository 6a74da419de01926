// Configuration keys the player library reads.
#pragma once

namespace playersettings {

inline constexpr const char* kContinuousPlayMargin = "sf.http.continuousPlayMargin";
inline constexpr const char* kContinuousPlayMarginDefault = "600000";
// The audio sink factory (the designed DirectSound sink has no place on Linux).
inline constexpr const char* kAudioSink = "player.audioSink";
inline constexpr const char* kAudioSinkDefault = "autoaudiosink";
inline constexpr const char* kLowBitrate = "abrLowThreshold.bitrate";
inline constexpr const char* kLowWidth = "abrLowThreshold.width";
inline constexpr const char* kLowHeight = "abrLowThreshold.height";
inline constexpr const char* kHighBitrate = "abrHighThreshold.bitrate";
inline constexpr const char* kHighWidth = "abrHighThreshold.width";
inline constexpr const char* kHighHeight = "abrHighThreshold.height";
inline constexpr const char* kMaxTuningTime = "abrMaxTuningTime";
// How many players a manager allows (at most 1; 0 or less allows none).
inline constexpr const char* kMaximumPlayers = "player.maximumPlayers";
inline constexpr int kMaximumPlayersDefault = 1;
// "1": every player the manager creates decodes with several threads (bit 0 of its creation
// record's word 3, the streaming element's "using_multithreaded_decoder"), whatever record the
// server hands over; "0" (the default): the record decides.
inline constexpr const char* kMultithreadedDecoding = "player.multithreadedDecoding";
// The performance monitor's measuring period in seconds (raised to 1 when shorter).
inline constexpr const char* kMonitorPeriod = "player.monitorPeriodSeconds";
inline constexpr int kMonitorPeriodDefault = 10;

}  // namespace playersettings
