#pragma once
// What the rate controller's tests share: variant descriptions named in the bitrate-name form.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "session/StreamDescription.h"

namespace ratetest {

inline std::vector<orbel::abr::StreamDescription> rungs(std::initializer_list<int64_t> rates) {
  std::vector<orbel::abr::StreamDescription> d;
  for (int64_t r : rates) d.push_back({1, "Bitrate/" + std::to_string(r)});
  return d;
}

}  // namespace ratetest
