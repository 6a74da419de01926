#include "parsers/isobmff/FourCc.h"

namespace orbel::abr {

void fourCcToText(std::string& text, uint32_t code) {
  text.resize(4);
  for (int i = 0; i < 4; ++i) text[size_t(i)] = static_cast<char>(code >> (24 - 8 * i));
}

std::string fourCcText(uint32_t code) {
  std::string text;
  fourCcToText(text, code);
  return text;
}

bool isValidFourCc(std::string_view text) {
  if (text.size() != 4) return false;
  for (char c : text) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x20 || b > 0x7F) return false;
  }
  return true;
}

}  // namespace orbel::abr
