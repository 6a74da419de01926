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

// True when `brand` is not empty, holds only kBrandCharacters (so no "/", ".." or NUL) and is
// not the name of a folder the user data root holds for something else (the monitor's own
// settings, the named objects, the registry keys; compared without case), so that no brand's
// settings or markers can land in them.
bool isValidBrand(std::string_view brand);

}  // namespace orbel::util
