// The fragmented-MP4 document over arbitrary bytes: the first byte chooses the piece size
// (0: one piece) and the second the document variant; the rest is appended in pieces, with a
// parse after each append, the checks after each successful parse, and every sample read in
// each of its byte forms and walked unit by unit, also through the access-unit and frame
// assemblers.

#include <cstddef>
#include <cstdint>

#include "parsers/isobmff/IsoBmffDocument.h"
#include "parsers/samples/AccessUnitAssembler.h"
#include "parsers/samples/FrameAssembler.h"
#include "parsers/samples/SubsampleMap.h"

using namespace orbel::abr;

namespace {

void readSamples(IsoBmffDocument& d) {
  AccessUnitAssembler units;
  AudioFrameAssembler frames;
  size_t n = 0;
  for (auto s = d.beginSamples(), e = d.endSamples(); s != e && n < 4096; ++s, ++n) {
    for (uint32_t requests : {0u, kRequestParameterSets | kRequestStartCodes, kRequestFrameHeader,
                              kRequestParameterSets}) {
      BufferCursor bytes = s->getBytes(requests);
      (void)bytes.remaining();
    }
    SubsampleMap map({{5, uint32_t(s->size.value > 5 ? s->size.value - 5 : 0), 0, 0}});
    s->encryptionInfo = &map;
    (void)s->getBytes(kRequestParameterSets | kRequestStartCodes);
    s->encryptionInfo = nullptr;
    SampleRecord copy = *s;
    units.addSample(copy, ClockTime::fromTicks(0), ClockTime::fromTicks(0));
    SampleRecord again = *s;
    again.conversion = kRequestFrameHeader;
    frames.addSample(again, nullptr, ClockTime::fromTicks(0), ClockTime::fromTicks(0),
                     std::make_shared<SubsampleMap>());
  }
  units.flush();
  frames.flush();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = data[0] == 0 ? size : size_t(data[0]) * 16;
  IsoBmffDocument d(1, (data[1] & 1) ? DocumentVariant::kSyncOnly : DocumentVariant::kNormal);
  data += 2, size -= 2;
  size_t at = 0;
  while (at < size) {
    const size_t n = std::min(piece, size - at);
    d.append(data + at, n);
    at += n;
    if (d.parse() && d.runChecks()) readSamples(d);
    (void)d.moofPayloadExtent();
  }
  d.buildFragmentModel();
  readSamples(d);
  return 0;
}
