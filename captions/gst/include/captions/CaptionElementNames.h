// The names of the caption element "CC" (library libWendric.so): its factory, its eleven
// properties in the order the element installs them, its element message and the message's
// fields. GObject property names cannot hold blanks, so each blank of the element's names is a
// dash. The player sets and reads the properties by these names.
#pragma once

namespace captionnames {

inline constexpr const char* kPluginFile = "libWendric.so";
inline constexpr const char* kFactory = "CC";
inline constexpr const char* kTypeName = "GstCC";
inline constexpr const char* kLongName = "gstCC";
inline constexpr const char* kClassification = "ORBEL Closed Caption Parser";
inline constexpr const char* kDescription = "ORBEL Closed Caption Parser";
inline constexpr const char* kAuthor = "Sentrava";
inline constexpr const char* kLogGroup = "ClosedCaption";
inline constexpr const char* kElementLogGroup = "CC.GST";

inline constexpr const char* kServiceId = "CC-Service-ID";      // unsigned, default 1
inline constexpr const char* kServiceType = "CC-Service-Type";  // boolean, default true: line 21
inline constexpr const char* kEnable = "CC-Enable";             // boolean
inline constexpr const char* kIsWebGl = "IS-WEBGL";             // boolean
inline constexpr const char* k608Present = "CC-608-Present";    // int: 2 unknown, 1, 0
inline constexpr const char* k708Present = "CC-708-Present";    // int: 2 unknown, 1, 0
inline constexpr const char* kRecheckAvail =
    "CC-Recheck-Avail";                                     // boolean; its getter writes nothing
inline constexpr const char* kAccumMode = "CC-Accum-Mode";  // boolean; its getter writes nothing
inline constexpr const char* kCallbackClear =
    "CC-Callback-Clear";                                   // boolean; its getter writes nothing
inline constexpr const char* kPermitted = "CC-Permitted";  // boolean; its getter writes nothing
inline constexpr const char* kPlayerId = "Player-ID";  // int, default -1; its getter writes nothing

// The properties in the order the element installs them (ids 1, 2, 3, 11, 4, 5, 6, 7, 8, 9, 10).
inline constexpr const char* kPropertyOrder[] = {
    kServiceId,    kServiceType, kEnable,        kIsWebGl,   k608Present, k708Present,
    kRecheckAvail, kAccumMode,   kCallbackClear, kPermitted, kPlayerId};

inline constexpr const char* kAvailMessage = "CC-Avail";
inline constexpr const char* kCallbackPlayer =
    "CallbackPlayer";  // "Player-ID" of the posting element
inline constexpr const char* kStreamPlayer =
    "StreamPlayer";  // the player the callback was registered for

// The caps the element's source pad answers and sends.
inline constexpr const char* kSourceCaps = "video/mpegts";

}  // namespace captionnames
