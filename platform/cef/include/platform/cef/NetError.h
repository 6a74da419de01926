#pragma once
// The network layer's error codes (Chromium's net error list) for the error texts its
// DevTools protocol reports ("net::ERR_NAME_NOT_RESOLVED").

#include <string_view>

namespace cef {

// The code of the text (with or without its "net::" prefix); -2 (ERR_FAILED) for a text
// that is not in the table, 0 for an empty one.
int netErrorCode(std::string_view errorText);

}  // namespace cef
