// The text span's number parsing, unquoting, trimming and searches on arbitrary texts, and a
// cursor over the same bytes split in two.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/BufferCursor.h"
#include "base/TextSpan.h"

using namespace orbel::abr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TextSpan all(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
  int32_t value = 0;
  all.toInt(value);
  TextSpan t = all;
  t.trim();
  t.toInt(value);
  t.unquote('"');
  for (const char* p = all.data(); p < all.end();) {
    const char* comma = all.findUnquoted(',', p);
    TextSpan item = all.sub(p, comma);
    item.trim();
    const char* eq = item.find('=');
    TextSpan name = item.sub(nullptr, eq);
    TextSpan::less(name, item);
    if (comma == all.end()) break;
    p = comma + 1;
  }
  all.findText("#EXT");
  // A cursor over the bytes in two pieces, read to its end.
  const uint32_t half = static_cast<uint32_t>(size / 2);
  BufferCursor c = BufferCursor::fromSpans({data, half}, {data + half, uint32_t(size) - half});
  uint64_t v = 0;
  while (c.remaining() > 0) {
    c.readBE64(v, 3);
    BufferCursor w = BufferCursor::window(c, v & 0xff);
    std::vector<uint8_t> out;
    w.copyTo(v & 0x3f, out);
  }
  return 0;
}
