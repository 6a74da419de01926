#pragma once
// Four-character box codes and the split of a full-box word.

#include <cstdint>
#include <string>
#include <string_view>

namespace orbel::abr {

// The text of exactly four characters, the top byte of the code first.
void fourCcToText(std::string& text, uint32_t code);
std::string fourCcText(uint32_t code);
// The code of a text of four characters (missing characters read as 0).
constexpr uint32_t fourCc(std::string_view text) {
  uint32_t code = 0;
  for (size_t i = 0; i < 4; ++i) {
    code = code << 8 | (i < text.size() ? static_cast<uint8_t>(text[i]) : 0u);
  }
  return code;
}
// Exactly four characters, each from 0x20 to 0x7F.
bool isValidFourCc(std::string_view text);

struct FullBoxHeader {
  uint8_t version = 0;  // bits 24-31
  uint32_t flags = 0;   // bits 0-23
  static FullBoxHeader split(uint32_t word) { return {uint8_t(word >> 24), word & 0xFFFFFF}; }
};

}  // namespace orbel::abr
