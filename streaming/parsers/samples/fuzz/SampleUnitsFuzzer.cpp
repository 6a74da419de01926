// The PES router and the assemblers over arbitrary transport-stream packets: 188-byte blocks
// read into packet records as the tests read them (header, adaptation field with a PCR,
// payload, a starting PES header and its PTS).

#include <cstddef>
#include <cstdint>

#include "parsers/samples/AccessUnitAssembler.h"
#include "parsers/samples/FrameAssembler.h"
#include "parsers/samples/PesRouter.h"
#include "../tests/TsPackets.h"

using namespace orbel::abr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AccessUnitAssembler video;
  AudioFrameAssembler audio;
  PesRouter router(&video, &audio);
  router.setPids(0x100, 0x101);
  for (size_t at = 0; at + 188 <= size; at += 188)
    router.onPacket(samplestest::readTsPacket(data + at));
  router.flush();
  return 0;
}
