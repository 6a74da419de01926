// Arbitrary file contents cut by the stand-in engine as H.264 access units and as ADTS
// frames: every unit lies inside the bytes, the units follow one another without a gap, and
// their times rise.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tsp/FileAbrEngine.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  FileAbrEngine::Options options;
  options.unitSize = 188;
  for (auto cut : {FileAbrEngine::UnitCut::Fixed, FileAbrEngine::UnitCut::H264AccessUnits,
                   FileAbrEngine::UnitCut::AdtsFrames}) {
    std::vector<FileAbrEngine::UnitSpan> units;
    if (!FileAbrEngine::cutUnits(bytes, cut, options, units)) {
      check(cut == FileAbrEngine::UnitCut::AdtsFrames);
      continue;
    }
    size_t next = 0;
    int64_t last = -1;
    for (size_t k = 0; k < units.size(); ++k) {
      const FileAbrEngine::UnitSpan& u = units[k];
      check(u.size > 0 && u.offset <= bytes.size() && u.size <= bytes.size() - u.offset);
      check(u.offset == next);
      next = u.offset + u.size;
      if (cut != FileAbrEngine::UnitCut::Fixed) {
        check(u.startTicks > last);
        last = u.startTicks;
      }
    }
    // Access units and fixed units cover the file to its end; ADTS frames up to a tail
    // shorter than a header.
    if (cut == FileAbrEngine::UnitCut::AdtsFrames) {
      check(bytes.size() - next < 7);
    } else if (!units.empty()) {
      check(next == bytes.size());
    }
  }
  return 0;
}
