#pragma once
// One transfer's addresses: the built address of its location, the address to request
// (rewritten by redirects), the text derived from it, and the redirects followed so far.

#include <cstdint>
#include <string>

#include "parsers/SegmentLocation.h"

namespace orbel::abr {

struct RequestDescription {
  RequestParameters parameters;
  std::string builtAddress;
  std::string currentAddress;
  std::string derivedText;
  uint32_t redirectCount = 0;
};

}  // namespace orbel::abr
