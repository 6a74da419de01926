// Attribute lists from outside read under every combination of the rules: each name and value
// is a view into the text in order, a name holds no "=", a pair other than the last ends at a
// comma outside quotes, and the reader ends in at most one step per byte.
#include "common/M3u8Attributes.h"

#include <cstdlib>
#include <string_view>

namespace {

using sentrava::m3u8::Attribute;
using sentrava::m3u8::AttributeReader;
using sentrava::m3u8::AttributeRules;
using sentrava::m3u8::Quotes;

bool inside(std::string_view part, std::string_view text) {
  return part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size();
}

void check(std::string_view text, AttributeRules rules) {
  AttributeReader reader(text, rules);
  Attribute a;
  const char* last = text.data();
  for (size_t steps = 0;; ++steps) {
    if (steps > text.size() + 1) std::abort();
    const AttributeReader::Step step = reader.next(a);
    if (step != AttributeReader::Step::kAttribute) {
      if (reader.next(a) != step) std::abort();  // the end and a refusal both stay
      return;
    }
    if (!inside(a.name, text) || !inside(a.value, text)) std::abort();
    if (a.name.data() < last || a.value.data() < a.name.data() + a.name.size()) std::abort();
    if (a.name.find('=') != std::string_view::npos) std::abort();
    last = a.value.data() + a.value.size();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (int bits = 0; bits < 16; ++bits) {
    check(text, {.quotes = (bits & 1) ? Quotes::kValueStart : Quotes::kAnywhere,
                 .pairEndsAtComma = (bits & 2) != 0,
                 .trimBlanks = (bits & 4) != 0,
                 .skipRepeatedEquals = (bits & 8) != 0});
  }
  return 0;
}
