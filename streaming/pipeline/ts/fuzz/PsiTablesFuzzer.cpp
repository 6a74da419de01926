// Locates the PAT and PMT in arbitrary bytes scanned in two pieces, then reads and rewrites
// every packet as a PMT, each in a buffer of exactly 188 bytes: no read or write may leave
// the packet, and a rewritten section must still read the same streams.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "pipeline/ts/PsiLocator.h"
#include "pipeline/ts/TsProbe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbel::abr;
  PsiLocator locator;
  const size_t half = size / 376 * 188;
  locator.scan(data, uint32_t(half));
  locator.scan(data + half, uint32_t(size - half));
  if (locator.hasPmt() && locator.pmtOffset() + 188 > int64_t(size)) __builtin_trap();
  std::vector<TrackDescriptor> before, after;
  for (size_t at = 0; at + 188 <= size; at += 188) {
    auto packet = std::make_unique<uint8_t[]>(188);
    std::memcpy(packet.get(), data + at, 188);
    TsProbe probe(packet.get());
    probe.readPmtStreams(before);
    if (probe.normalizePmtStreamTypes()) {
      probe.readPmtStreams(after);
      if (after.size() != before.size()) __builtin_trap();
    }
  }
  return 0;
}
