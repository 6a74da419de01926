#pragma once
// The service response that a download request may carry (a JSON object), flattened into a
// map of text keys to text values, and the map's values put into base64, as the content
// directory takes them.

#include <map>
#include <string>

namespace quorvinapi {

using AttributeMap = std::map<std::string, std::string>;

// The member of the response that holds the fields to flatten, and the member whose JSON
// text goes whole into the map under its own name.
inline constexpr const char* kResponseFieldsMember = "fields";
inline constexpr const char* kResponseKeptMember = "context";

// Adds to `map` (overwriting entries of the same key):
// - under kResponseKeptMember, the JSON text of that member of the response (a non-object
//   counts as {}), or the whole response when it has neither member, or {} when it has the
//   fields member only or cannot be read again;
// - for every member of the fields object (the fields member, or the whole response when it
//   has none, leaving out its kept member): a string's value, or the empty text for any
//   other value;
// - for every array member: its elements joined by ";" (elements that are not strings add
//   the empty text).
// Throws ALExceptionCantParseUpnpResponse when the fields text does not form an object and
// ALExceptionCode<1049082> when it holds a character that starts no JSON token (or any other
// failure); entries written before the failure stay.
void parseUpnpResponse(const std::string& response, AttributeMap& map);

// Replaces every value by its base64 text (standard alphabet, "=" padding); keys stay.
void base64EncodeValues(AttributeMap& map);

}  // namespace quorvinapi
