#pragma once
// The bytes of a Base64 text (standard alphabet), for the text of "pssh" elements.

#include <cstdint>
#include <string>
#include <vector>

namespace orbel::abr {

std::vector<uint8_t> base64ToBytes(const std::string& text);

}  // namespace orbel::abr
