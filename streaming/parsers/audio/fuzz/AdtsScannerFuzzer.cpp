// Scans arbitrary bytes for ADTS frames as the access-unit assembly does: spans cut where the
// input's first byte says, headers found across span borders, frames collected.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "parsers/audio/AdtsHeaderScanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbel::abr;
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] % 64;
  std::vector<ByteSpan> spans;
  for (size_t at = 1; at < size; at += piece) {
    spans.push_back({data + at, uint32_t(size - at < piece ? size - at : piece)});
  }
  AdtsHeaderScanner scanner;
  for (int frames = 0; frames < 4096; ++frames) {
    std::vector<ByteSpan> pieces;
    uint16_t length = 0;
    if (!scanner.collectFrame(spans, pieces, length)) break;
    for (const ByteSpan& p : pieces) {
      if (p.data < data || p.data + p.length > data + size) __builtin_trap();
    }
    if (pieces.empty()) break;
  }
  ByteSpan rest{data, uint32_t(size)};
  while (scanner.scan(rest)) {}
  return 0;
}
