// The common-encryption boxes and the per-sample records over arbitrary bytes, with the
// sync-sample index: the bytes are one document (the first byte chooses the variant and
// whether records are built sync-only); after the parse the fragment model, the records in
// both forms with their subsample maps, and the index with steps both ways from several
// positions.

#include <cstddef>
#include <cstdint>

#include "parsers/isobmff/IsoBmffDocument.h"

using namespace orbel::abr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  IsoBmffDocument d(1, (mode & 1) ? DocumentVariant::kSyncOnly : DocumentVariant::kNormal);
  d.append(data + 1, size - 1);
  d.parse();
  d.runChecks();
  d.buildFragmentModel();
  for (bool syncOnly : {(mode & 2) != 0, (mode & 2) == 0}) {
    d.buildEncryptionRecords(syncOnly);
    std::vector<SampleEncryptionRecord> records;
    d.copyEncryptionRecords(records);
    for (const SampleEncryptionRecord& r : records) {
      const auto map = makeSubsampleMap(r);
      (void)map->totalBytes();
    }
  }
  const uint32_t entries = d.buildIFrameIndex(uint32_t(size > 64 ? data[1] * 4 : 0));
  std::vector<IFrameEntry> index;
  d.copyIFrameIndex(index);
  for (uint64_t from : {uint64_t{0}, uint64_t{1}, index.empty() ? 0 : index.back().position + 1}) {
    for (int32_t ms : {0, 500, 100000, -1}) {
      uint64_t p = from;
      const int32_t f = d.stepIFrameIndex(p, ms, StepDirection::kForwards);
      p = from;
      const int32_t b = d.stepIFrameIndex(p, ms, StepDirection::kBackwards);
      if (f < 0 || f > int32_t(entries) || b < -1 || b >= int32_t(entries)) __builtin_trap();
    }
  }
  return 0;
}
