#pragma once

#include <cstdint>
#include <string>

namespace orbel::abr {

// Decimal text of a number; empty when the conversion fails.
std::string numberToText(uint32_t number);
std::string numberToText(int32_t number);

}  // namespace orbel::abr
