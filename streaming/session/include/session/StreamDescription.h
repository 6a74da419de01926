#pragma once
// A stream description of the manifest layer as the rate controller reads it: bit 0 of its
// flag word marks a description that becomes a variant, and its URL text names the variant.
// bitrateFromName gives a variant's declared bitrate from its name.

#include <cstdint>
#include <string>

namespace orbel::abr {

struct StreamDescription {
  uint32_t flags = 0;
  std::string url;

  bool isVariant() const { return (flags & 1u) != 0; }
};

// The bitrate a rendition's texts declare: the number after "Bitrate/" (the form
// bitrateName writes) in the name or else the URL; failing that, the last run of digits in
// the name's last path element (its extension and query left out). 0 when there is none; values beyond 2^63 - 1 saturate.
int64_t bitrateFromName(const std::string& name, const std::string& url);

}  // namespace orbel::abr
