// The packet loop's way back into step over arbitrary bytes, cut into units of the input's
// choosing: each unit goes through a chunk intake with the carried start of a packet before
// it, packets are taken where `tsPacketSkip` says, and every taken packet must begin with a
// sync byte and lie inside its chunk; a tail shorter than a packet is carried as the demux
// steps carry it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tsp/ChunkIntake.h"
#include "tsp/TsPacket.h"
#include "tsp/TspScatterArena.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbel::tsp;
  if (size < 1) return 0;
  static TspScatterArena arena(TspScatterArena::Limits{});
  ChunkIntake intake(arena);
  const size_t unit = 1 + data[0] * 11u;  // 1 to 2806 bytes a unit
  for (size_t at = 1; at < size; at += unit) {
    const uint32_t length = uint32_t(size - at < unit ? size - at : unit);
    const uint8_t* chunk = nullptr;
    uint32_t taken = 0;
    if (intake.takeChunk(data + at, length, &chunk, &taken) != 0) return 0;
    if (taken != length) std::abort();
    const uint8_t* p = chunk;
    uint32_t remaining = intake.length();
    while (remaining >= kTsPacketSize) {
      const uint32_t skip = tsPacketSkip(p, remaining);
      if (skip > remaining) std::abort();
      if (skip > 0) {
        p += skip;
        remaining -= skip;
        continue;
      }
      if (p[0] != 0x47) std::abort();
      TsPacketHeader header;
      parseTsPacketHeader(p, &header);
      p += kTsPacketSize;
      remaining -= kTsPacketSize;
    }
    if (remaining > 0 && p[0] == 0x47) intake.carry(p, remaining);
  }
  return 0;
}
