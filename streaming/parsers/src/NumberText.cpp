#include "parsers/NumberText.h"

#include <charconv>

namespace orbel::abr {

namespace {

template <typename T>
std::string toText(T number) {
  char buffer[16];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
  if (error != std::errc()) return {};
  return std::string(buffer, end);
}

}  // namespace

std::string numberToText(uint32_t number) { return toText(number); }
std::string numberToText(int32_t number) { return toText(number); }

}  // namespace orbel::abr
