#pragma once
// Where one transfer's bytes are: the address (and a second text kept beside it), whether a
// byte range applies, and the five 32-bit request parameters that travel with the request.
// One record for the whole engine: the DASH segment addressing answers in it (the range in
// its request parameters) and the session carries it in its transfer events and requests.

#include <cstdint>
#include <string>
#include <utility>

namespace orbel::abr {

// Range length (64-bit), range offset (64-bit) and one further value: five 32-bit words.
struct RequestParameters {
  uint64_t rangeLength = 0;
  uint64_t rangeOffset = 0;
  uint32_t extra = 0;

  bool operator==(const RequestParameters&) const = default;
};

struct SegmentLocation {
  SegmentLocation() = default;
  // From a pair of texts: url := first, second kept, no range, parameters 0.
  SegmentLocation(std::string first, std::string second)
      : url(std::move(first)), second(std::move(second)) {}

  std::string url;
  std::string second;
  bool hasRange = false;
  RequestParameters parameters;
};

}  // namespace orbel::abr
