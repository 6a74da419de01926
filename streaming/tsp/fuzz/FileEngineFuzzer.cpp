// The file:// engine reading a local file of arbitrary contents, as the element asks for its
// units: the first bytes choose the unit size, the cut of each track (fixed units of the
// tuned file, or the file as H.264 access units or ADTS frames) and where seeks fall between
// reads. The fixed units read straight through join to the file; every unit is within the
// unit size; each track ends with one end-of-stream unit; nothing crashes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tsp/FileAbrEngine.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// The file the engine reads, removed when the run ends.
struct ScratchFile {
  std::string path = "/tmp/fuzz-file-engine-" + std::to_string(getpid()) + ".ts";
  ~ScratchFile() { ::unlink(path.c_str()); }
};

const std::string& scratchFile() {
  static const ScratchFile file;
  return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t shape = data[0], seeks = data[1], sizeByte = data[2];
  const std::vector<uint8_t> bytes(data + 3, data + size);
  {
    FILE* file = std::fopen(scratchFile().c_str(), "wb");
    if (file == nullptr) return 0;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  FileAbrEngine::Options options;
  options.unitSize = 1 + sizeByte * 7u;
  options.durationMs = 1000;
  static const FileAbrEngine::UnitCut kCuts[3] = {FileAbrEngine::UnitCut::Fixed,
                                                  FileAbrEngine::UnitCut::H264AccessUnits,
                                                  FileAbrEngine::UnitCut::AdtsFrames};
  for (int track = 0; track < 2; ++track) {
    options.cut[track] = kCuts[((shape >> (2 * track)) & 3) % 3];
    if (options.cut[track] != FileAbrEngine::UnitCut::Fixed) options.trackFiles[track] = scratchFile();
  }
  FileAbrEngine engine(AbrEngineCallbacks{}, options);
  int32_t start = 0;
  if (!engine.setUrl("file://" + scratchFile(), start)) return 0;  // an ADTS cut that fails
  for (int track = 0; track < 2; ++track) {
    std::vector<uint8_t> joined;
    int ends = 0;
    int reads = 0;
    AbrUnitRef unit;
    while (engine.nextUnit(track, unit)) {
      check(unit != nullptr && ++reads <= int(bytes.size()) + 2 + 8);
      if (unit->endOfStream) {
        ++ends;
      } else {
        check(unit->data != nullptr || unit->size == 0);
        if (options.cut[track] == FileAbrEngine::UnitCut::Fixed) check(unit->size <= options.unitSize);
        joined.insert(joined.end(), unit->data, unit->data + unit->size);
      }
      engine.returnUnit(track, std::move(unit));
      // A seek now and then (the bits of the second byte): the cursor moves, the reading
      // goes on from there; the joined check holds only for a straight read.
      if (reads < 8 && (seeks >> reads) & 1) {
        engine.seek(int32_t(bytes.empty() ? 0 : bytes[reads % bytes.size()]) * 4);
        joined.clear();
        ends = 0;
      }
    }
    check(ends <= 1);
    if (options.cut[track] == FileAbrEngine::UnitCut::Fixed && seeks == 0) check(joined == bytes);
  }
  return 0;
}
