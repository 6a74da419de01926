// The property and message names of the caption element "CC" (library Wendric). GObject
// property names cannot hold blanks, so each blank of the element's names is a dash.
#pragma once

namespace captionnames {

inline constexpr const char* kFactory = "CC";
inline constexpr const char* kServiceId = "CC-Service-ID";          // unsigned, default 1
inline constexpr const char* kServiceType = "CC-Service-Type";      // boolean, default true
inline constexpr const char* kEnable = "CC-Enable";                 // boolean
inline constexpr const char* kPermitted = "CC-Permitted";           // boolean
inline constexpr const char* kRecheckAvail = "CC-Recheck-Avail";    // boolean, write true
inline constexpr const char* kAccumMode = "CC-Accum-Mode";          // boolean
inline constexpr const char* kCallbackClear = "CC-Callback-Clear";  // boolean, write true
inline constexpr const char* kPlayerId = "Player-ID";               // int, default -1
inline constexpr const char* kIsWebGl = "IS-WEBGL";                 // boolean
inline constexpr const char* k608Present = "CC-608-Present";        // int, default -1
inline constexpr const char* k708Present = "CC-708-Present";        // int, default -1
inline constexpr const char* kAvailMessage = "CC-Avail";
inline constexpr const char* kCallbackPlayer = "CallbackPlayer";
inline constexpr const char* kStreamPlayer = "StreamPlayer";

}  // namespace captionnames
