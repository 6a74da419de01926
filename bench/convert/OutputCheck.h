// What two conversions of one picture share: how many bytes differ and by how much each field of
// a pixel differs at most.
#pragma once

#include <cstddef>
#include <string>

#include "Pairings.h"

namespace convert_bench {

struct Difference {
  size_t bytes = 0, total = 0;  // differing bytes, bytes compared
  int field[4] = {0, 0, 0, 0};  // largest difference per field
  bool equal() const { return bytes == 0; }
};

// Compares the rowBytes(width) bytes of each row.
Difference compare(const Pairing& pairing, int width, const Destination& a, const Destination& b);

// "12.5% of bytes differ, at most B 3, G 1, R 1, A 0 apart"
std::string describe(const Difference& d, const Fields& fields);

}  // namespace convert_bench
