#pragma once
// The names the server and the HTML engine program must agree on: the program file, its
// three command-line switches, the first page's address (also the server's blank address),
// the words in front of the two channel names, the object name of the method keys and the
// host window's class. Both sides include this header; nothing else holds these texts.

#include <string_view>

namespace htmlengine {

inline constexpr std::string_view kProgramName = "ArvencoSentravaHtmlEngine";

// The switches, each with a value, in the order the server sends them:
// --<brand switch>=<brand> --<owner switch>=<window, unsigned decimal> --<suffix switch>=<suffix>
inline constexpr std::string_view kBrandSwitch = "brand";
inline constexpr std::string_view kOwnerWindowSwitch = "owner-window";
inline constexpr std::string_view kChannelSuffixSwitch = "channel-suffix";

// At most eleven characters.
inline constexpr std::string_view kFirstPageAddress = "about:blank";

// The channel names: a word of at most four characters followed by the channel suffix.
inline constexpr std::string_view kRequestChannelWord = "hovr";  // server to engine (+ "_Ret")
inline constexpr std::string_view kEventChannelWord = "hove";    // engine to server

// The object name of both interfaces' method keys (at most seven characters).
inline constexpr std::string_view kObjectName = "HtmlOvl";
inline constexpr std::string_view kServerToOverlayInterface = "ServerToHtmlOverlayInterface";
inline constexpr std::string_view kOverlayToServerInterface = "HtmlOverlayToServerInterface";

inline constexpr std::string_view kWindowClassName = "ARVENCO-HTML-OVERLAY";

static_assert(kFirstPageAddress.size() <= 11);
static_assert(kRequestChannelWord.size() <= 4 && kEventChannelWord.size() <= 4);
static_assert(kObjectName.size() <= 7);

}  // namespace htmlengine
