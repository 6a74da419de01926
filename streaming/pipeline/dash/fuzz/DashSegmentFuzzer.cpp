// The DASH stream's readings of a segment from outside: the per-sample protection maps of an
// initialisation segment plus a media segment (through the frame assembler too), and the
// index table trick play reads from a segment's head. The first two bytes give the length of
// the initialisation part.

#include <cstddef>
#include <cstdint>

#include "dash/DashStream.h"
#include "parsers/isobmff/IsoBmffDocument.h"
#include "parsers/samples/FrameAssembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbel::abr;
  if (size < 2) return 0;
  size_t split = (size_t(data[0]) << 8 | data[1]);
  data += 2;
  size -= 2;
  if (split > size) split = size;
  {
    IsoBmffDocument document(1);
    document.append(data, split);
    document.append(data + split, size - split);
    if (document.parse() && document.runChecks()) {
      const auto maps = sampleProtectionMaps(document);
      for (const auto& map : maps)
        if (map) (void)map->totalBytes();
      FrameAssembler assembler;
      addDashSamples(document, assembler);
      assembler.flush();
    }
  }
  uint64_t moof = 0;
  const auto table = readSubSegmentTable(data, size, moof);
  for (const SubSegmentRange& r : table) (void)(r.firstByte + r.size);
  return 0;
}
