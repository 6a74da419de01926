// Any bytes: reading never crashes and fails only with TokenError or StructureError. What
// reads, writes in both layouts as text that reads back to an equal value; so do the members
// that a failed object read keeps. The text an object read gives for one member reads back to
// that member's value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/Reader.h"
#include "json/Writer.h"

namespace {

void roundTrip(const json::Element& element) {
  for (const json::Layout layout : {json::Layout::compact, json::Layout::indented}) {
    if (!(json::read(json::write(element, layout)) == element)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    roundTrip(json::read(text));
  } catch (const json::TokenError&) {
  } catch (const json::StructureError&) {}
  json::Object object;
  try {
    json::read(text, object);
  } catch (const json::TokenError&) {
  } catch (const json::StructureError&) {}
  roundTrip(object);
  json::Object watched;
  std::string_view memberText;
  try {
    json::read(text, watched, "id", memberText);
    const json::Element* member = watched.find("id");
    if (!member != memberText.empty()) std::abort();
    if (member && !(json::read(memberText) == *member)) std::abort();
  } catch (const json::TokenError&) {
  } catch (const json::StructureError&) {}
  return 0;
}
