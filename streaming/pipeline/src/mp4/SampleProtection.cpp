#include "pipeline/mp4/SampleProtection.h"

#include <algorithm>

#include "parsers/isobmff/EncryptionRecords.h"
#include "parsers/isobmff/IsoBmffDocument.h"

namespace orbel::abr {

std::vector<std::shared_ptr<SubsampleMap>> sampleProtectionMaps(IsoBmffDocument& document) {
  std::vector<std::shared_ptr<SubsampleMap>> maps;
  if (document.buildEncryptionRecords(false) == 0) return maps;
  bool any = false;
  const std::vector<SampleEncryptionRecord>& records = document.encryptionRecords();
  size_t next = 0;
  for (SampleIterator it = document.beginSamples(), end = document.endSamples(); it != end; ++it) {
    const uint8_t* at = (*it).data.currentData();
    std::shared_ptr<SubsampleMap> map;
    // Records come in sample order, each over its sample's bytes; a sample without one (a
    // clear one) takes none.
    for (size_t i = next; i < records.size(); ++i) {
      if (at != nullptr && records[i].sampleData.currentData() == at) {
        const SampleEncryptionRecord& r = records[i];
        // A record that signals nothing (no protection, IV or ranges) leaves the sample clear.
        const bool protectedBytes =
            std::any_of(r.subsamples.begin(), r.subsamples.end(),
                        [](const SubsampleEntry& e) { return e.protectedBytes != 0; });
        if (r.isProtected != 0 || !r.iv.empty() || protectedBytes) map = makeSubsampleMap(r);
        next = i + 1;
        break;
      }
    }
    any = any || map != nullptr;
    maps.push_back(std::move(map));
  }
  if (!any) maps.clear();
  return maps;
}

}  // namespace orbel::abr
