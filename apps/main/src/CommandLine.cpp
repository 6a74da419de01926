#include "CommandLine.h"

#include "apps/LaunchNames.h"

#include <charconv>
#include <cstring>
#include <optional>

namespace {

std::optional<int> wholeInteger(const char* text) {
  const char* begin = text;
  const char* end = text + std::strlen(text);
  if (begin != end && *begin == '+') {  // from_chars takes a "-" but not a "+"
    ++begin;
    if (begin != end && *begin == '-') return std::nullopt;
  }
  int value = 0;
  auto [last, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || last != end) return std::nullopt;
  return value;
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  int index = 1;
  while (index < argc) {
    const char* argument = argv[index];
    const bool hasValue = index + 1 < argc;
    if (std::strcmp(argument, launchnames::kDeactivateSwitch) == 0) {
      line.flag = true;
      index += 1;
    } else if (std::strcmp(argument, launchnames::kBrandSwitch) == 0) {
      if (hasValue) line.brand = argv[index + 1];
      index += 2;
    } else if (std::strcmp(argument, launchnames::kPortSwitch) == 0) {
      if (hasValue)
        if (auto value = wholeInteger(argv[index + 1])) line.port = *value;
      index += 2;
    } else if (std::strcmp(argument, launchnames::kSecurePortSwitch) == 0) {
      if (hasValue)
        if (auto value = wholeInteger(argv[index + 1])) line.securePort = *value;
      index += 2;
    } else {
      index += 1;
    }
  }
  return line;
}
