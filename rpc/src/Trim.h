#pragma once
// White space (blank, tab, CR, LF) cut from both ends of a text.

#include <string_view>

namespace TransportLayer {

inline std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace TransportLayer
