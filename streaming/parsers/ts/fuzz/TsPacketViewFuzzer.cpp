// Walks arbitrary bytes packet by packet with TsPacketView, over a chain that the input's
// first byte cuts into pieces, reading every field, the payload and the PES start.
#include <cstddef>
#include <cstdint>

#include "parsers/ts/PesHeader.h"
#include "parsers/ts/TsPacketView.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbel::abr;
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] % 200;
  ++data;
  --size;
  BufferCursor chain;
  for (size_t at = 0; at < size; at += piece)
    chain.appendData(data + at, size - at < piece ? size - at : piece);
  for (BufferCursor at = chain; at.remaining() > 0; at.advance(188)) {
    const TsPacketView view(at);
    uint16_t length = 0;
    uint8_t kind = 0;
    ClockTime pts, dts;
    int32_t headerLength = 0;
    (void)view.readPesStart(length, &kind, &pts, &dts, &headerLength);
    const BufferCursor payload = view.payload();
    if (payload.remaining() > 184) __builtin_trap();
    PesHeader pes;
    pes.parse(payload);
    (void)view.pcr();
    if (at.remaining() <= 188) break;
  }
  return 0;
}
