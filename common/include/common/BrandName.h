#pragma once
// Brand names: the application reference id a page names. A brand selects the brand's
// settings file, names its folder under the user data root and goes into the names of its
// inter-process channels, so every module that takes one from outside (the monitor's connect,
// the renderer plug-in's embed attribute, the HTML engine's command line) checks it here, with
// one rule: every brand a page can start is one that also draws.

#include <string_view>

namespace orbel::util {

// The characters a brand may hold: letters, digits, "-", "_" and the blank.
inline constexpr std::string_view kBrandCharacters =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_ ";

// True when `brand` is not empty and holds only kBrandCharacters (so no "/", ".." or NUL).
bool isValidBrand(std::string_view brand);

}  // namespace orbel::util
