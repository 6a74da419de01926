#include "OutputCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace convert_bench {

Difference compare(const Pairing& pairing, int width, const Destination& a, const Destination& b) {
  Difference d;
  const ptrdiff_t rowBytes = pairing.rowBytes(width);
  const int group = pairing.bytesPerPixelGroup;
  for (int r = 0; r < a.rows; ++r) {
    const uint8_t* pa = a.row(r);
    const uint8_t* pb = b.row(r);
    for (ptrdiff_t i = 0; i < rowBytes; ++i) d.bytes += pa[i] != pb[i];
    d.total += size_t(rowBytes);
    for (ptrdiff_t g = 0; g + group <= rowBytes; g += group) {
      int va[4] = {}, vb[4] = {};
      pairing.fields.decode(pa + g, va);
      pairing.fields.decode(pb + g, vb);
      for (int f = 0; f < pairing.fields.count; ++f)
        d.field[f] = std::max(d.field[f], std::abs(va[f] - vb[f]));
    }
  }
  return d;
}

std::string describe(const Difference& d, const Fields& fields) {
  char text[160];
  int n = std::snprintf(text, sizeof text, "%.1f%% of bytes differ, at most",
                        d.total ? 100.0 * double(d.bytes) / double(d.total) : 0.0);
  for (int f = 0; f < fields.count; ++f)
    n += std::snprintf(text + n, sizeof text - size_t(n), "%s %s %d", f ? "," : "", fields.names[f],
                       d.field[f]);
  std::snprintf(text + n, sizeof text - size_t(n), " apart");
  return text;
}

}  // namespace convert_bench
