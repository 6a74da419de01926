#pragma once

#include <cstdint>
#include <string_view>

namespace json {

// The six kinds of JSON value. The order is that of the alternatives inside json::Element.
enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

// "null", "boolean", "number", "string", "array" or "object".
std::string_view kindName(Kind kind) noexcept;

}  // namespace json
