#pragma once

#include <string>
#include <string_view>

namespace orbel::abr {

// ASCII letters A to Z lowered; every other byte kept.
inline std::string toLowerCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace orbel::abr
