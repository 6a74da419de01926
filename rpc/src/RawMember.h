#pragma once
// The text of one top-level member value inside a JSON object text, as it stands there.

#include <optional>
#include <string_view>

namespace JsonRPC {

// `objectText` must be one well-formed JSON object (the reader has accepted it) whose member
// names are unique. Answers the value text of the member called `name` (names compared after
// their escapes are decoded), without the white space around it; nothing when absent.
std::optional<std::string_view> rawMemberText(std::string_view objectText, std::string_view name);

}  // namespace JsonRPC
