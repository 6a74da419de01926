// Reads arbitrary bytes as a run of ID3v2.4 tags, as the packed-audio builder skips them,
// over a chain cut into pieces at a place the input chooses.
#include <cstddef>
#include <cstdint>

#include "parsers/ts/Id3Tag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbel::abr;
  if (size < 1) return 0;
  const size_t cut = data[0] < size - 1 ? data[0] : size - 1;
  BufferCursor c;
  c.appendData(data + 1, cut);
  c.appendData(data + 1 + cut, size - 1 - cut);
  Id3Timestamp tag;
  for (int i = 0; i < 8 && readId3Timestamp(tag, c); ++i) {
    if (tag.tagLength < 10) __builtin_trap();
    c.advance(tag.tagLength);
    if (!startsWithId3(c)) break;
  }
  return 0;
}
